// Settings, the action log and users with hashed PINs, on real database files.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/pyvalue.h"
#include "store/meta_snapshot.h"
#include "store/zp_store.h"
#include "store/zp_store_schema.h"
#include "tests/testutil.h"

using zp::Rec;
using zp::testing::run;
using zp::testing::sh_quote;
using zp::testing::TempDir;

namespace {

struct Store {
  TempDir dir{"zpmeta"};
  zp::DataStore s{dir.file("zelmoplus.db")};
};

// The stored pin column of every user, by id.
std::vector<Rec> stored_pins(zp::DataStore& s) {
  zp::Conn c = s.db();
  std::vector<Rec> out;
  for (auto& r : c.query("SELECT pin FROM users ORDER BY id")) out.push_back(r["pin"]);
  return out;
}

// Recomputes a stored PIN hash with Python's hashlib, an independent judge.
bool python_verifies(const std::string& pin, const std::string& stored) {
  std::string script =
      "import hashlib,sys\n"
      "s,it,salt,h=sys.argv[2].split('$')\n"
      "ok=s=='pbkdf2_sha256' and hashlib.pbkdf2_hmac('sha256',sys.argv[1].encode(),bytes.fromhex(salt),int(it)).hex()==h\n"
      "print('yes' if ok else 'no')\n";
  int st = 0;
  std::string out = run("/usr/bin/python3 -c " + sh_quote(script) + " " + sh_quote(pin) + " " + sh_quote(stored), &st);
  return st == 0 && out == "yes\n";
}

}  // namespace

TEST(StoreMeta, GetMetaGivesStoredTextOrTheDefaultUnchanged) {
  Store t;
  zp::Conn c = t.s.db();
  c.exec_script("INSERT INTO meta VALUES ('empty', ''), ('nul', NULL), ('txt', ' a b ')");
  EXPECT_EQ(t.s.get_meta("missing"), "");
  EXPECT_EQ(t.s.get_meta("missing", 5), 5);
  EXPECT_EQ(t.s.get_meta("missing", nullptr), nullptr);
  EXPECT_EQ(t.s.get_meta("empty", "d"), "");
  EXPECT_EQ(t.s.get_meta("nul", "d"), "d");
  EXPECT_EQ(t.s.get_meta("txt"), " a b ");
  EXPECT_EQ(t.s.meta("receipt_cols"), "48");
  EXPECT_EQ(t.s.meta("missing", "x"), "x");
  // Nothing is cached: SQL of another subsystem shows at the next read.
  c.execute("UPDATE meta SET value = 'light' WHERE key = 'theme'");
  EXPECT_EQ(t.s.get_meta("theme"), "light");
}

TEST(StoreMeta, SetMetaStoresTheValuesText) {
  Store t;
  const std::vector<std::pair<Rec, std::string>> cases = {
      {nullptr, ""},    {"abc", "abc"}, {"", ""},         {48, "48"},
      {-3, "-3"},       {2.5, "2.5"},   {48.0, "48.0"},   {0.1 + 0.2, "0.30000000000000004"},
      {true, "True"},   {false, "False"}, {"ə ç", "ə ç"},
  };
  for (const auto& [value, text] : cases) {
    t.s.set_meta("k", value);
    EXPECT_EQ(t.s.get_meta("k", "default"), text) << value.dump();
  }
  zp::Conn c = t.s.db();
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM meta WHERE key = 'k'"), 1);
  EXPECT_EQ(c.scalar("SELECT typeof(value) FROM meta WHERE key = 'k'"), "text");
}

TEST(StoreMeta, AllMetaMapsEveryRow) {
  Store t;
  Rec all = t.s.all_meta();
  EXPECT_EQ(all.size(), zp::DEFAULT_META().size());
  EXPECT_EQ(all["receipt_footer"], "Alış-verişə görə təşəkkür edirik!");
  t.s.db().exec_script("DELETE FROM meta");
  EXPECT_EQ(t.s.all_meta(), Rec::object());
  t.s.set_meta("a", 1);
  EXPECT_EQ(t.s.all_meta(), Rec::parse(R"({"a": "1"})"));
}

// The role is the setting compared exactly: any other text is a lone till.
TEST(StoreMeta, RoleReadsTheSettingExactly) {
  Store st;
  EXPECT_EQ(zp::role(st.s), zp::NodeRole::lone);
  const std::pair<const char*, zp::NodeRole> cases[] = {
      {"main", zp::NodeRole::main}, {"vuvov", zp::NodeRole::vuvov}, {"Main", zp::NodeRole::lone},
      {"vuvov ", zp::NodeRole::lone}, {"", zp::NodeRole::lone}};
  for (const auto& [text, want] : cases) {
    st.s.set_meta("node_role", text);
    EXPECT_EQ(zp::role(st.s), want) << text;
  }
}

// A name the statement does not know fails the build (States.AMisspeltNameFailsTheBuild).
TEST(StoreMeta, StateNamesInStatementsBecomeTheirValues) {
  const std::string want = "UPDATE t SET syn = 2 WHERE syn NOT IN (0, 1, 3, 5) AND account IN ('vuvov', 'seyf')";
  EXPECT_EQ(zp::with_syn("UPDATE t SET syn = {history} WHERE syn NOT IN ({pending}, {accepted}, {received}, "
                         "{centre_debt}) AND account IN ({drawer}, {safe})"),
            want);
  EXPECT_EQ(zp::state_sql<"UPDATE t SET syn = {history} WHERE syn NOT IN ({pending}, {accepted}, {received}, "
                          "{centre_debt}) AND account IN ({drawer}, {safe})">,
            want);
  EXPECT_EQ(zp::with_syn("{pending}"), "0");
  EXPECT_EQ(zp::with_syn("no names"), "no names");
}

TEST(StoreMeta, LogKeepsWholeTextsInOrderWithLocalTime) {
  Store t;
  std::string long_text(5000, 'x');
  t.s.log("Admin", "Giriş");
  t.s.log("xəta", long_text);
  zp::Conn c = t.s.db();
  auto rows = c.query("SELECT at, who, what FROM log ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["who"], "Admin");
  EXPECT_EQ(rows[0]["what"], "Giriş");
  EXPECT_EQ(rows[1]["what"], long_text);
  // Local time to the second: 2024-05-01T14:03:09.
  std::string at = rows[0]["at"];
  std::string shape = at;
  for (char& ch : shape) ch = (ch >= '0' && ch <= '9') ? 'd' : ch;
  EXPECT_EQ(shape, "dddd-dd-ddTdd:dd:dd") << at;
}

TEST(StoreUsers, FirstUsersHaveSaltedHashesAndLogInByPin) {
  Store t;
  auto pins = stored_pins(t.s);
  ASSERT_EQ(pins.size(), 2u);
  for (const Rec& p : pins) EXPECT_TRUE(zp::DataStore::is_pin_hash(p)) << p;
  EXPECT_TRUE(python_verifies("7359", pins[0]));
  EXPECT_TRUE(python_verifies("9517", pins[1]));
  EXPECT_FALSE(python_verifies("9517", pins[0]));

  Rec admin = Rec::parse(R"({"id": 1, "name": "Admin", "role": "admin"})");
  EXPECT_EQ(t.s.user_by_pin("7359"), admin);
  EXPECT_EQ(t.s.user_by_pin(7359), admin);  // a number finds the same user
  EXPECT_EQ(t.s.user_by_pin("9517").value()["name"], "Kassir");
  for (Rec miss : {Rec(" 7359"), Rec("7359 "), Rec(""), Rec("0000"), Rec(nullptr), Rec(pins[0])})
    EXPECT_FALSE(t.s.user_by_pin(miss)) << miss;
  // Neither the list nor the login record carries the PIN or its hash.
  EXPECT_EQ(t.s.users(), (std::vector<Rec>{admin, Rec::parse(R"({"id": 2, "name": "Kassir", "role": "kassir"})")}));
}

TEST(StoreUsers, SaveUserKeepsPinsUniqueAgainstTheHashes) {
  Store t;
  const std::string taken = "Bu PIN başqa istifadəçidədir";
  auto expect_refused = [&](const Rec& uid, const std::string& pin, const std::string& want) {
    auto before = stored_pins(t.s);
    auto users_before = t.s.users();
    try {
      t.s.save_user(uid, "X", pin, "operator");
      ADD_FAILURE() << "accepted " << uid << " " << pin;
    } catch (const zp::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), want);
    }
    EXPECT_EQ(stored_pins(t.s), before);
    EXPECT_EQ(t.s.users(), users_before);
  };

  // New users: missing, 0 and "" all insert, also under a name that exists.
  t.s.save_user(nullptr, "Kassir", "1111", "kassir");
  t.s.save_user(0, "Ayla", "2222", "operator");
  t.s.save_user("", "Rəşad", "3333", "admin");
  auto list = t.s.users();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[2], Rec::parse(R"({"id": 3, "name": "Kassir", "role": "kassir"})"));
  EXPECT_EQ(list[4], Rec::parse(R"({"id": 5, "name": "Rəşad", "role": "admin"})"));
  EXPECT_EQ(t.s.user_by_pin("2222").value()["id"], 4);

  expect_refused(nullptr, "7359", taken);  // new user with Admin's PIN
  expect_refused(0, "2222", taken);
  expect_refused(4, "3333", taken);        // existing user taking another's PIN
  expect_refused("4", "7359", taken);
  expect_refused(99, "8888", "İstifadəçi tapılmadı");  // no such id: an error, not a silent success

  // Keeping one's own PIN is fine; the hash is salted afresh.
  auto old_hash = stored_pins(t.s)[3];
  t.s.save_user(4, "Ayla M.", "2222", "kassir");
  EXPECT_EQ(t.s.user_by_pin("2222"), Rec::parse(R"({"id": 4, "name": "Ayla M.", "role": "kassir"})"));
  EXPECT_NE(stored_pins(t.s)[3], old_hash);
  t.s.save_user("4", "Ayla", "4444", "kassir");
  EXPECT_FALSE(t.s.user_by_pin("2222"));
  EXPECT_EQ(t.s.user_by_pin("4444").value()["name"], "Ayla");
  for (const Rec& p : stored_pins(t.s)) EXPECT_TRUE(zp::DataStore::is_pin_hash(p));
}

TEST(StoreUsers, OlderFileWithClearPinsIsHashedAtStart) {
  TempDir d;
  std::string path = d.file("zelmoplus.db");
  // An earlier version's plain file, made by the sqlite3 tool.
  int st = 0;
  run("sqlite3 " + sh_quote(path) +
          " \"CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, pin TEXT, role TEXT DEFAULT 'kassir');"
          " INSERT INTO users (name, pin, role) VALUES ('Boss', '1111', 'admin'), ('Nərmin', '0042', 'kassir'),"
          " ('Num', 5555, 'operator'), ('Nopin', NULL, 'kassir');\" 2>&1",
      &st);
  ASSERT_EQ(st, 0);
  zp::DataStore s(path);
  auto pins = stored_pins(s);
  ASSERT_EQ(pins.size(), 4u);
  EXPECT_TRUE(python_verifies("1111", pins[0]));
  EXPECT_TRUE(python_verifies("0042", pins[1]));
  EXPECT_TRUE(python_verifies("5555", pins[2]));
  EXPECT_EQ(pins[3], nullptr);
  EXPECT_EQ(s.user_by_pin("0042").value()["name"], "Nərmin");
  EXPECT_EQ(s.user_by_pin(5555).value()["name"], "Num");
  EXPECT_FALSE(s.user_by_pin("42"));

  // A second start leaves the hashes as they are.
  zp::DataStore again(path);
  EXPECT_EQ(stored_pins(again), pins);
}

TEST(StoreUsers, LoginFindsTheOneUserAmongTen) {
  Store t;
  for (int i = 0; i < 8; ++i) t.s.save_user(nullptr, "U" + std::to_string(i), std::to_string(4000 + i), "kassir");
  EXPECT_FALSE(t.s.user_by_pin("9999"));  // every hash checked, none matches
  EXPECT_EQ(t.s.user_by_pin("4007").value()["name"], "U7");
}

// A snapshot serves its keys as they were when it was taken, sees this
// thread's own set_meta, leaves other keys and other threads to the file,
// and is gone with its scope.
TEST(MetaSnapshot, ServesItsKeysFromOneReadUntilItGoes) {
  Store st;
  zp::DataStore& s = st.s;
  s.set_meta("a", "1");
  s.set_meta("b", "2");
  auto write_elsewhere = [&](const char* key, const char* value) {
    zp::Conn c = s.db();
    c.execute("UPDATE meta SET value = ? WHERE key = ?", {value, key});
  };
  {
    const zp::DataStore::MetaSnapshot snap(s, {"a", "b", "none"});
    write_elsewhere("a", "changed");
    write_elsewhere("printer", "P1");
    EXPECT_EQ(s.meta("a"), "1");
    EXPECT_EQ(s.meta("none", "dflt"), "dflt");
    EXPECT_EQ(s.meta("printer"), "P1");  // not in the snapshot: read from the file
    EXPECT_EQ(s.metas({"a", "b", "none"}), (Rec{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(s.metas({"a", "printer"}), (Rec{{"a", "changed"}, {"printer", "P1"}}));
    s.set_meta("b", 3);
    EXPECT_EQ(s.meta("b"), "3");
    std::string other;
    std::thread([&] { other = s.meta("a"); }).join();
    EXPECT_EQ(other, "changed");
  }
  EXPECT_EQ(s.meta("a"), "changed");
}
