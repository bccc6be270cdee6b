// The first start on a previous version's file when the disk has little room,
// when a step meets an I/O error and when the program is killed during the
// fill: the till starts, every figure equals the fully upgraded file's, the
// admin is told what is left, and a later start finishes where it stopped.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "backoffice/zp_admin.h"
#include "backoffice/zp_reports.h"
#include "core/pyvalue.h"
#include "mobile/dash.h"
#include "store/upgrade.h"
#include "tests/db_rows.h"
#include "store/build_config.h"
#include "tests/iofault/fault_vfs.h"
#include "tests/iofault/iofault_fixture.h"
#include "tests/iofault/small_fs.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;

// `sales` sales of three lines over the last 60 days, every tenth a refund:
// by default 90,000 lines, two pieces of the fill.
void build_shop(const std::string& path, int sales = 30000) {
  DataStore store(path);
  Conn c = store.db();
  Tx tx(c);
  const std::string n = std::to_string(sales), gap = std::to_string(60 * 86400 / sales);
  c.exec_script(R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
INSERT INTO products (unit_code, code, name, price, cost, stock, min_stock, active, group_code)
SELECT printf('U%03d', i), CAST(i AS TEXT), 'Mal ' || i, 2, 1, 5 + i % 7, 8, 1, 'G' || (i % 4) FROM n;
INSERT INTO groups (code, name) VALUES ('G0', 'Süd'), ('G1', 'Çörək'), ('G2', 'İçki'), ('G3', 'Meyvə');
INSERT INTO suppliers (name) VALUES ('Firma');
INSERT INTO docs (kind, no, status, supplier_id) VALUES ('receipt', 1, 'done', 1);
INSERT INTO doc_items (doc_id, unit_code, qty) SELECT 1, unit_code, 10 FROM products;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )SQL" + n + R"SQL()
INSERT INTO sales (id, no, kind, created_at, shift_id, cashier, subtotal, discount, total, cash, card)
SELECT printf('S%06d', i), i, CASE WHEN i % 10 = 0 THEN 'refund' ELSE 'sale' END,
       strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime', printf('-%d seconds', ()SQL" + n + " - i) * " + gap + R"SQL()),
       1 + i / 500, CASE WHEN i % 3 = 0 THEN 'Aynur' ELSE 'Kassir' END, 6, 0, 6, 4, 2 FROM n;
INSERT INTO sale_items (sale_id, unit_code, code, name, qty, price, net, cost)
SELECT s.id, printf('U%03d', 1 + (s.no * 7 + k.k * 13) % 60), '', 'Mal', 1 + k.k, 2, 2 * (1 + k.k), 1
FROM sales s, (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2) k;
UPDATE sales SET fiscal_id = 'F' || no WHERE no % 120 = 59;
)SQL");
  tx.commit();
}

const Rec ADMIN_USER{{"name", "Admin"}, {"role", "admin"}};

// Every figure a period's reading gives: the report kinds over the whole
// history, the order list, product cards' 30 days, the dashboards, the
// refund without a receipt's sale: one the tax register knows, one for two
// products, one of a product in no such sale, and none.
Rec figures(DataStore& store) {
  Admin admin(store);
  Rec all = Rec::array();
  for (const char* kind : {"day", "goods", "groups", "cashiers", "pay"})
    all.push_back(h_report(admin, Rec{{"kind", kind}, {"from", "2020-01-01"}, {"to", "2099-12-31"}}, ADMIN_USER));
  all.push_back(admin.h_order_list(Rec{{"period", 30}}, ADMIN_USER));
  for (const char* unit : {"U001", "U007", "U020", "U054"})
    all.push_back(admin.h_product(Rec{{"unit_code", unit}}, ADMIN_USER)["sold_30"]);
  Rec dash = h_dashboard(admin, Rec::object(), ADMIN_USER);
  all.push_back(dash["top"]);
  Rec phone = mobile::build_dash(store);
  phone.erase("ts");
  all.push_back(phone);
  for (const Rec& want : {Rec{{"U007", 1}}, Rec{{"U007", 2}, {"U020", 3}}, Rec{{"U001", 1}}, Rec{{"U007", 3}}}) {
    const auto parent = store.find_parent_sale(want, 30);
    all.push_back(parent ? (*parent)["id"] : Rec());
  }
  return all;
}

// What is left of the upgrade on the file: lines without a time, and which
// of the keys by time stand.
std::string left_on(const std::string& path) {
  Conn c = db_connect(path);
  return "untimed " + py_str(c.scalar("SELECT COUNT(*) FROM sale_items WHERE created_at IS NULL")) + ", keys " +
         py_str(c.scalar("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE name IN "
                         "('sale_items_at', 'sale_items_unit', 'sale_items_unit_at') ORDER BY name)"));
}

class UpgradeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shop_ = new TempDir("zp-upgrade");
    build_shop(shop_->file("new.db"));
    fs::copy_file(shop_->file("new.db"), shop_->file("old.db"));
    make_previous_version(shop_->file("old.db"));
    DataStore upgraded(shop_->file("new.db"));
    reference_ = new Rec(figures(upgraded));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete shop_;
  }
  static std::string old_file() { return shop_->file("old.db"); }
  static const Rec& reference() { return *reference_; }
  static inline TempDir* shop_ = nullptr;
  static inline Rec* reference_ = nullptr;
};

constexpr const char* FULLY = "untimed 0, keys sale_items_at,sale_items_unit_at";

// The room the warning names, in MB.
uint64_t named_room(const std::string& warning) {
  const std::string head = "təxminən ";
  const size_t at = warning.find(head);
  return at == std::string::npos ? 0 : std::stoull(warning.substr(at + head.size()));
}

// Little room beside the file: none for the fill, which is begun only with
// room for all of it. The till starts on the file as it is, with the same figures, and
// sells; the admin reads what is missing and the room it needs. Once that
// much is free, the next start finishes the upgrade.
TEST_F(UpgradeTest, LittleRoomStartsWithEveryFigureAndTheRoomNamedIsEnough) {
  struct Case {
    uint64_t free_kib;
    const char* left;
  } cases[] = {
      {40 << 10, "untimed 90000, keys sale_items_unit"},
      {(48 << 10) + 256, "untimed 90000, keys sale_items_unit"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.free_kib) + " KiB free");
    SmallFs disk(fs::file_size(old_file()) + (200ull << 20));
    ZP_NEED_SMALL_FS(disk);
    const std::string path = disk.file("zelmoplus.db");
    fs::copy_file(old_file(), path);
    disk.leave(k.free_kib << 10);
    uint64_t named = 0;
    {
      DataStore store(path);
      EXPECT_EQ(left_on(path), k.left);
      EXPECT_EQ(figures(store), reference());
      const std::string& warn = store.upgrade_warning();
      EXPECT_EQ(warn.rfind("Baza yeni versiyaya tam keçirilmədi: diskdə yer çatmır — təxminən ", 0), 0u) << warn;
      EXPECT_NE(warn.find(" MB boş yer lazımdır, indi "), std::string::npos) << warn;
      named = named_room(warn);
      EXPECT_GT(named << 10, k.free_kib) << warn;
      const auto [id, no] = store.save_sale(
          Rec{{"kind", "sale"}, {"shift_id", 1}, {"cashier", "Kassir"}, {"subtotal", 2}, {"discount", 0.0},
              {"total", 2}, {"cash", 2}},
          Rec::array({{{"unit_code", "U001"}, {"code", ""}, {"name", "Mal 1"}, {"qty", 1}, {"price", 2}, {"net", 2}}}));
      Conn c = store.db();
      EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sale_items i JOIN sales s ON s.id = i.sale_id WHERE s.id = ? "
                         "AND i.created_at = s.created_at",
                         {id}),
                1);
    }
    {
      // The same file names the same room at every start.
      DataStore same(path);
      EXPECT_EQ(named_room(same.upgrade_warning()), named) << same.upgrade_warning();
    }
    disk.free_space();
    disk.leave(named << 20);
    DataStore again(path);
    EXPECT_EQ(again.upgrade_warning(), "");
    EXPECT_EQ(left_on(path), FULLY);
  }
}

// An earlier version's file on a disk its copies fill, encrypted or still
// plain: the upgrade takes the room of its older copies in "backups" (those
// an earlier version made name no till), never the newest nor another
// till's, and is made whole at once.
TEST_F(UpgradeTest, TheRoomOfOlderCopiesGoesToTheUpgrade) {
  TempDir plain_dir;
  const std::string plain = plain_dir.file("plain.db");
  if (DB_ENCRYPTED) {
    Conn c = db_connect(old_file());
    c.exec_script("ATTACH DATABASE '" + plain + "' AS p KEY ''; SELECT sqlcipher_export('p'); DETACH DATABASE p");
  }
  for (const bool is_plain : {false, true}) {
    if (is_plain && !DB_ENCRYPTED) continue;
    SCOPED_TRACE(is_plain ? "a plain file" : "an encrypted file");
    const std::string from = is_plain ? plain : old_file();
    const uint64_t size = fs::file_size(from);
    SmallFs disk(size * 6 + (200ull << 20));
    ZP_NEED_SMALL_FS(disk);
    const std::string path = disk.file("zelmoplus.db");
    fs::copy_file(from, path);
    const std::string backups = disk.file("backups");
    fs::create_directories(backups);
    std::vector<std::string> names;
    for (int d = 1; d <= 4; ++d) {
      names.push_back("zelmoplus_2024050" + std::to_string(d) + "_090000_auto.db");
      fs::copy_file(from, backups + "/" + names.back());
    }
    // Another till's copy, older than all: never room.
    const std::string theirs = "zelmoplus_20240401_090000_auto.db";
    {
      TempDir other_dir("zp-upgrade-other");
      DataStore other(other_dir.file("zelmoplus.db"));
      other.set_meta("backup_copy_id", "0123456789abcdef");
      other.close_idle();
      fs::copy_file(other.path, backups + "/" + theirs);
    }
    disk.leave(40ull << 20);
    {
      DataStore store(path);
      EXPECT_EQ(store.upgrade_warning(), "");
      EXPECT_EQ(figures(store), reference());
    }
    EXPECT_FALSE(db_is_plain(path));
    EXPECT_EQ(left_on(path), FULLY);
    EXPECT_TRUE(fs::exists(backups + "/" + names.back()));
    EXPECT_TRUE(fs::exists(backups + "/" + theirs));
    EXPECT_FALSE(fs::exists(backups + "/" + names.front()));
    EXPECT_GE(*platform::free_bytes(disk.path().string()), UPGRADE_RESERVE);
  }
}

// A file left part-way for want of room reads at each start a few hundred
// pages, however long its history (an ordinary start reads some hundred):
// the estimates of what is left copy a few runs of rows. The next start
// names the same room, and once that much is free the one after finishes.
// On the suite's file and on one four times its size, made here only.
TEST_F(UpgradeTest, APartWayStartReadsAFewPagesWhateverTheTablesSize) {
  // Well under a pass over the smaller file's lines (some 2,000 pages).
  constexpr int MOST_READS = 1000;
  TempDir large_dir("zp-upgrade-large");
  const std::string large = large_dir.file("old.db");
  build_shop(large, 120000);
  make_previous_version(large);
  fault_vfs::install();
  for (const std::string& file : {old_file(), large}) {
    SCOPED_TRACE(file);
    SmallFs disk(fs::file_size(file) + (100ull << 20));
    ZP_NEED_SMALL_FS(disk);
    const std::string path = disk.file("zelmoplus.db");
    fs::copy_file(file, path);
    disk.leave(24ull << 20);
    std::string named[2];
    for (std::string& warning : named) {
      fault_vfs::reset_counts();
      {
        DataStore store(path);
        warning = store.upgrade_warning();
      }
      EXPECT_LT(fault_vfs::counts("zelmoplus.db").reads, MOST_READS);
    }
    EXPECT_NE(named_room(named[0]), 0u) << named[0];
    EXPECT_EQ(named_room(named[1]), named_room(named[0])) << named[1];
    disk.free_space();
    disk.leave(named_room(named[1]) << 20);
    DataStore again(path);
    EXPECT_EQ(again.upgrade_warning(), "");
    EXPECT_EQ(left_on(path), FULLY);
  }
}

// The first start on an earlier version's file lists the marks still owed
// to the tax register: read from the marks to their sales, a few pages,
// not every sale in time order (some 800 pages here).
TEST_F(UpgradeTest, TheRegistersOwedMarksAreReadFromTheMarks) {
  TempDir dir;
  const std::string path = dir.file("zelmoplus.db");
  fs::copy_file(shop_->file("new.db"), path);
  {
    DataStore store(path);
    store.write([](Conn& c) {
      for (const char* id : {"S000123", "S029001"}) DataStore::put_fiscal_due(c, id, "sale");
    });
  }
  fault_vfs::install();
  DataStore store(path);
  fault_vfs::reset_counts();
  const std::vector<Rec> due = store.fiscal_due();
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0]["sale_id"], "S000123");
  EXPECT_LT(fault_vfs::counts("zelmoplus.db").reads, 100);
}

// The old keys go once their successors stand, and their drops journal only
// the free list, not the index: on a disk whose journal has room for a few
// dozen pages the start finishes. A successor that cannot be made keeps
// the old key, and the till starts.
TEST_F(UpgradeTest, AnOldKeyGoesOnlyOnceItsSuccessorStandsAndItsDropTakesNoRoom) {
  struct Case {
    const char* name;
    fault_vfs::Fault fault;
    const char* keys;
    bool warned;
  } cases[] = {
      {"the journal has room for 40 pages", {"zelmoplus.db-journal", fault_vfs::WRITE, 40, fault_vfs::Error::full},
       "sale_items_unit_at,sales_customer_sums", false},
      {"the customer's new key meets a full disk", {"zelmoplus.db", fault_vfs::WRITE, 1, fault_vfs::Error::full, false},
       "sale_items_unit_at,sales_customer", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const std::string path = dir.file("zelmoplus.db");
    fs::copy_file(old_file(), path);
    { DataStore first(path); }
    {
      // The keys the previous version had, beside or instead of their successors.
      Conn c = db_connect(path);
      c.exec_script("CREATE INDEX sale_items_unit ON sale_items(unit_code); "
                    "CREATE INDEX sales_customer ON sales(customer_code, created_at)");
      if (k.warned) c.exec_script("DROP INDEX sales_customer_sums");
    }
    fault_vfs::install();
    fault_vfs::arm(k.fault);
    std::unique_ptr<DataStore> store;
    EXPECT_NO_THROW(store = std::make_unique<DataStore>(path));
    fault_vfs::disarm();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->upgrade_warning().empty(), !k.warned) << store->upgrade_warning();
    EXPECT_EQ(figures(*store), reference());
    Conn c = db_connect(path);
    EXPECT_EQ(c.scalar("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE name IN ('sale_items_unit', "
                       "'sale_items_unit_at', 'sales_customer', 'sales_customer_sums') ORDER BY name)"),
              k.keys);
  }
}

// A file left part-way, on a disk too full even for the counter's small
// keys: look-ups by code, unit code and barcode answer as with them, and an
// unknown code finds nothing without failing.
TEST_F(UpgradeTest, TheCounterFindsByCodeOnAFileLeftPartWay) {
  SmallFs disk(fs::file_size(old_file()) + (100ull << 20));
  ZP_NEED_SMALL_FS(disk);
  const std::string path = disk.file("zelmoplus.db");
  fs::copy_file(old_file(), path);
  {
    Conn c = db_connect(path);
    c.exec_script("UPDATE products SET barcode = printf('476%010d', rowid), box_barcode = printf('477%010d', rowid), "
                  "box_qty = 6");
  }
  disk.leave(4ull << 20);
  DataStore store(path);
  Conn c = store.db();
  EXPECT_FALSE(c.one("SELECT 1 FROM sqlite_master WHERE name IN ('products_code0', 'products_unit0')"));
  struct Look {
    std::optional<Rec> found;
    const char* unit;
  } looks[] = {
      {store.by_code("7"), "U007"},
      {store.by_code("0007"), "U007"},
      {store.by_code("U012"), "U012"},
      {store.by_barcode("4760000000009"), "U009"},
      {store.by_box_barcode("4770000000009"), "U009"},
      {store.by_code("4769999999999"), nullptr},
  };
  for (const Look& l : looks) {
    EXPECT_EQ(l.found ? (*l.found)["unit_code"] : Rec(), l.unit ? Rec(l.unit) : Rec());
  }
}

// A plain file of an earlier version and no room for its encrypted copy:
// the till runs on the plain file and says so, and encrypts it once it can.
TEST_F(UpgradeTest, NoRoomForTheEncryptedCopyRunsOnThePlainFile) {
  if (!DB_ENCRYPTED) GTEST_SKIP() << "a build without encryption";
  TempDir plain_dir;
  const std::string plain = plain_dir.file("plain.db");
  {
    Conn c = db_connect(old_file());
    c.exec_script("ATTACH DATABASE '" + plain + "' AS p KEY ''; SELECT sqlcipher_export('p'); DETACH DATABASE p");
  }
  SmallFs disk(fs::file_size(plain) * 2 + (100ull << 20));
  ZP_NEED_SMALL_FS(disk);
  const std::string path = disk.file("zelmoplus.db");
  fs::copy_file(plain, path);
  disk.leave(fs::file_size(path) + (16ull << 20));
  {
    DataStore store(path);
    EXPECT_TRUE(db_is_plain(path));
    EXPECT_EQ(figures(store), reference());
    EXPECT_NE(store.upgrade_warning().find("diskdə yer çatmır"), std::string::npos) << store.upgrade_warning();
  }
  disk.free_space();
  DataStore again(path);
  EXPECT_FALSE(db_is_plain(path));
  EXPECT_EQ(again.upgrade_warning(), "");
  EXPECT_EQ(left_on(path), FULLY);
  EXPECT_EQ(figures(again), reference());
}

// Killed during the encryption's copy: the half copy stays behind, and on a
// disk with room for a whole copy only once it is gone, the next start
// removes it and encrypts.
TEST_F(UpgradeTest, AHalfCopyOfTheEncryptionIsRemovedAndTheNextStartEncrypts) {
  if (!DB_ENCRYPTED) GTEST_SKIP() << "a build without encryption";
  TempDir plain_dir;
  const std::string plain = plain_dir.file("plain.db");
  {
    Conn c = db_connect(old_file());
    c.exec_script("ATTACH DATABASE '" + plain + "' AS p KEY ''; SELECT sqlcipher_export('p'); DETACH DATABASE p");
  }
  const uint64_t size = fs::file_size(plain);
  SmallFs disk(size * 3 + (200ull << 20));
  ZP_NEED_SMALL_FS(disk);
  const std::string path = disk.file("zelmoplus.db"), half = path + ".enc_tmp";
  fs::copy_file(plain, path);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DataStore store(path);
    ::_exit(0);
  }
  std::error_code ec;
  const bool cut = wait_until([&] { return fs::file_size(half, ec) >= size / 2 && !ec; }, std::chrono::seconds(60));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(cut) << "the copy was not seen under way";
  ASSERT_TRUE(db_is_plain(path));
  const uint64_t left = fs::file_size(half);
  ASSERT_GT(left, 0u);
  // Room for a whole copy beside the reserve only without the half one.
  disk.leave(size + size / 32 + UPGRADE_RESERVE - left / 2);
  {
    DataStore store(path);
    EXPECT_FALSE(db_is_plain(path));
    EXPECT_FALSE(fs::exists(half));
    EXPECT_EQ(figures(store), reference());
  }
  disk.free_space();
  DataStore again(path);
  EXPECT_EQ(again.upgrade_warning(), "");
  EXPECT_EQ(left_on(path), FULLY);
}

// The disk fails while a key is built after the fill: the till starts with
// the failure's words for the admin, reads the same figures without that
// key, and builds it at the next start.
TEST_F(UpgradeTest, AnIoErrorInAKeysBuildLeavesItForTheNextStart) {
  TempDir dir;
  const std::string path = dir.file("zelmoplus.db");
  fs::copy_file(old_file(), path);
  { DataStore first(path); }
  {
    Conn c = db_connect(path);
    c.exec_script(
        "DROP INDEX sale_items_at; DROP INDEX sale_items_unit_at; CREATE INDEX sale_items_unit ON sale_items(unit_code)");
  }
  fault_vfs::install();
  fault_vfs::arm({"zelmoplus.db", fault_vfs::WRITE, 1, fault_vfs::Error::io, false});
  {
    DataStore store(path);
    fault_vfs::disarm();
    EXPECT_EQ(left_on(path), "untimed 0, keys sale_items_unit");
    EXPECT_EQ(store.upgrade_warning(),
              "Baza yeni versiyaya tam keçirilmədi: Disk xətası: yazmaq olmadı. Satış və "
              "hesabatlar düzgündür, bəzi hesabatlar yavaş ola bilər; proqram növbəti başlanğıcda yenidən cəhd edəcək.");
    EXPECT_EQ(figures(store), reference());
  }
  DataStore again(path);
  EXPECT_EQ(again.upgrade_warning(), "");
  EXPECT_EQ(left_on(path), FULLY);
}

// Killed after the fill's first piece: that piece stays, the next start
// goes on from it and finishes, with every figure right.
TEST_F(UpgradeTest, KilledDuringTheFillTheNextStartGoesOnFromWhereItStopped) {
  TempDir dir;
  const std::string path = dir.file("zelmoplus.db");
  fs::copy_file(old_file(), path);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("ZP_FAULT_POINT", "line_times_piece", 1);
    DataStore store(path);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  {
    Conn c = db_connect(path);
    EXPECT_EQ(c.scalar("SELECT value FROM meta WHERE key = 'line_times_at'"), "50000");
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sale_items WHERE created_at IS NULL"), 40000);
    EXPECT_EQ(c.scalar("SELECT MAX(id) FROM sale_items WHERE created_at IS NOT NULL"), 50000);
  }
  DataStore store(path);
  EXPECT_EQ(store.upgrade_warning(), "");
  EXPECT_EQ(left_on(path), FULLY);
  EXPECT_EQ(figures(store), reference());
  Conn c = db_connect(path);
  EXPECT_FALSE(c.one("SELECT 1 FROM meta WHERE key = 'line_times_at'"));
}

// Through the real server on such a disk: the till sells, and the state
// answer gives the warning to an admin and to nobody else.
class UpgradeTill : public IoFaultTill {
 protected:
  std::unique_ptr<SmallFs> disk;
  void SetUp() override {
    TempDir shop("zp-upgrade-till");
    build_shop(shop.file("old.db"));
    make_previous_version(shop.file("old.db"));
    disk = std::make_unique<SmallFs>(fs::file_size(shop.file("old.db")) + (100ull << 20));
    if (!disk->mounted()) GTEST_SKIP() << disk->why();
    data = disk->path().string();
    fs::copy_file(shop.file("old.db"), disk->file("zelmoplus.db"));
    disk->leave(40ull << 20);
    IoFaultTill::SetUp();
  }
};

TEST_F(UpgradeTill, SellsAndTellsTheAdminWhatIsLeft) {
  start();
  const Rec state = call("state");
  ASSERT_EQ(state["ok"], true) << state.dump();
  EXPECT_EQ(state["data"]["db_warning"], store->upgrade_warning());
  EXPECT_EQ(store->upgrade_warning().rfind("Baza yeni versiyaya tam keçirilmədi: diskdə yer çatmır", 0), 0u);
  const Rec login = call("login", {{"pin", ZP_FIRST_KASSIR_PIN}}, "");
  const std::string kassir = login["data"]["token"].get<std::string>();
  EXPECT_FALSE(call("state", Rec::object(), kassir)["data"].contains("db_warning"));
  const Rec sold =
      call("sell", {{"cart", {{"lines", {{{"unit_code", "U001"}, {"qty", 1}}}}}}, {"pay", {{"cash", 5}}}}, kassir);
  EXPECT_EQ(sold["ok"], true) << sold.dump();
}

}  // namespace
}  // namespace zp::testing
