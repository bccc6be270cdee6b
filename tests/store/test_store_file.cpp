// The database file: encryption, in-place encryption of plain files, schema
// creation and upgrades, defaults and first users.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <functional>

#include "store/db_file.h"
#include "store/upgrade.h"
#include "store/zp_store.h"
#include "tests/db_rows.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;
using zp::Rec;
using zp::testing::run;
using zp::testing::sqlcipher_keyed;
using zp::testing::sh_quote;
using zp::testing::TempDir;

namespace {

int64_t count(zp::Conn& c, const std::string& sql) { return c.scalar(sql).get<int64_t>(); }

}  // namespace

TEST(StoreFile, NewFileIsEncryptedAndOpensOnlyWithTheKey) {
  TempDir t;
  std::string path = t.file("sub/dir/zelmoplus.db");
  zp::DataStore s(path);
  EXPECT_FALSE(zp::db_is_plain(path));
  std::ifstream f(path, std::ios::binary);
  char head[16];
  f.read(head, 16);
  EXPECT_NE(std::string(head, 16), zp::_SQLITE_MAGIC);

  int st = 0;
  std::string out = sqlcipher_keyed(path, "SELECT value FROM meta WHERE key='onec_mode';", &st);
  EXPECT_NE(out.find("vexa"), std::string::npos) << out;
  out = run("sqlcipher " + sh_quote(path) + " 'SELECT count(*) FROM meta;' 2>&1", &st);
  EXPECT_NE(out.find("file is not a database"), std::string::npos) << out;
  out = run("sqlite3 " + sh_quote(path) + " 'SELECT count(*) FROM meta;' 2>&1", &st);
  EXPECT_NE(st, 0);

  // Rows read back by name and by position alike.
  zp::Conn a = s.db(), b = s.db();
  EXPECT_NE(a.raw(), b.raw());
  auto row = a.one("SELECT key, value FROM meta WHERE key = ?", {"theme"});
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["value"], zp::col(*row, 1));
}

TEST(StoreFile, IsPlainOnlyForSqliteHeader) {
  TempDir t;
  EXPECT_FALSE(zp::db_is_plain(t.file("missing")));
  EXPECT_FALSE(zp::db_is_plain(t.path().string()));
  std::ofstream(t.file("empty"));
  EXPECT_FALSE(zp::db_is_plain(t.file("empty")));
  std::ofstream(t.file("ten")) << "SQLite for";
  EXPECT_FALSE(zp::db_is_plain(t.file("ten")));
  run("sqlite3 " + sh_quote(t.file("plain.db")) + " 'CREATE TABLE a(x);'");
  EXPECT_TRUE(zp::db_is_plain(t.file("plain.db")));
  EXPECT_FALSE(zp::db_encrypt_file(t.file("missing")));
  EXPECT_FALSE(zp::db_encrypt_file(t.file("empty")));
  EXPECT_FALSE(zp::db_encrypt_file(t.path().string()));
}

TEST(StoreFile, PlainWalFileIsEncryptedInPlaceWithEverythingKept) {
  TempDir t("zp-o'brien");  // a single quote in the folder name
  std::string path = t.file("zelmoplus.db");
  // A plain file in WAL mode whose rows are still in the log:
  // the writer exits without closing, so the log is never checkpointed.
  std::ofstream(t.file("make.py")) << R"PY(
import os, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.execute("PRAGMA journal_mode=WAL")
c.execute("PRAGMA wal_autocheckpoint=0")
c.executescript("""
CREATE TABLE products (unit_code TEXT PRIMARY KEY, code TEXT, name TEXT NOT NULL, barcode TEXT,
  price REAL DEFAULT 0, weighted INTEGER DEFAULT 0, unit_name TEXT, coef REAL DEFAULT 1,
  group_code TEXT, no_discount INTEGER DEFAULT 0, active INTEGER DEFAULT 1, updated_at TEXT);
CREATE INDEX legacy_ix ON products(name);
INSERT INTO products (unit_code, name) VALUES ('u1', 'Çay'), ('u2', 'Su');
CREATE TABLE old_stuff (a);
INSERT INTO old_stuff VALUES (42);
""")
c.commit()
os._exit(0)
)PY";
  int st = 0;
  run("/usr/bin/python3 " + sh_quote(t.file("make.py")) + " " + sh_quote(path), &st);
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(fs::exists(path + "-wal"));
  ASSERT_GT(fs::file_size(path + "-wal"), 0u);
  // Leftovers of an interrupted attempt.
  std::ofstream(path + ".enc_tmp") << "garbage";
  std::ofstream(path + ".enc_tmp-journal") << "garbage";

  zp::DataStore s(path);
  EXPECT_FALSE(zp::db_is_plain(path));
  for (const char* side : {"-wal", "-shm", "-journal", ".enc_tmp", ".enc_tmp-journal"})
    EXPECT_FALSE(fs::exists(path + side)) << side;
  zp::Conn c = s.db();
  EXPECT_EQ(count(c, "SELECT count(*) FROM products"), 2);
  EXPECT_EQ(c.scalar("SELECT name FROM products WHERE unit_code='u1'"), "Çay");
  EXPECT_EQ(count(c, "SELECT a FROM old_stuff"), 42);
  EXPECT_EQ(count(c, "SELECT count(*) FROM sqlite_master WHERE name='legacy_ix'"), 1);
  // The old table got its upgrade columns.
  EXPECT_EQ(c.scalar("SELECT source FROM products WHERE unit_code='u2'"), "1c");
  EXPECT_EQ(c.scalar("PRAGMA journal_mode"), "delete");
}

TEST(StoreFile, NewSchemaHasEveryTableDefaultAndFirstUser) {
  TempDir t;
  zp::DataStore s(t.file("z.db"));
  zp::Conn c = s.db();
  // The program's 22 tables, the register's due marks and the search's
  // change log, kept by three triggers; one more moves a record's lines
  // with its time.
  EXPECT_EQ(count(c, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"), 24);
  EXPECT_EQ(count(c, "SELECT count(*) FROM sqlite_master WHERE type='trigger' AND tbl_name = 'products'"), 3);
  EXPECT_EQ(count(c, "SELECT count(*) FROM sqlite_master WHERE type='trigger'"), 4);
  EXPECT_EQ(count(c, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"), 29);
  EXPECT_EQ(count(c, "SELECT count(*) FROM meta"), 33);
  EXPECT_EQ(c.scalar("SELECT value FROM meta WHERE key='receipt_footer'"), "Alış-verişə görə təşəkkür edirik!");
  auto users = c.query("SELECT id, name, role FROM users ORDER BY id");
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0], Rec::parse(R"({"id": 1, "name": "Admin", "role": "admin"})"));
  EXPECT_EQ(users[1], Rec::parse(R"({"id": 2, "name": "Kassir", "role": "kassir"})"));
  // Upgrade columns follow the script's columns, in the upgrade order.
  auto cols = c.query("PRAGMA table_info(customers)");
  std::vector<std::string> names;
  for (auto& r : cols) names.push_back(r["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"code", "name", "card", "discount", "group_code", "fold", "phone",
                                             "note", "source", "wholesale", "syn"}));
  EXPECT_EQ(s.node_base, 0);
}

TEST(StoreFile, SecondStartChangesNothingAndOldFilesAreUpgraded) {
  TempDir t;
  std::string path = t.file("z.db");
  // An older file: fewer columns, rows that must take the defaults.
  {
    zp::Conn c = zp::db_connect(path);
    c.exec_script(
        "CREATE TABLE customers (code TEXT PRIMARY KEY, name TEXT, card TEXT, discount REAL DEFAULT 0, group_code TEXT);"
        "INSERT INTO customers (code, name) VALUES ('c1', 'Əli');"
        "CREATE TABLE sales (id TEXT PRIMARY KEY, no INTEGER, kind TEXT DEFAULT 'sale', parent_id TEXT, created_at TEXT,"
        " shift_id INTEGER, cashier TEXT, customer_code TEXT, subtotal REAL, discount REAL, total REAL,"
        " cash REAL DEFAULT 0, card REAL DEFAULT 0, paid REAL DEFAULT 0, change REAL DEFAULT 0,"
        " disc_pct REAL DEFAULT 0, fiscal_id TEXT, exported INTEGER DEFAULT 0);"
        "INSERT INTO sales (id, no) VALUES ('s1', 1);"
        "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
        "INSERT INTO meta VALUES ('theme', 'light'), ('custom', 'x');"
        "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, pin TEXT, role TEXT DEFAULT 'kassir');"
        "INSERT INTO users (name, pin, role) VALUES ('Boss', '1111', 'admin');");
  }
  zp::DataStore s(path);
  {
    zp::Conn c = s.db();
    EXPECT_EQ(c.scalar("SELECT syn FROM customers"), 1);
    EXPECT_EQ(c.scalar("SELECT source FROM customers"), "1c");
    EXPECT_EQ(c.scalar("SELECT syn FROM sales"), 0);
    EXPECT_EQ(c.scalar("SELECT debt FROM sales"), 0.0);
    EXPECT_EQ(c.scalar("SELECT value FROM meta WHERE key='theme'"), "light");
    EXPECT_EQ(c.scalar("SELECT value FROM meta WHERE key='custom'"), "x");
    EXPECT_EQ(count(c, "SELECT count(*) FROM users"), 1);
    EXPECT_EQ(count(c, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name = 'mb_seen'"), 1);
    EXPECT_EQ(count(c, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name = 'fiscal_due'"), 1);
    c.exec_script("DELETE FROM meta WHERE key='drawer'; DELETE FROM users;");
  }
  std::string schema_before;
  {
    zp::Conn c = s.db();
    for (auto& r : c.query("SELECT sql FROM sqlite_master ORDER BY name")) schema_before += r["sql"].dump();
  }
  zp::DataStore again(path);
  zp::Conn c = again.db();
  std::string schema_after;
  for (auto& r : c.query("SELECT sql FROM sqlite_master ORDER BY name")) schema_after += r["sql"].dump();
  EXPECT_EQ(schema_before, schema_after);
  EXPECT_EQ(c.scalar("SELECT value FROM meta WHERE key='drawer'"), "1");
  // Emptied users table gets the first users again, with fresh ids.
  auto ids = c.query("SELECT id, name FROM users ORDER BY id");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0]["id"], 2);
  EXPECT_EQ(ids[1]["name"], "Kassir");
}

TEST(StoreFile, ALockedDatabaseIsWaitedForUpToTheTimeoutThenRefused) {
  TempDir t;
  zp::DataStore s(t.file("z.db"));
  zp::Conn holder = s.db();
  holder.exec_script("BEGIN EXCLUSIVE");
  zp::Conn other = zp::db_connect(s.path, 0.3);
  auto t0 = std::chrono::steady_clock::now();
  try {
    other.execute("INSERT INTO log (at, who, what) VALUES ('x', 'y', 'z')");
    FAIL() << "wrote through an exclusive lock";
  } catch (const zp::DbError& e) {
    EXPECT_STREQ(e.what(), "database is locked");
    EXPECT_EQ(zp::disk_failure_text(e), "Bazanı başqa proqram tutub. O proqramı bağlayıb yenidən cəhd edin");
  }
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(waited, 0.3);
  EXPECT_LT(waited, 2.0);
  // Released in time, the waiting writer goes through.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder.rollback();
  });
  zp::Conn patient = zp::db_connect(s.path, 5);
  patient.execute("INSERT INTO log (at, who, what) VALUES ('x', 'y', 'z')");
  release.join();
  EXPECT_EQ(patient.scalar("SELECT count(*) FROM log WHERE who = 'y'"), 1);
}

// However a write begins on one of the program's connections, it writes at
// synchronous EXTRA (3): through the wrapper, or straight on the handle.
// What the cashier reads of a database failure: a read the disk failed is
// the disk's error, however SQLite gave it (an EIO of a read comes back as a
// damaged file); a file that really is damaged keeps SQLite's own words.
TEST(StoreFile, TheDisksFailuresAreToldAsTheDisks) {
  const std::string reading = "Disk xətası: oxumaq olmadı", writing = "Disk xətası: yazmaq olmadı";
  const std::string malformed = "database disk image is malformed";
  struct Case {
    zp::DbError e;
    std::string said;
  } cases[] = {
      {{SQLITE_IOERR, "disk I/O error", SQLITE_IOERR_READ}, reading},
      {{SQLITE_IOERR, "disk I/O error", SQLITE_IOERR_SHORT_READ}, reading},
      {{SQLITE_IOERR_READ, "read of the database file"}, reading},
      {{SQLITE_CORRUPT, malformed, SQLITE_CORRUPT, EIO}, reading},
      {{SQLITE_IOERR, "disk I/O error", SQLITE_IOERR_WRITE}, writing},
      {{SQLITE_IOERR, "disk I/O error", SQLITE_IOERR_FSYNC, EIO}, writing},
      {{SQLITE_FULL, "database or disk is full"}, "Diskdə boş yer qalmayıb"},
      {{SQLITE_LOCKED, "database table is locked"}, "Bazanı başqa proqram tutub. O proqramı bağlayıb yenidən cəhd edin"},
      {{SQLITE_CORRUPT, malformed, SQLITE_CORRUPT}, malformed},
      {{SQLITE_CORRUPT, malformed, SQLITE_CORRUPT, ENOSPC}, malformed},
  };
  for (const Case& c : cases) EXPECT_EQ(zp::disk_failure_text(c.e), c.said) << c.e.what() << " " << c.e.ext;

  // A real damaged page: SQLite's words, with no system error behind them.
  TempDir t;
  const std::string path = t.file("bad.db");
  {
    zp::Conn c = zp::Conn::open(path, 0);
    c.exec_script("PRAGMA page_size = 1024; CREATE TABLE x (v TEXT); INSERT INTO x SELECT hex(randomblob(200)) FROM "
                  "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) SELECT i FROM n);");
  }
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1024 * 2);
    const std::string junk(1024, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  zp::Conn c = zp::Conn::open(path, 0);
  try {
    c.query("SELECT COUNT(*), SUM(length(v)) FROM x");
    FAIL() << "read a damaged page";
  } catch (const zp::DbError& e) {
    EXPECT_EQ(e.code & 0xff, SQLITE_CORRUPT) << e.what();
    EXPECT_EQ(zp::disk_failure_text(e), malformed);
  }
}

TEST(StoreFile, EveryWayOfBeginningAWriteTakesTheWriteSettings) {
  TempDir t;
  zp::DataStore s(t.file("z.db"));
  auto level = [](sqlite3* h) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "PRAGMA synchronous", -1, &st, nullptr);
    sqlite3_step(st);
    const int v = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return v;
  };
  const std::function<void(zp::Conn&)> ways[] = {
      [](zp::Conn& c) { c.begin_immediate(); },
      [](zp::Conn& c) { c.exec_script("BEGIN; INSERT INTO log (who) VALUES ('x')"); },
      [](zp::Conn& c) { c.execute("INSERT INTO log (who) VALUES ('x')"); },
      [](zp::Conn& c) { ASSERT_EQ(sqlite3_exec(c.raw(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK); },
  };
  for (size_t i = 0; i < std::size(ways); ++i) {
    zp::Conn c = zp::db_connect(s.path);
    ways[i](c);
    EXPECT_EQ(level(c.raw()), 3) << i;
  }
}

// Opening one more connection, or a look at the file, keeps the locks the
// others hold: another program still finds the write open and waits.
TEST(StoreFile, ANewConnectionKeepsTheLocksOfTheOpenWrite) {
  TempDir t;
  const std::string path = t.file("zelmoplus.db");
  zp::DataStore s(path);
  zp::Conn w = s.db();
  w.begin_immediate();
  w.execute("INSERT INTO meta (key, value) VALUES ('x', '1')");
  zp::Conn other = zp::db_connect(path);
  zp::Conn look = zp::db_inspect(path);
  const std::string out = sqlcipher_keyed(path, ".bail on\n.timeout 0\nBEGIN IMMEDIATE;\nSELECT 'took the lock';");
  EXPECT_EQ(out.find("took the lock"), std::string::npos) << out;
  EXPECT_NE(out.find("database is locked"), std::string::npos) << out;
  w.rollback();
}

namespace {

// A step of more than a second says what it does, how far, and that it is
// done; a short one says nothing.
TEST(StepWatch, ALongStepSaysHowFarAndWhenItIsDone) {
  zp::testing::TempDir dir;
  zp::Conn c = zp::Conn::open(dir.file("w.db"), 1000);
  std::vector<std::string> said;
  auto run = [&](int64_t rows) {
    int64_t calls = 0;
    zp::StepWatch w(c, dir.path().string(), "sınaq", [&](const std::string& s) { said.push_back(s); },
                    [&] { return std::to_string(++calls) + ". dəfə"; });
    c.scalar("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) SELECT count(*) FROM n",
             {rows});
    w.done();
  };
  run(1000);
  EXPECT_TRUE(said.empty());
  run(20000000);
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said.front(), "Baza yenilənir: sınaq — 1. dəfə");
  EXPECT_EQ(said.back().rfind("Baza yenilənir: sınaq — hazırdır (", 0), 0u) << said.back();
}

// An index is built by one statement, whose own count of steps moves only
// when it returns: the share said while it runs is counted as it runs.
TEST(Upgrade, AnIndexBuildSaysHowFarWhileItRuns) {
  zp::testing::TempDir dir;
  const std::string path = dir.file("u.db");
  zp::Conn c = zp::Conn::open(path, 1000);
  c.exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                "SELECT i + 1 FROM n WHERE i < 3000000) INSERT INTO t SELECT i, hex(randomblob(12)) FROM n");
  std::vector<std::string> said;
  {
    zp::Upgrade up(c, path, [&](const std::string& s) { said.push_back(s); });
    ASSERT_TRUE(up.index("CREATE INDEX IF NOT EXISTS t_a ON t(a)"));
  }
  if (said.size() < 2) GTEST_SKIP() << "the build took under a second";
  for (size_t i = 0; i + 1 < said.size(); ++i) {
    EXPECT_EQ(said[i].rfind("Baza yenilənir: t_a indeksi qurulur — ", 0), 0u) << said[i];
    EXPECT_EQ(said[i].find(" — 0%"), std::string::npos) << said[i];
  }
  EXPECT_EQ(said.back().rfind("Baza yenilənir: t_a indeksi qurulur — hazırdır (", 0), 0u) << said.back();
}

}  // namespace
