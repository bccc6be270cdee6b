// Writers other than a sale's on a small real disk that holds the data
// folder, the home folder (Documents) and the temporary folder, as drive C:
// of a shop's PC: an Excel export, the scale workbook, the 1C export and the
// uploads are not begun without their room beside the till's reserve and
// say why in the till's words; the process keeps no removed file open, the
// room comes back, and a sale, a refund and a shift close go through after
// them. The workbook writer itself, run into a full disk, lets go of all it
// wrote.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "core/base64.h"
#include "import/xlsx_book.h"
#include "platform/files.h"
#include "store/disk_room.h"
#include "store/upgrade.h"
#include "tests/fs_fault.h"
#include "tests/iofault/iofault_fixture.h"
#include "tests/iofault/small_fs.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

// An environment variable set for the test's life.
class EnvSet {
 public:
  EnvSet(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvSet() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// {needed, free} in MB of "<head>diskdə yer çatmır — N MB lazımdır, M MB boşdur".
std::optional<std::pair<uint64_t, uint64_t>> room_named(const std::string& text, const std::string& head) {
  if (text.compare(0, head.size(), head) != 0) return std::nullopt;
  unsigned long long need = 0, free = 0;
  int end = 0;
  const std::string rest = text.substr(head.size());
  if (std::sscanf(rest.c_str(), "diskdə yer çatmır — %llu MB lazımdır, %llu MB boşdur%n", &need, &free, &end) != 2 ||
      static_cast<size_t>(end) != rest.size())
    return std::nullopt;
  return std::pair<uint64_t, uint64_t>{need, free};
}

// A table of `n` rows as the screen sends it for export.
Rec table(int n) {
  Rec rows = Rec::array();
  for (int i = 0; i < n; ++i) rows.push_back(Rec::array({"Mal " + std::to_string(i), i * 1.25, "4760000" + std::to_string(i)}));
  return Rec{{"title", "Satış"}, {"cols", Rec::array({"Ad", Rec{{"t", "Məbləğ"}, {"type", "m"}}, "Barkod"})},
             {"rows", rows}};
}

class IoFaultWriters : public IoFaultTill {
 protected:
  std::unique_ptr<SmallFs> disk;
  std::unique_ptr<EnvSet> home, tmp;
  const Rec cart = {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}}, {"pay", {{"cash", 5}}}};

  void SetUp() override {
    disk = std::make_unique<SmallFs>(80ull << 20);
    ZP_NEED_SMALL_FS(*disk);
    data = (disk->path() / "data").string();
    fs::create_directories(data);
    fs::create_directories(disk->path() / "home" / "Documents" / "Zelmo Plus");
    fs::create_directories(disk->path() / "tmp");
    fs::create_directories(disk->path() / "1c");
    home = std::make_unique<EnvSet>("HOME", (disk->path() / "home").string());
    tmp = std::make_unique<EnvSet>("TMPDIR", (disk->path() / "tmp").string());
    IoFaultTill::SetUp();
    start();
    stock_shop();
    insert_row(*store, "products",
               {{"unit_code", "W"}, {"code", "8"}, {"name", "Alma"}, {"fold", "alma"}, {"price", 3.0},
                {"weighted", 1}, {"active", 1}});
    store->set_meta("onec_enabled", "1");
    store->set_meta("onec_dir", (disk->path() / "1c").string());
  }
  void TearDown() override {
    IoFaultTill::TearDown();
    tmp.reset();
    home.reset();
    disk.reset();
  }
  uint64_t free_now() const { return platform::free_bytes(data).value_or(0); }
  std::string error_of(const Rec& r) { return r.value("ok", true) ? "ok: " + r.dump() : r.value("error", r.dump()); }
};

TEST_F(IoFaultWriters, WithoutTheirRoomNoneIsBegunAndTheTillSellsThroughThem) {
  const Rec sold = call("sell", cart);
  ASSERT_EQ(sold["ok"], true) << sold.dump();
  const size_t held_before = deleted_open();
  const std::string upload = base64_encode(std::string(3u << 20, 'z'));
  const struct {
    const char* what;
    std::function<Rec()> run;
    std::string head;
  } cases[] = {
      {"an Excel export of 20,000 rows", [&] { return call("adm_export_table", table(20000)); },
       "Excel faylı yazılmadı: "},
      {"the scale workbook", [&] { return call("scale_file", {{"brand", "file"}}); }, "Tərəzi faylı yazılmadı: "},
      {"the 1C export",
       [&] {
         const Rec r = call("onec_export")["data"];
         return r.value("ok", true) ? r : Rec{{"ok", false}, {"error", r["message"]}};
       },
       "Satış faylı yazılmadı: "},
      {"a product list upload", [&] { return call("adm_products_import", {{"name", "m.csv"}, {"data", upload}}); },
       "Yüklənən fayl yazılmadı: "},
      // Refused while the server reads it, as any failure there.
      {"a restore upload", [&] { return call("backup_info", {{"data", upload}}); },
       "Xəta: Yüklənən fayl yazılmadı: "},
  };
  // Room for the writes themselves, not for them and the till's reserve.
  disk->leave(12ull << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t free_before = free_now();
    const std::string why = error_of(c.run());
    const auto named = room_named(why, c.head);
    ASSERT_TRUE(named) << why;
    EXPECT_EQ(named->second, free_before >> 20) << why;
    EXPECT_GT(named->first, named->second) << why;
    EXPECT_GE(named->first, 33u) << why;
    EXPECT_EQ(deleted_open(), held_before);
    EXPECT_GE(free_now() + (256u << 10), free_before);
    EXPECT_EQ(durable_temps(data), 0u);
    EXPECT_TRUE(fs::is_empty(disk->path() / "home" / "Documents" / "Zelmo Plus"));
    EXPECT_TRUE(fs::is_empty(disk->path() / "tmp"));
    EXPECT_TRUE(fs::is_empty(disk->path() / "1c"));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE exported = 1"), 0);  // waiting for the next export
  // Selling is untouched by all of them.
  const Rec sale = call("sell", cart);
  EXPECT_EQ(sale["ok"], true) << sale.dump();
  const Rec back = call("refund", {{"sale_id", sale["data"]["id"]}, {"lines", {{{"unit_code", "P"}, {"qty", 1}}}}});
  EXPECT_EQ(back["ok"], true) << back.dump();
  const Rec closed = call("shift_close");
  EXPECT_EQ(closed["ok"], true) << closed.dump();

  // With the room back, each writes its file.
  disk->free_space();
  EXPECT_EQ(call("adm_export_table", table(20000))["ok"], true);
  EXPECT_EQ(call("scale_file", {{"brand", "file"}})["ok"], true);
  EXPECT_EQ(call("onec_export")["data"].value("ok", false), true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE exported = 0"), 0);
  EXPECT_EQ(deleted_open(), held_before);
}

// A workbook placed whole is answered as placed: the action log's line that
// cannot be written after it is said beside it.
TEST_F(IoFaultWriters, AWorkbookPlacedIsNoFailureOfTheLogLineAfterIt) {
  fv::arm({"zelmoplus.db", fv::ANY, 1, fv::Error::full, true});
  const Rec r = call("scale_file", {{"brand", "file"}});
  const bool fired = fv::fired();
  fv::disarm();
  EXPECT_TRUE(fired);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_TRUE(fs::exists(r["data"]["path"].get<std::string>()));
  EXPECT_EQ(r["data"]["warnings"],
            Rec::array({"Yadda saxlanıldı, amma əməliyyat jurnalına yazılmadı: Diskdə boş yer qalmayıb"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM log WHERE what LIKE 'Tərəzi faylı: %'"), 0);
}

// The writer run into a full disk with no room check before it: its
// temporaries go with its process, whatever the library left open.
TEST(IoFaultWorkbook, AWriterThatMeetsAFullDiskLeavesNothingOpen) {
  SmallFs disk(2ull << 20);
  ZP_NEED_SMALL_FS(disk);
  XlsxBook book("S");
  for (uint32_t r = 0; r < 40000; ++r) book.put(r, 0, "sətir " + std::to_string(r) + std::string(40, 'x'));
  const size_t held = deleted_open();
  const uint64_t free_before = platform::free_bytes(disk.path().string()).value_or(0);
  const std::string part = disk.file("book.xlsx.part");
  try {
    write_xlsx_isolated(book, part);
    FAIL() << "written on a full disk";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOSPC);
  }
  EXPECT_EQ(deleted_open(), held);
  fs::remove(part);
  EXPECT_EQ(platform::free_bytes(disk.path().string()).value_or(0), free_before);
  EXPECT_TRUE(fs::is_empty(disk.path()));
}

// The room a book asks for holds its writer, however much of its text the
// sheet's XML escapes and however little its file packs: the book written
// on a disk of just that room.
TEST(IoFaultWorkbook, ABookFitsTheRoomItAsksForWhateverItsTextEscapes) {
  const std::string mixed = "&<>\"'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const struct {
    const char* what;
    std::string piece;  // repeated; empty: random characters of `mixed`
  } cases[] = {{"plain", "Alma"},        {"ampersands", "&"},       {"brackets", "<b>"},
               {"quotes", "\"q\""},       {"control", "\x01\x02"}, {"random, escapes among them", ""}};
  std::mt19937 gen(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XlsxBook book("S");
    for (uint32_t r = 0; r < 6000; ++r)
      for (uint16_t col = 0; col < 3; ++col) {
        std::string text;
        while (text.size() < 48) text += c.piece.empty() ? std::string(1, mixed[gen() % mixed.size()]) : c.piece;
        book.put(r, col, text + std::to_string(r));
      }
    SmallFs disk((xlsx_room(book) + 4095) / 4096 * 4096);
    ZP_NEED_SMALL_FS(disk);
    const std::string part = disk.file("book.xlsx.part");
    EXPECT_NO_THROW(write_xlsx_isolated(book, part));
    EXPECT_GT(fs::file_size(part), 0u);
    fs::remove(part);
    EXPECT_TRUE(fs::is_empty(disk.path()));
  }
}

// Another program takes the disk while the workbook is written: the writer
// stops, and its refusal names the room the book needs and the room free
// once the writer's files are gone, both as measured.
TEST_F(IoFaultWriters, AWriterStoppedForRoomNamesWhatItMeasured) {
  XlsxBook book("S");
  for (uint32_t r = 0; r < 40000; ++r) book.put(r, 0, "sətir & <" + std::to_string(r));
  const std::string dir = (disk->path() / "home" / "Documents" / "Zelmo Plus").string();
  std::atomic<bool> done{false};
  std::thread other([&] {
    wait_until([&] {
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().ends_with(".scratch")) return true;
      return done.load();
    });
    // In one call, as another program's write takes it.
    const uint64_t keep = UPGRADE_RESERVE - (2u << 20), free = free_now();
    const int fd = ::open(disk->file("other").c_str(), O_WRONLY | O_CREAT, 0600);
    if (!done && fd >= 0 && free > keep) {
      EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(free - keep)), 0);
    }
    if (fd >= 0) ::close(fd);
  });
  std::optional<NoRoomError> no;
  try {
    place_xlsx(book, dir, dir + "/S.xlsx", store->path);
  } catch (const NoRoomError& e) {
    no = e;
  }
  done = true;
  other.join();
  ASSERT_TRUE(no);
  EXPECT_EQ(no->need, xlsx_room(book) + UPGRADE_RESERVE);
  EXPECT_NEAR(static_cast<double>(no->free), static_cast<double>(free_now()), 64 << 10);
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(call("sell", cart)["ok"], true);
}

}  // namespace
}  // namespace zp::testing
