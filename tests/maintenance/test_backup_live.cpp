// Copies of a large database while a cashier sells without a pause: each
// kind of copy lets sales through in its middle, and is whole and a point in
// time holding every sale acknowledged before it was asked for.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "core/pyvalue.h"
#include "maintenance/zp_backup.h"
#include "store/db_file.h"
#include "store/zp_store.h"
#include "tests/maintenance/day_time.h"
#include "tests/testutil.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The database's size: a few hundred MB, made in one transaction.
constexpr int PAD_MB = 256;

// A file layer over SQLite's default that calls `on_piece` when a database
// file is read a megabyte or more at once, after `skip` such reads, once or
// `every` time: only a copy of the file reads so much, so the test acts in
// the copy's middle. The call comes between two pieces: when the copy next
// asks for a lock on the file (it reads each piece under one of its own),
// or else at its next piece. `refused` counts the asks for a lock that
// another holder of the file turned down.
struct PieceReads {
  static inline std::function<void()> on_piece;
  static inline int skip = 0;        // pieces read before it is called
  static inline bool every = false;  // called for every piece from then on
  static inline std::mutex mu;
  static inline std::atomic<int> refused{0};
  static inline std::atomic<int> pieces{0};  // reads of a megabyte or more

  static void install() {
    static const bool done = [] {
      real_ = sqlite3_vfs_find(nullptr);
      std::memcpy(&vfs_, real_, sizeof vfs_);
      vfs_.iVersion = std::min(real_->iVersion, 3);
      vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
      vfs_.zName = "zp_piece_reads";
      vfs_.pNext = nullptr;
      vfs_.xOpen = open;
      return sqlite3_vfs_register(&vfs_, 1) == SQLITE_OK;
    }();
    (void)done;
  }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };
  static inline sqlite3_vfs* real_ = nullptr;
  static inline sqlite3_vfs vfs_;
  static inline std::function<void()> due_;  // for the next lock asked on `due_on_`
  static inline sqlite3_file* due_on_ = nullptr;

  static sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  static void run_due(sqlite3_file* f) {
    std::function<void()> hook;
    {
      std::lock_guard g(mu);
      if (due_on_ == f) hook = std::exchange(due_, nullptr);
    }
    if (hook) hook();
  }
  static int read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
    if (n >= (1 << 20)) {
      ++pieces;
      run_due(f);
      std::lock_guard g(mu);
      if (on_piece && skip-- <= 0) {
        due_ = every ? on_piece : std::exchange(on_piece, nullptr);
        due_on_ = f;
      }
    }
    return R(f)->pMethods->xRead(R(f), buf, n, at);
  }
  static int lock(sqlite3_file* f, int level) {
    if (level == SQLITE_LOCK_SHARED) run_due(f);
    const int rc = R(f)->pMethods->xLock(R(f), level);
    if (rc == SQLITE_BUSY) ++refused;
    return rc;
  }

 public:
  // No call is left due.
  static void clear() {
    std::lock_guard g(mu);
    on_piece = nullptr;
    every = false;
    due_ = nullptr;
    due_on_ = nullptr;
  }

 private:
  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    File* mine = reinterpret_cast<File*>(f);
    mine->real = reinterpret_cast<sqlite3_file*>(mine + 1);
    mine->base.pMethods = nullptr;
    const int rc = real_->xOpen(real_, name, mine->real, flags, out);
    if (mine->real->pMethods) mine->base.pMethods = &IO;
    return rc;
  }
  // The unix layer's methods are all there (version 3).
  static constexpr sqlite3_io_methods IO = {
      3,
      [](sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); },
      read,
      [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return R(f)->pMethods->xWrite(R(f), b, n, o); },
      [](sqlite3_file* f, sqlite3_int64 n) { return R(f)->pMethods->xTruncate(R(f), n); },
      [](sqlite3_file* f, int fl) { return R(f)->pMethods->xSync(R(f), fl); },
      [](sqlite3_file* f, sqlite3_int64* n) { return R(f)->pMethods->xFileSize(R(f), n); },
      lock,
      [](sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); },
      [](sqlite3_file* f, int* r) { return R(f)->pMethods->xCheckReservedLock(R(f), r); },
      [](sqlite3_file* f, int op, void* a) { return R(f)->pMethods->xFileControl(R(f), op, a); },
      [](sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); },
      [](sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); },
      [](sqlite3_file* f, int p, int s, int e, void volatile** a) { return R(f)->pMethods->xShmMap(R(f), p, s, e, a); },
      [](sqlite3_file* f, int o, int n, int fl) { return R(f)->pMethods->xShmLock(R(f), o, n, fl); },
      [](sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); },
      [](sqlite3_file* f, int d) { return R(f)->pMethods->xShmUnmap(R(f), d); },
      [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return R(f)->pMethods->xFetch(R(f), o, n, p); },
      [](sqlite3_file* f, sqlite3_int64 o, void* p) { return R(f)->pMethods->xUnfetch(R(f), o, p); }};
};

class LiveCopy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PieceReads::install(); }

  TempDir dir{"zp-live"};
  DataStore store{dir.file("zelmoplus.db")};
  std::atomic<std::time_t> clock{testing::day_time(4)};

  // One cashier selling without a pause; `acked` counts the sales the
  // database acknowledged, `failed` those it refused.
  std::atomic<bool> stop{false}, paused{false};
  std::atomic<int64_t> acked{0}, failed{0};
  std::thread seller;

  void SetUp() override {
    Conn c = store.db();
    Tx tx(c);
    c.exec_script("INSERT INTO products (unit_code, code, name, price) VALUES ('U1', '1', 'Çörək', 1.2);"
                  "CREATE TABLE pad (b BLOB)");
    c.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
              "INSERT INTO pad SELECT randomblob(65536) FROM n",
              {PAD_MB * 16});
    tx.commit();
    seller = std::thread([this] {
      const Rec sale = {{"kind", "sale"}, {"shift_id", 1}, {"cashier", "K"}, {"subtotal", 1.2},
                        {"discount", 0.0}, {"total", 1.2},  {"cash", 1.2}};
      const Rec line = {{"unit_code", "U1"}, {"code", "1"}, {"name", "Çörək"}, {"qty", 1}, {"price", 1.2}, {"net", 1.2}};
      while (!stop) try {
          if (paused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
          }
          store.save_sale(sale, Rec::array({line}));
          ++acked;
        } catch (const std::exception&) {
          ++failed;
        }
    });
    EXPECT_TRUE(testing::wait_until([this] { return acked >= 5; }));
  }
  void TearDown() override {
    stop_selling();
    PieceReads::clear();
  }
  void stop_selling() {
    stop = true;
    if (seller.joinable()) seller.join();
  }

  // In the copy's middle, after `skip` pieces of it (the first holds the
  // pages every sale writes), two sales go through before it reads on; then
  // `also`. Whether they did is in the flag it gives.
  std::shared_ptr<std::atomic<bool>> sales_in_the_middle(std::function<void()> also = {}, int skip = 1) {
    auto went = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard g(PieceReads::mu);
    PieceReads::skip = skip;
    PieceReads::on_piece = [this, went, also] {
      const int64_t at = acked;
      // Bounded only so that a copy holding the sales back fails instead of hanging.
      *went = testing::wait_until([&] { return acked >= at + 2; }, std::chrono::seconds(120));
      if (also) also();
    };
    return went;
  }

  // A keyed connection on the database of no store, through the file layer
  // `vfs` (the default when null; "unix" is beneath the program's own).
  sqlite3* raw_open(const char* vfs, int busy_ms) {
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open_v2(store.path.c_str(), &h, SQLITE_OPEN_READWRITE, vfs), SQLITE_OK);
    std::string sql = "PRAGMA busy_timeout = " + std::to_string(busy_ms);
    if (DB_ENCRYPTED) sql = "PRAGMA key = \"x'" + _DB_KEY() + "'\";" + sql;
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    return h;
  }

  // The copy at `path` is whole, and its sales are those of the cashier up
  // to one of them (the cashier sells one at a time), `at_least` of them.
  void expect_point_in_time(const std::string& path, int64_t at_least, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_NO_THROW(Backup::info(path));
    Conn c = db_inspect(path, true);
    const std::vector<Rec> rows = c.query("SELECT no FROM sales ORDER BY no");
    ASSERT_GE(static_cast<int64_t>(rows.size()), at_least);
    ASSERT_FALSE(rows.empty());
    const int64_t first = rows.front()["no"].get<int64_t>();
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i]["no"].get<int64_t>(), first + static_cast<int64_t>(i));
  }
};

// The start-up copy, one by hand and the Z's, each mirrored to the extra folder.
class LiveCopyKinds : public LiveCopy, public ::testing::WithParamInterface<const char*> {};

TEST_P(LiveCopyKinds, LetsSalesThroughAndIsAPointInTime) {
  store.set_meta("backup_extra_dir", dir.file("usb"));
  Backup bk(store, [](int) {}, [this] { return clock.load(); });
  const std::string kind = GetParam();
  const auto went = sales_in_the_middle();
  const int64_t before = acked;
  const std::string copy = kind == "manual" ? bk.make(kind) : bk.auto_(kind).value_or("");
  ASSERT_FALSE(copy.empty()) << store.meta("backup_err");
  EXPECT_TRUE(*went) << "no sale went through in the copy's middle";
  expect_point_in_time(copy, before, kind);
  // The mirror is the copy as it was put in place.
  const std::string mirror = dir.file("usb") + "/" + fs::path(copy).filename().string();
  ASSERT_TRUE(fs::exists(mirror));
  EXPECT_EQ(testing::run("cmp " + testing::sh_quote(copy) + " " + testing::sh_quote(mirror) + " && echo same"), "same\n");
  EXPECT_EQ(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(StartByHandAndZ, LiveCopyKinds, ::testing::Values("auto", "manual", "shift"));

// The restore's safety copy lets sales through too, and none lands between
// it and the swap: every sale acknowledged before the restore answered is in
// the safety copy.
TEST_F(LiveCopy, TheRestoresSafetyCopyLetsSalesThroughAndMissesNone) {
  // A small file is put back: the safety copy is the large one.
  const std::string chosen = dir.file("small/zelmoplus.db");
  fs::create_directories(dir.file("small"));
  { DataStore small(chosen); }
  std::string before;
  int64_t answered = 0;
  {
    Backup one(store, [](int) {}, [this] { return clock.load(); });
    const auto went = sales_in_the_middle();
    before = one.restore(chosen, "Admin", true)["before"].get<std::string>();
    answered = acked;
    EXPECT_TRUE(*went) << "no sale went through in the safety copy's middle";
    stop = true;
  }  // the sale waiting for the database goes on in the restored file
  stop_selling();
  expect_point_in_time(before, answered, "safety copy");
  EXPECT_EQ(failed, 0);
}

// Another program commits in the copy's middle, beneath the layer that sees
// this program's writes: the copy is read again and still a point in time
// that holds the other program's commit.
TEST_F(LiveCopy, ACommitOfAnotherProgramInTheMiddleIsInTheCopy) {
  Backup bk(store, [](int) {}, [this] { return clock.load(); });
  const auto went = sales_in_the_middle([this] {
    // Against a cashier who never pauses, the other program's polls for the
    // lock would hardly ever find it free.
    paused = true;
    sqlite3* h = raw_open("unix", 60000);
    EXPECT_EQ(sqlite3_exec(h, "INSERT INTO meta (key, value) VALUES ('outside', 'yes')", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(h);
    sqlite3_close(h);
    paused = false;
  });
  const int64_t asked = acked;
  const std::string copy = bk.make("manual");
  EXPECT_TRUE(*went);
  expect_point_in_time(copy, asked, "another program's commit");
  Conn c = db_inspect(copy, true);
  EXPECT_EQ(py_str(c.scalar("SELECT value FROM meta WHERE key = 'outside'")), "yes");
  EXPECT_EQ(failed, 0);
}

// Another writer of this program adds 5 MB after each piece of the copy,
// from the end of its first reading on: each round reads again at
// least what the one before let in, so the copy never catches up, and still
// it ends, with every write that got in before its last step, which
// holds them off.
TEST_F(LiveCopy, ACopyThatNeverCatchesUpEndsAtAPointInTime) {
  Backup bk(store, [](int) {}, [this] { return clock.load(); });
  paused = true;
  sqlite3* h = raw_open(nullptr, 60000);
  ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE big (b BLOB); PRAGMA busy_timeout = 0", nullptr, nullptr, nullptr),
            SQLITE_OK);
  int64_t added = 0;
  {
    std::lock_guard g(PieceReads::mu);
    PieceReads::skip = PAD_MB / 8 - 1;  // from the last of the pieces of 8 MB on
    PieceReads::every = true;
    // Not waiting for the lock: under the copy's last step the write is
    // refused. The call due after its last piece comes once the copy is
    // named, at the next read of the pooled connection: too late for it.
    PieceReads::on_piece = [h, &added, &bk] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(bk.dir, ec))
        if (e.path().string().ends_with("_manual.db")) return;
      if (sqlite3_exec(h, "INSERT INTO big VALUES (randomblob(5 << 20))", nullptr, nullptr, nullptr) == SQLITE_OK)
        ++added;
    };
  }
  const std::string copy = bk.make("manual");
  PieceReads::clear();
  sqlite3_close(h);
  EXPECT_GE(added, 2);  // one at least while a round read again
  expect_point_in_time(copy, acked, "writes that never stop");
  Conn c = db_inspect(copy, true);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM big").get<int64_t>(), added);
}

// Another program takes the database's exclusive lock in the copy's middle
// and keeps it: the copy waits as long as a sale would, then is refused in
// the till's words, and none is named.
TEST_F(LiveCopy, ACopyRefusedForAnotherProgramsLockSaysWhy) {
  Backup bk(store, [](int) {}, [this] { return clock.load(); });
  sqlite3* h = nullptr;
  {
    std::lock_guard g(PieceReads::mu);
    PieceReads::skip = 1;
    PieceReads::on_piece = [&] {
      paused = true;
      h = raw_open("unix", 60000);
      EXPECT_EQ(sqlite3_exec(h, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    };
  }
  std::string refused;
  try {
    bk.make("manual");
  } catch (const BackupError& e) {
    refused = e.what();
  }
  ASSERT_TRUE(h) << "the copy was never between two pieces";
  sqlite3_close(h);
  EXPECT_EQ(refused, "Nüsxə alınmadı — bazanı başqa proqram tutub. O proqramı bağlayıb yenidən cəhd edin");
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(bk.dir, ec)) ADD_FAILURE() << "left: " << e.path();
}

std::string text_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The sqlcipher tool, as a technician would use it on the live file,
// changes rows all through the file, enough for its pages to go into it,
// while the copy is between two pieces, and ends the change once the copy
// has read on or waits for the tool's lock. Rolled back, none of it is in
// the copy; committed, all of it; or no copy is named and the answer says
// that another program holds the database.
struct OtherEnd {
  const char* end;
  int64_t in_copy;  // changed rows the copy holds
};
void PrintTo(const OtherEnd& e, std::ostream* os) { *os << e.end; }
class LiveCopyOtherChange : public LiveCopy, public ::testing::WithParamInterface<OtherEnd> {};

TEST_P(LiveCopyOtherChange, IsInTheCopyWhollyOrNotAtAll) {
  Backup bk(store, [](int) {}, [this] { return clock.load(); });
  const std::string out = dir.file("tool.out");
  FILE* tool = nullptr;
  std::thread ender;
  {
    std::lock_guard g(PieceReads::mu);
    PieceReads::skip = 1;
    PieceReads::on_piece = [&] {
      paused = true;  // the tool's polls for the lock would hardly ever find it free
      tool = popen(("sqlcipher " + testing::sh_quote(store.path) + " > " + testing::sh_quote(out) + " 2>&1").c_str(), "w");
      ASSERT_NE(tool, nullptr);
      std::string script = DB_ENCRYPTED ? "PRAGMA key = \"x'" + _DB_KEY() + "'\";\n" : "";
      script += ".timeout 60000\nPRAGMA cache_size = 8;\nBEGIN;\n"
                "UPDATE pad SET b = zeroblob(65536) WHERE rowid % 16 = 0;\nSELECT 'changed';\n";
      std::fputs(script.c_str(), tool);
      std::fflush(tool);
      EXPECT_TRUE(testing::wait_until([&] { return text_of(out).find("changed") != std::string::npos; },
                                      std::chrono::seconds(120)))
          << text_of(out);
      const int refused = PieceReads::refused, pieces = PieceReads::pieces;
      ender = std::thread([this, &tool, refused, pieces] {
        testing::wait_until([&] { return PieceReads::refused > refused || PieceReads::pieces > pieces + 2; },
                            std::chrono::seconds(120));
        std::fputs((std::string(GetParam().end) + ";\n.quit\n").c_str(), tool);
        EXPECT_EQ(pclose(tool), 0);
        paused = false;
      });
    };
  }
  const int64_t asked = acked;
  std::string copy, refused;
  try {
    copy = bk.make("manual");
  } catch (const BackupError& e) {
    refused = e.what();
  }
  if (ender.joinable()) ender.join();
  ASSERT_TRUE(tool) << "the copy was never between two pieces";
  const std::string said = text_of(out);
  EXPECT_NE(said.find("changed"), std::string::npos) << said;
  if (!refused.empty()) {
    EXPECT_EQ(refused, "Nüsxə alınmadı — bazanı başqa proqram tutub. O proqramı bağlayıb yenidən cəhd edin");
    return;
  }
  expect_point_in_time(copy, asked, GetParam().end);
  Conn c = db_inspect(copy, true);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM pad WHERE b = zeroblob(65536)").get<int64_t>(), GetParam().in_copy);
  Conn live = store.db();
  EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM pad WHERE b = zeroblob(65536)").get<int64_t>(), GetParam().in_copy);
  EXPECT_EQ(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(RolledBackOrCommitted, LiveCopyOtherChange,
                         ::testing::Values(OtherEnd{"ROLLBACK", 0}, OtherEnd{"COMMIT", PAD_MB * 16 / 16}),
                         [](const auto& info) { return std::string(info.param.end); });

}  // namespace
}  // namespace zp
