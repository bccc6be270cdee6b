// The backup service on a real encrypted database in a temporary folder,
// with a clock the test sets; the `sqlcipher` and `sqlite3` tools judge the
// copies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/timeutil.h"
#include "maintenance/zp_backup.h"
#include "platform/files.h"
#include "store/zp_store.h"
#include "tests/db_rows.h"
#include "tests/fs_fault.h"
#include "tests/maintenance/day_time.h"
#include "tests/testutil.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using testing::run;
using testing::sh_quote;
using testing::day_time;
using testing::TempDir;

class BackupTest : public ::testing::Test {
 protected:
  TempDir dir{"zp-bk"};
  DataStore store{dir.file("zelmoplus.db")};
  std::atomic<std::time_t> clock{day_time(4)};
  std::atomic<int> exits{0};
  Backup bk{store, [this](int status) { exits += status == 0 ? 1 : 100; }, [this] { return clock.load(); }};

  void SetUp() override {
    store.set_meta("shop_name", "Bizim Market");
    Conn c = store.db();
    c.exec_script("INSERT INTO products (unit_code, code, name, price) VALUES ('U1', '1', 'Çörək', 1.2)");
  }

  std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
    return out;
  }
  void touch(const std::string& path, const std::string& text = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  // Runs `sql` with the plain sqlite3 tool on `file`.
  void sqlite3(const std::string& file, const std::string& sql) {
    std::ofstream(dir.file("script.sql")) << sql << "\n";
    run("sqlite3 " + sh_quote(file) + " < " + sh_quote(dir.file("script.sql")));
  }
  // Output of the sqlcipher tool on `file`, with the key.
  static std::string sqlcipher(const std::string& file, const std::string& sql) {
    return testing::sqlcipher_keyed(file, sql);
  }
  // The ids of the sales in `file`, by the sqlcipher tool.
  static std::set<std::string> sale_ids(const std::string& file) {
    std::set<std::string> out;
    std::istringstream rows(sqlcipher(file, "SELECT id FROM sales;"));
    std::string id;
    std::getline(rows, id);  // the key's own "ok"
    while (std::getline(rows, id)) out.insert(id);
    return out;
  }
};

// Eight threads that sell until stopped and keep the ids of the sales the
// database acknowledged.
struct Sellers {
  DataStore& store;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> acked{0};
  std::vector<std::vector<std::string>> ids = std::vector<std::vector<std::string>>(8);
  std::vector<std::thread> threads;

  explicit Sellers(DataStore& s) : store(s) {
    for (auto& mine : ids)
      threads.emplace_back([this, &mine] {
        while (!stop) {
          Rec sale = {{"kind", "sale"}, {"shift_id", 1}, {"cashier", "K"}, {"subtotal", 1.2},
                      {"discount", 0.0}, {"total", 1.2},  {"cash", 1.2}};
          Rec line = {{"unit_code", "U1"}, {"code", "1"}, {"name", "Çörək"}, {"qty", 1}, {"price", 1.2}, {"net", 1.2}};
          mine.push_back(store.save_sale(sale, Rec::array({line})).first);
          ++acked;
        }
      });
    EXPECT_TRUE(testing::wait_until([this] { return acked >= 200; }, std::chrono::seconds(60)));
  }
  ~Sellers() { join(); }
  void join() {
    stop = true;
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

TEST_F(BackupTest, CopyIsTheEncryptedFileWithItsTimesAndPrivate) {
  // The database's time as it was copied: when the copy is moved into place.
  fs::file_time_type changed{};
  std::string p;
  {
    testing::FsFault seen([&](const platform::FsCall& c, size_t) {
      if (c.kind == platform::FsCall::rename && c.to.find("/backups/") != std::string::npos)
        changed = fs::last_write_time(store.path);
      return false;
    });
    p = bk.make();
  }
  EXPECT_EQ(p, bk.dir + "/zelmoplus_20240504_120000_manual.db");
  EXPECT_EQ(bk.dir, (fs::absolute(dir.path()) / "backups").string());
  EXPECT_EQ(store.meta("backup_last"), "2024-05-04T12:00:00");
  EXPECT_EQ(sqlcipher(p, "SELECT name FROM products;"), "ok\nÇörək\n");
  EXPECT_NE(run("sqlite3 " + sh_quote(p) + " 'SELECT 1 FROM products' 2>&1").find("not a database"),
            std::string::npos);
  EXPECT_EQ(fs::last_write_time(p), changed);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(bk.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(names_in(bk.dir), std::set<std::string>{"zelmoplus_20240504_120000_manual.db"});
}

// The copy keeps the locks of this program's other readers: another program
// still cannot write under a read that is open.
TEST_F(BackupTest, CopyKeepsTheLocksOfAnOpenRead) {
  Conn reader = store.db();
  reader.exec_script("BEGIN");
  reader.scalar("SELECT COUNT(*) FROM products");
  zp_backup::copy_database(store, dir.file("copy.db"));
  EXPECT_EQ(sqlcipher(dir.file("copy.db"), "SELECT name FROM products;"), "ok\nÇörək\n");
  const std::string out =
      testing::sqlcipher_keyed(store.path, ".bail on\n.timeout 0\nBEGIN EXCLUSIVE;\nSELECT 'took the lock';");
  EXPECT_EQ(out.find("took the lock"), std::string::npos) << out;
  EXPECT_NE(out.find("database is locked"), std::string::npos) << out;
  reader.rollback();
}

TEST_F(BackupTest, CopyWhileEightThreadsSellHoldsEveryAcknowledgedSale) {
  Sellers sellers(store);
  const int64_t before = sellers.acked.load();
  const std::string p = bk.make();
  sellers.join();
  const std::string out = sqlcipher(p, "PRAGMA integrity_check;\nSELECT COUNT(*) FROM sales;");
  ASSERT_EQ(out.substr(0, 6), "ok\nok\n") << out;
  EXPECT_GE(std::stoll(out.substr(6)), before);
}

// Pruning by days with copies: the newest `keep` days stay (at least one),
// copies of other names are never touched.
TEST_F(BackupTest, PruneKeepsTheNewestDaysWithCopies) {
  const std::vector<std::string> old_files = {
      "zelmoplus_20240501_080000_auto.db", "zelmoplus_20240501_180000_restore.db",
      "zelmoplus_20240502_090000_shift.db", "zelmoplus_20240503_100000_kocurmeden_evvel.db",
      "zelmoplus_20240504_070000_manual.db"};
  const std::set<std::string> others = {"servis_20200101_000000_zelmoplus.db", "zelmoplus.db", "notes.txt",
                                        "zelmoplus_20200101_000000_auto.DB"};
  struct Case {
    const char* keep;
    std::set<std::string> gone;
  } cases[] = {
      {"3", {"zelmoplus_20240501_080000_auto.db", "zelmoplus_20240501_180000_restore.db"}},
      {"0", {old_files[0], old_files[1], old_files[2], old_files[3]}},
      {"-1", {old_files[0], old_files[1], old_files[2], old_files[3]}},
      {"", {}},
      {"30", {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(bk.dir);
    for (const auto& n : old_files) touch(bk.dir + "/" + n);
    for (const auto& n : others) touch(bk.dir + "/" + n);
    store.set_meta("backup_keep", c.keep);
    const std::string made = fs::path(bk.make("auto")).filename().string();
    std::set<std::string> want(others);
    want.insert(made);
    for (const auto& n : old_files)
      if (!c.gone.count(n)) want.insert(n);
    EXPECT_EQ(names_in(bk.dir), want) << "keep " << c.keep;
  }
}

TEST_F(BackupTest, KeepThatIsNoNumberFailsAfterTheCopyAndAutoLogsIt) {
  store.set_meta("backup_keep", "abc");
  touch(bk.dir + "/zelmoplus_20200101_000000_auto.db");
  EXPECT_EQ(testing::error_text<ValueError>([&] { bk.make(); }), "invalid literal for int() with base 10: 'abc'");
  EXPECT_EQ(store.meta("backup_last"), "2024-05-04T12:00:00");
  EXPECT_EQ(names_in(bk.dir).size(), 2u);  // copied, nothing pruned
  store.set_meta("backup_last", "2024-05-03T23:59:00");
  EXPECT_FALSE(bk.auto_());
  Conn c = store.db();
  EXPECT_EQ(c.scalar("SELECT what FROM log WHERE who = 'Ehtiyat nüsxə'"),
            "Avtomatik nüsxə alınmadı: invalid literal for int() with base 10: 'abc'");
}

TEST_F(BackupTest, AutomaticCopyOncePerDayAfterAnyKind) {
  store.set_meta("backup_last", "2024-05-03T23:59:00");
  auto first = bk.auto_("shift");
  ASSERT_TRUE(first);
  EXPECT_EQ(fs::path(*first).filename(), "zelmoplus_20240504_120000_shift.db");
  EXPECT_FALSE(bk.auto_());
  clock = day_time(5);
  bk.make("yenilemeden_evvel");
  EXPECT_FALSE(bk.auto_());
}

TEST_F(BackupTest, ExtraFolderMirrorsAndRecordsItsFailures) {
  // Created when missing; a copy goes there too; a shared folder's copies
  // that tell no till are left to a person, however many days they span.
  const std::string ex = dir.file("usb/zp");
  for (int d = 1; d <= 31; ++d) touch(ex + "/zelmoplus_202301" + (d < 10 ? "0" : "") + std::to_string(d) + "_000000_auto.db");
  EXPECT_EQ(bk.check_dir(Rec("  \"" + ex + "\"\t")), ex);
  store.set_meta("backup_extra_dir", " " + ex + " ");
  const std::string p = bk.make();
  EXPECT_TRUE(fs::exists(ex + "/" + fs::path(p).filename().string()));
  EXPECT_EQ(store.meta("backup_extra_last"), "2024-05-04T12:00:00");
  EXPECT_EQ(names_in(ex).size(), 32u);
  EXPECT_EQ(bk.list().front()["where"], "proqram qovluğu");

  // The folder "backups" itself: a copy onto itself, recorded.
  store.set_meta("backup_extra_dir", bk.dir);
  EXPECT_FALSE(bk.copy_extra());
  EXPECT_EQ(store.meta("backup_extra_err"), "04.05.2024 12:00: Nüsxə əlavə qovluğa yazılmadı: " + bk.dir);

  // Below a regular file: neither tested nor mirrored.
  touch(dir.file("plain"));
  EXPECT_EQ(testing::error_text<BackupError>([&] { bk.check_dir(Rec(dir.file("plain/sub"))); }),
            "Bu qovluğa yazmaq olmur: Yolda qovluq yerinə fayl var");
  store.set_meta("backup_extra_dir", dir.file("plain/sub"));
  EXPECT_FALSE(bk.copy_extra());
  EXPECT_EQ(store.meta("backup_extra_err"), "04.05.2024 12:00: Nüsxə əlavə qovluğa yazılmadı: " + dir.file("plain/sub"));
  EXPECT_EQ(bk.check_dir(Rec("  ")), "");
  EXPECT_EQ(bk.check_dir(Rec()), "");
}

// A mirror whose write fails at any step below it is reported as failed,
// and nothing of it stays in the extra folder.
TEST_F(BackupTest, AFailedMirrorLeavesNothingAndSaysSo) {
  const std::string ex = dir.file("usb");
  store.set_meta("backup_extra_dir", ex);
  for (const auto kind : {platform::FsCall::sync, platform::FsCall::rename, platform::FsCall::sync_dir}) {
    fs::remove_all(ex);
    fs::create_directories(ex);
    store.set_meta("backup_extra_err", "");
    store.set_meta("backup_extra_last", "");
    std::optional<std::string> mirrored = "unset";
    {
      testing::FsFault fault([&](const platform::FsCall& c, size_t) {
        return c.kind == kind && (c.path.rfind(ex, 0) == 0 || c.to.rfind(ex, 0) == 0);
      }, EIO);
      bk.make("manual", &mirrored);
      EXPECT_GT(fault.failed(), 0u) << kind;
    }
    EXPECT_EQ(mirrored, std::nullopt) << kind;
    EXPECT_TRUE(fs::is_empty(ex)) << kind;
    EXPECT_EQ(store.meta("backup_extra_err"), "04.05.2024 12:00: Nüsxə əlavə qovluğa yazılmadı: " + ex) << kind;
    EXPECT_EQ(store.meta("backup_extra_last"), "") << kind;
  }
}

// This till's copies first, newest first; a file in the extra folder that
// does not tell whose it is comes after them, however new.
TEST_F(BackupTest, ListFindsEachNameOnceNewestFirst) {
  const std::string ex = dir.file("extra");
  store.set_meta("backup_extra_dir", ex);
  auto at_day = [&](const std::string& path, int day) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(day_time(day))));
  };
  auto put = [&](const std::string& folder, const std::string& name, int day) {
    touch(folder + "/" + name);
    at_day(folder + "/" + name, day);
  };
  clock = day_time(2, 8);
  fs::remove(bk.make("yenilemeden_evvel"));  // its mirror alone stays
  at_day(ex + "/zelmoplus_20240502_080000_yenilemeden_evvel.db", 2);
  put(bk.dir, "zelmoplus_20240501_080000_auto.db", 1);
  put(ex, "zelmoplus_20240501_080000_auto.db", 1);
  put(ex, "zelmoplus_20240504_080000_auto.db", 4);
  put(bk.dir, "servis_20240503_080000_zelmoplus.db", 3);
  put(bk.dir, "zelmoplus_20240503_090000_restore.db", 3);
  put(bk.dir, "zelmoplus_20240503_090000_shift.DB", 3);
  put(bk.dir, "zelmoplus.db", 3);
  put(bk.dir, "zelmoplus_x.txt", 3);
  std::vector<std::string> got;
  for (const Rec& e : bk.list())
    got.push_back(e["name"].get<std::string>() + "|" + e["where"].get<std::string>() + "|" +
                  e["kind"].get<std::string>() + "|" + e["at"].get<std::string>());
  std::sort(got.begin(), got.begin() + 2);  // same minute: directory order
  EXPECT_EQ(got, (std::vector<std::string>{
                     "servis_20240503_080000_zelmoplus.db|proqram qovluğu|servis (silmədən əvvəl)|2024-05-03T12:00",
                     "zelmoplus_20240503_090000_restore.db|proqram qovluğu|bərpadan əvvəl|2024-05-03T12:00",
                     "zelmoplus_20240502_080000_yenilemeden_evvel.db|əlavə qovluq||2024-05-02T12:00",
                     "zelmoplus_20240501_080000_auto.db|proqram qovluğu|avtomatik|2024-05-01T12:00",
                     "zelmoplus_20240504_080000_auto.db|əlavə qovluq — kassası bilinmir|avtomatik|2024-05-04T12:00"}));
  EXPECT_EQ(bk.find("zelmoplus_20240502_080000_yenilemeden_evvel.db"),
            ex + "/zelmoplus_20240502_080000_yenilemeden_evvel.db");
  for (const char* name : {"", "zelmoplus.db", "../backups/zelmoplus_20240501_080000_auto.db"})
    EXPECT_EQ(testing::error_text<BackupError>([&] { bk.find(name); }), "Nüsxə tapılmadı") << name;
}

TEST_F(BackupTest, InfoReadsOnlyFilesOfThisProgramAndTrustsNoSchema) {
  Rec got = Backup::info(bk.make());
  EXPECT_EQ(got, (Rec{{"shop", "Bizim Market"}, {"products", 1}, {"sales", 0}, {"last_sale", ""}, {"customers", 0}}));

  // A plain copy of this program's tables reads too.
  const std::string plain = dir.file("plain.db");
  sqlite3(plain,
          "CREATE TABLE meta(key, value); CREATE TABLE products(unit_code); CREATE TABLE customers(code);"
          "CREATE TABLE sales(kind, created_at); INSERT INTO sales VALUES ('sale', '2024-05-01T10:11:12'),"
          "('refund', '2024-05-02T08:09:10');");
  EXPECT_EQ(Backup::info(plain)["last_sale"], "2024-05-02 08:09");
  EXPECT_EQ(Backup::info(plain)["sales"], 1);

  // A crafted file: `products` is a view whose function writes a file.
  const std::string crafted = dir.file("crafted.db");
  sqlite3(crafted,
          "CREATE TABLE meta(key, value); CREATE TABLE customers(code); CREATE TABLE sales(kind, created_at);"
          "CREATE VIEW products AS SELECT writefile('" + dir.file("pwned") + "', 'x') AS u;");
  const std::string missing = dir.file("missing.db");
  touch(dir.file("empty.db"), "");
  touch(dir.file("text.db"), "not a database at all");
  for (const std::string& f : {crafted, missing, dir.file("empty.db"), dir.file("text.db")})
    EXPECT_EQ(testing::error_text<BackupError>([&] { Backup::info(f); }),
              "Bu fayl Zelmo + bazası deyil və ya oxunmadı")
        << f;
  EXPECT_FALSE(fs::exists(dir.file("pwned")));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(BackupTest, RestoreMovesTheCopyInAndHoldsTheDatabaseUntilTheEnd) {
  const std::string chosen = bk.make();
  {
    Conn c = store.db();
    c.exec_script("UPDATE products SET name = 'Yeni' WHERE unit_code = 'U1'");
  }
  // Three days' copies made after it: the safety copy's pruning takes the chosen day.
  for (int d = 6; d <= 8; ++d) {
    clock = day_time(d);
    bk.make("auto");
  }
  touch(store.path + "-journal", "stale");
  store.set_meta("backup_keep", "3");
  clock = day_time(9);

  Rec r = bk.restore(chosen, "Admin Aynur");
  EXPECT_EQ(r["ok"], true);
  const std::string before = r["before"].get<std::string>();
  EXPECT_EQ(before, bk.dir + "/zelmoplus_20240509_120000_restore.db");
  EXPECT_FALSE(fs::exists(chosen));  // pruned meanwhile, yet restored
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"backups", "zelmoplus.db"}));
  Conn c = store.db();
  EXPECT_EQ(c.scalar("SELECT name FROM products"), "Çörək");
  EXPECT_EQ(c.scalar("SELECT who || ': ' || what FROM log ORDER BY id DESC LIMIT 1"),
            "Admin Aynur: Baza nüsxədən bərpa olundu: " + fs::path(chosen).filename().string());
  EXPECT_EQ(sqlcipher(before, "SELECT name FROM products;"), "ok\nYeni\n");

  // Writers wait until the process ends; here the hook returns instead.
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    store.set_meta("after", "1");
    wrote = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_FALSE(wrote);
  EXPECT_EQ(exits, 0);
  writer.join();
  EXPECT_EQ(exits, 1);
}

// The folder's sync failing once the restored file is in place: the restore
// is done, so it finishes and ends the program instead of serving the old
// database's leftovers as if nothing had happened.
TEST_F(BackupTest, ARestoreWhoseRenameHappenedFinishesThoughTheFolderSyncFails) {
  const std::string chosen = bk.make();
  store.set_meta("shop_name", "Sonra");
  bool renamed = false;
  {
    testing::FsFault fault([&](const platform::FsCall& c, size_t) {
      renamed = renamed || (c.kind == platform::FsCall::rename && c.to == store.path);
      return renamed && c.kind == platform::FsCall::sync_dir;
    }, EIO);
    EXPECT_EQ(bk.restore(chosen)["ok"], true);
    EXPECT_GT(fault.failed(), 0u);
  }
  EXPECT_EQ(store.meta("shop_name"), "Bizim Market");
  EXPECT_TRUE(testing::wait_until([&] { return exits > 0; }));
}

// Where neither the exclusive rename nor hard links work, every copy still
// takes a name of its own (a second copy of one second is numbered, never
// put over the first), the mirror and a restore's safety copy work too.
TEST_F(BackupTest, WithoutAnExclusiveRenameCopiesStillTakeNamesOfTheirOwn) {
  const std::string ex = dir.file("usb");
  store.set_meta("backup_extra_dir", ex);
  testing::NoExclusiveRename fs;
  std::string made[2];
  for (int i = 0; i < 2; ++i) {
    store.set_meta("marker", i ? "B" : "A");
    made[i] = bk.make();
  }
  EXPECT_EQ(made[1], bk.dir + "/zelmoplus_20240504_120000_2_manual.db");
  for (int i = 0; i < 2; ++i)
    for (const std::string& copy : {made[i], ex + "/" + fs::path(made[i]).filename().string()})
      EXPECT_EQ(sqlcipher(copy, "SELECT value FROM meta WHERE key = 'marker';"), i ? "ok\nB\n" : "ok\nA\n") << copy;
  EXPECT_EQ(store.meta("backup_extra_err"), "");
  const Rec r = bk.restore(made[0]);
  EXPECT_EQ(r["before"], bk.dir + "/zelmoplus_20240504_120000_restore.db");
  EXPECT_EQ(store.meta("marker"), "A");
  EXPECT_GE(fs.checked, 3u);
}

TEST_F(BackupTest, RestoreOfAFileThatIsNoDatabaseChangesNothing) {
  touch(dir.file("x.db"), "hello");
  EXPECT_EQ(testing::error_text<BackupError>([&] { bk.restore(dir.file("x.db")); }),
            "Bu fayl Zelmo + bazası deyil və ya oxunmadı");
  EXPECT_TRUE(names_in(bk.dir).empty());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"zelmoplus.db", "x.db"}));
  store.set_meta("still", "writable");
  EXPECT_EQ(exits, 0);
}

// Copies of one name made and mirrored at the same moment: each write has a
// temporary name of its own, so both succeed and every mirror is whole.
// Copies of one second, even two at once, are files of their own, each
// mirrored whole; two mirrors of one copy at once are one file.
TEST_F(BackupTest, CopiesOfOneSecondAreFilesOfTheirOwnMirroredWhole) {
  const std::string ex = dir.file("usb");
  store.set_meta("backup_extra_dir", ex);
  auto both = [](auto&& fn) {
    std::barrier go(2);
    std::thread a([&] { go.arrive_and_wait(); fn(0); }), b([&] { go.arrive_and_wait(); fn(1); });
    a.join();
    b.join();
  };
  std::set<std::string> made;
  for (int round = 0; round < 5; ++round) {
    std::string path[2];
    both([&](int i) {
      try {
        path[i] = bk.make();
      } catch (const std::exception& e) {
        path[i] = e.what();
      }
    });
    for (const std::string& p : path) {
      EXPECT_TRUE(fs::exists(p)) << p;
      made.insert(fs::path(p).filename().string());
    }
    std::optional<std::string> mirrored[2];
    both([&](int i) { mirrored[i] = bk.copy_extra(path[0]); });
    EXPECT_TRUE(mirrored[0] && mirrored[1]) << round;
  }
  std::set<std::string> want = {"zelmoplus_20240504_120000_manual.db"};
  for (int n = 2; n <= 10; ++n) want.insert("zelmoplus_20240504_120000_" + std::to_string(n) + "_manual.db");
  EXPECT_EQ(made, want);
  EXPECT_EQ(names_in(bk.dir), want);
  EXPECT_EQ(names_in(ex), want);
  EXPECT_EQ(store.meta("backup_extra_err"), "");
  EXPECT_EQ(sqlcipher(ex + "/zelmoplus_20240504_120000_7_manual.db", "PRAGMA quick_check;"), "ok\nok\n");
  EXPECT_EQ(bk.list().front()["kind"], "əl ilə");
}

// A clock fallen behind the copies there (a dead battery): the new copy and
// its mirror stay and are the ones named, however old their names' day; its
// day is the newest of the days kept, as it was made last.
TEST_F(BackupTest, ACopyMadeWhileTheClockIsBehindStays) {
  const std::string ex = dir.file("usb");
  store.set_meta("backup_extra_dir", ex);
  store.set_meta("backup_keep", "3");
  std::set<std::string> later;
  for (int d = 1; d <= 31; ++d) {
    const std::string name = "zelmoplus_202405" + std::string(d < 10 ? "0" : "") + std::to_string(d) + "_090000_auto.db";
    touch(ex + "/" + name);
    if (d <= 3) {
      touch(bk.dir + "/" + name);
      if (d > 1) later.insert(name);
    }
  }
  std::tm jan{};
  jan.tm_year = 120;
  jan.tm_mday = 1;
  jan.tm_min = 5;
  jan.tm_isdst = -1;
  clock = std::mktime(&jan);
  const std::string path = bk.make();
  const std::string name = fs::path(path).filename().string();
  EXPECT_EQ(name, "zelmoplus_20200101_000500_manual.db");
  std::set<std::string> want = later;
  want.insert(name);
  EXPECT_EQ(names_in(bk.dir), want);
  EXPECT_TRUE(fs::exists(ex + "/" + name));
  EXPECT_EQ(names_in(ex).size(), 32u);  // copies that tell no till stay, and the new one
  EXPECT_EQ(sqlcipher(path, "PRAGMA quick_check;"), "ok\nok\n");
}

// The database itself damaged: no copy of it is kept, stamped or mirrored; a
// restore still replaces it and keeps it as its safety copy. A folder that
// cannot be written is named in the message.
TEST_F(BackupTest, ADamagedDatabaseIsNeverKeptAsACopy) {
  touch(bk.dir);
  EXPECT_EQ(testing::error_text<BackupError>([&] { bk.make(); }),
            "Nüsxə alınmadı — Yolda qovluq yerinə fayl var: " + bk.dir);
  fs::remove(bk.dir);

  const std::string good = bk.make();
  store.set_meta("backup_extra_dir", dir.file("usb"));
  const auto copies = names_in(bk.dir);
  const std::string last = store.meta("backup_last");
  const int64_t page = store.db().scalar("SELECT rootpage FROM sqlite_master WHERE name = 'bonus'").get<int64_t>();
  ASSERT_GT(page, 1);
  testing::zero_page(store.path, page);
  EXPECT_EQ(sqlcipher(store.path, "PRAGMA cipher_integrity_check;"),
            "ok\nHMAC verification failed for page " + std::to_string(page) + "\n");

  clock = day_time(9);
  EXPECT_EQ(testing::error_text<BackupError>([&] { bk.make(); }),
            "Nüsxə zədəlidir: zelmoplus_20240509_120000_manual.db saxlanmadı, köhnə nüsxələr yerindədir");
  EXPECT_EQ(names_in(bk.dir), copies);
  EXPECT_EQ(store.meta("backup_last"), last);
  EXPECT_FALSE(fs::exists(dir.file("usb")));
  EXPECT_FALSE(bk.auto_());
  EXPECT_EQ(store.db().scalar("SELECT what FROM log WHERE who = 'Ehtiyat nüsxə'"),
            "Avtomatik nüsxə alınmadı: Nüsxə zədəlidir: zelmoplus_20240509_120000_auto.db saxlanmadı, köhnə nüsxələr "
            "yerindədir");

  const std::string before = bk.restore(good)["before"].get<std::string>();
  auto want = copies;
  want.insert(fs::path(before).filename().string());
  EXPECT_EQ(names_in(bk.dir), want);
  EXPECT_FALSE(fs::exists(dir.file("usb")));
  EXPECT_NE(sqlcipher(before, "PRAGMA cipher_integrity_check;"), "ok\n");
  EXPECT_EQ(sqlcipher(store.path, "PRAGMA cipher_integrity_check;\nPRAGMA quick_check;"), "ok\nok\n");
}

// Two restores released together, each naming its own copy: one runs and
// its copy is the one in place, the other is turned away; nothing staged is
// left behind.
TEST_F(BackupTest, OfTwoRestoresAtOnceOneRunsAndPutsBackItsOwnCopy) {
  std::string copy[2];
  for (int i = 0; i < 2; ++i) {
    store.set_meta("marker", i ? "B" : "A");
    copy[i] = bk.make(i ? "b" : "a");
  }
  for (int round = 0; round < 10; ++round) {
    std::string answer[2];
    {
      Backup one(store, [](int) {}, [this] { return clock.load(); });
      std::barrier go(2);
      auto restore = [&](int i) {
        go.arrive_and_wait();
        try {
          one.restore(copy[i], "Admin");
          answer[i] = "ok";
        } catch (const std::exception& e) {
          answer[i] = e.what();
        }
      };
      std::thread a(restore, 0), b(restore, 1);
      a.join();
      b.join();
    }  // ending `one` lets the database go
    const int won = answer[0] == "ok" ? 0 : 1;
    EXPECT_EQ(answer[won], "ok") << round;
    EXPECT_EQ(answer[1 - won], "Bərpa artıq gedir") << round;
    EXPECT_EQ(sqlcipher(store.path, "SELECT value FROM meta WHERE key = 'marker';\n"
                                    "SELECT what FROM log ORDER BY id DESC LIMIT 1;"),
              std::string("ok\n") + (won ? "B" : "A") + "\nBaza nüsxədən bərpa olundu: " +
                  fs::path(copy[won]).filename().string() + "\n")
        << round;
  }
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"backups", "zelmoplus.db"}));
}

// The safety copy and the swap under one hold of the database: a sale the
// database acknowledged is in one of the two files.
TEST_F(BackupTest, RestoreWhileEightThreadsSellLosesNoAcknowledgedSale) {
  const std::string chosen = bk.make();
  store.set_meta("backup_extra_dir", dir.file("usb"));  // the safety copy's mirror takes a while
  std::string before;
  {
    Sellers sellers(store);
    {
      Backup one(store, [](int) {}, [this] { return clock.load(); });
      before = one.restore(chosen)["before"].get<std::string>();
      sellers.stop = true;
    }  // the sellers waiting for the database go on in the restored file
    sellers.join();
    std::set<std::string> kept = sale_ids(before);
    for (const auto& id : sale_ids(store.path)) kept.insert(id);
    int64_t lost = 0;
    for (const auto& mine : sellers.ids)
      for (const auto& id : mine) lost += !kept.count(id);
    EXPECT_EQ(lost, 0) << "of " << sellers.acked;
  }
}

TEST(BackupLoop, StartupCopyAfterTheDelayAndShiftCopiesOnRequest) {
  TempDir dir("zp-bkloop");
  DataStore store(dir.file("zelmoplus.db"));
  Backup bk(store);
  store.set_meta("backup_extra_dir", dir.file("extra"));
  // The delay is long beside the look before it, which a busy machine may make late.
  BackupLoop loop(bk, std::chrono::milliseconds(1500));
  loop.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(bk.dir));
  // The mirror is the copy's last step: only then is the extra folder free to go.
  ASSERT_TRUE(testing::wait_until([&] { return !store.meta("backup_extra_last").empty(); }));
  ASSERT_EQ(bk.list().size(), 1u);
  EXPECT_EQ(bk.list()[0]["kind"], "avtomatik");
  // The day has its copy: the shift close mirrors the newest one instead.
  fs::remove_all(dir.file("extra"));
  loop.shift();
  EXPECT_TRUE(testing::wait_until([&] { return fs::exists(dir.file("extra")) && !fs::is_empty(dir.file("extra")); }));
  loop.stop();
  EXPECT_EQ(bk.list().size(), 1u);
}

TEST(BackupLoop, StopIsPromptBeforeTheDelay) {
  TempDir dir("zp-bkloop");
  DataStore store(dir.file("zelmoplus.db"));
  Backup bk(store);
  BackupLoop loop(bk);
  loop.start();
  const auto t0 = std::chrono::steady_clock::now();
  loop.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(bk.dir));
}

}  // namespace
}  // namespace zp
