// The product search answers from memory; these tests hold it to the
// database's own statement, also after writes of every kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/text.h"
#include "store/sql_like.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"
#include "tests/db_rows.h"
#include "tests/testutil.h"

using zp::Rec;

namespace {

// The search statement itself, run by the database.
std::vector<Rec> sql_search(zp::DataStore& s, const std::string& query, int64_t limit) {
  std::string folded = zp::replace_all(zp::fold(std::string_view(query)), "%", "");
  std::vector<std::string> words;
  for (auto& w : zp::split(folded, ' '))
    if (!w.empty() && words.size() < 5) words.push_back(w);
  std::string cond;
  zp::Params p;
  for (auto& w : words) {
    cond += cond.empty() ? "fold LIKE ?" : " AND fold LIKE ?";
    p.push_back("%" + w + "%");
  }
  if (cond.empty()) cond = "1=1";
  p.insert(p.end(), {"%" + query + "%", query, folded + "%", "% " + folded + "%", limit});
  zp::Conn c = s.db();
  return c.query("SELECT * FROM products WHERE active = 1 AND ((" + cond +
                     ") OR barcode LIKE ? OR code = ?) ORDER BY CASE WHEN fold LIKE ? THEN 0 "
                     "WHEN fold LIKE ? THEN 1 ELSE 2 END, name, rowid LIMIT ?",
                 p);
}

void expect_same(zp::DataStore& s, const std::string& q, int64_t limit = 40) {
  EXPECT_EQ(Rec(s.search(Rec(q), limit)), Rec(sql_search(s, q, limit))) << "query: " << q;
}

}  // namespace

TEST(SqlLike, AgreesWithTheDatabase) {
  zp::testing::TempDir t;
  zp::Conn c = zp::Conn::open(t.file("like.db"), 1000);
  const char* texts[] = {"çay lipton", "Çay", "ÇAY", "abc_d", "a%b", "", "ab", "aXb", "xyz ab", "ǅ", "şəkər 1kq"};
  const char* pats[] = {"%ab%", "a_b", "%_", "_", "%", "ç%", "Ç%", "%AY%", "a\\%b", "%a%b%", "a%", "%b",
                        "__", "% ab%", "%ə%", "ş_k%", "%1KQ", "a%%%b", "%_%_%", "ǅ"};
  for (const char* tx : texts)
    for (const char* pt : pats) {
      bool db = c.scalar("SELECT ? LIKE ?", {tx, pt}).get<int64_t>() == 1;
      EXPECT_EQ(zp::sql_like(pt, tx), db) << tx << " LIKE " << pt;
      EXPECT_EQ(zp::LikePattern(pt).match(tx), db) << tx << " LIKE " << pt;
    }
}

TEST(ProductSearch, AnswersAsTheStatementDoesThroughEveryKindOfWrite) {
  zp::testing::TempDir t;
  zp::DataStore s(t.file("z.db"));
  const char* names[] = {"Çay Lipton", "Çay Azerçay", "Şəkər tozu", "Su Sirab", "Süd İnək", "Ayran",
                         "Qəhvə Jacobs", "Çörək", "Lipton yaşıl çay", "Un Əla", "İsti su", "Kola"};
  std::mt19937 rng(7);
  {
    zp::Conn c = s.db();
    zp::Tx tx(c);
    for (int i = 0; i < 400; ++i) {
      std::string name = std::string(names[rng() % 12]) + " " + std::to_string(i % 37);
      c.execute("INSERT INTO products (unit_code, code, name, barcode, fold, active) VALUES (?,?,?,?,?,?)",
                {"u" + std::to_string(i), std::to_string(1000 + i), name, "476" + std::to_string(100000 + i * 7),
                 zp::fold(std::string_view(name)), (i % 9 == 0) ? 0 : 1});
    }
    tx.commit();
  }
  const char* queries[] = {"çay", "CAY", "su", "lipton cay", "1", "4761000", "1007", "a_", "%", "  Şəkər ",
                           "zzz", "i", "çay 2"};
  for (const char* q : queries) expect_same(s, q);
  expect_same(s, "a", -1);
  expect_same(s, "a", 0);

  // Writes after the index was loaded: through the store's connections.
  {
    zp::Conn c = s.db();
    c.execute("UPDATE products SET name = 'Çay Ahmad', fold = 'cay ahmad' WHERE unit_code = 'u5'");
    c.execute("UPDATE products SET active = 0 WHERE unit_code = 'u6'");
    c.execute("UPDATE products SET active = 1 WHERE unit_code = 'u9'");
    c.execute("DELETE FROM products WHERE unit_code = 'u10'");
    c.execute("INSERT INTO products (unit_code, code, name, fold) VALUES ('n1', '77', 'Çay yeni', 'cay yeni')");
    // REPLACE moves the row to a new rowid without telling about the old one.
    c.execute("INSERT OR REPLACE INTO products (unit_code, code, name, fold) VALUES ('u11', '78', 'Su', 'su')");
  }
  for (const char* q : queries) expect_same(s, q);
  {
    // A rolled-back change leaves the index as the database is.
    zp::Conn c = s.db();
    zp::Tx tx(c);
    c.execute("UPDATE products SET fold = 'zzz' WHERE unit_code = 'u12'");
  }
  expect_same(s, "zzz");
  {
    // A whole-table delete skips the row hooks.
    zp::Conn c = s.db();
    c.execute("DELETE FROM products");
    c.execute("INSERT INTO products (unit_code, code, name, fold) VALUES ('x', '1', 'Çay', 'cay')");
  }
  for (const char* q : queries) expect_same(s, q);
}

// Names of what a search finds, in order.
std::string found(zp::DataStore& s, const std::string& q) {
  std::string out;
  for (const Rec& r : s.search(Rec(q))) out += (out.empty() ? "" : "|") + r["name"].get<std::string>();
  return out;
}

TEST(ProductSearch, SeesEveryWriterOfTheFile) {
  zp::testing::TempDir t;
  const std::string path = t.file("z.db");
  zp::DataStore s(path);
  const auto add = [](zp::DataStore& st, const char* unit, const char* name) {
    st.replace_catalog({}, {Rec{{"unit_code", unit}, {"name", name}}}, std::nullopt, false);
  };
  add(s, "u1", "Zeytun yağı");
  EXPECT_EQ(found(s, "zeytun"), "Zeytun yağı");

  // A second store object on the same file.
  {
    zp::DataStore other(path);
    add(other, "u2", "Zeytun qara");
  }
  EXPECT_EQ(found(s, "zeytun"), "Zeytun qara|Zeytun yağı");

  // Another program: the sqlcipher tool adds one, renames one, deletes one.
  int st = -1;
  const std::string out = zp::testing::sqlcipher_keyed(
      path,
      "INSERT INTO products (unit_code, name, fold) VALUES ('u3', 'Zeytun yaşıl', 'zeytun yasil');\n"
      "UPDATE products SET name = 'Zeytun ağ', fold = 'zeytun ag' WHERE unit_code = 'u2';\n"
      "DELETE FROM products WHERE unit_code = 'u1';",
      &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_EQ(found(s, "zeytun"), "Zeytun ağ|Zeytun yaşıl");

  // A file put in place of ours, as a restore from outside does.
  const std::string copy = t.file("copy.db");
  std::filesystem::copy_file(path, copy);
  add(s, "u4", "Zeytun dolma");
  EXPECT_EQ(found(s, "zeytun"), "Zeytun ağ|Zeytun dolma|Zeytun yaşıl");
  std::filesystem::rename(copy, path);
  EXPECT_EQ(found(s, "zeytun"), "Zeytun ağ|Zeytun yaşıl");

  // A full catalogue load writes only what changed; what it leaves out goes.
  s.replace_catalog({}, {Rec{{"unit_code", "u3"}, {"name", "Zeytun yaşıl"}}}, std::nullopt, true);
  EXPECT_EQ(found(s, "zeytun"), "Zeytun yaşıl");
  zp::Conn c = s.db();
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM products WHERE active = 1"), 1);
}

TEST(ProductSearch, ALargeCatalogueScannedInSlicesAnswersTheSame) {
  zp::testing::TempDir t;
  zp::DataStore s(t.file("z.db"));
  const char* names[] = {"Çay", "Şəkər", "Su", "Süd", "Ayran", "Qəhvə", "Çörək", "Un"};
  {
    zp::Conn c = s.db();
    zp::Tx tx(c);
    for (int i = 0; i < 25000; ++i) {
      std::string name = std::string(names[i % 8]) + " " + std::to_string(i);
      c.execute("INSERT INTO products (unit_code, code, name, barcode, fold) VALUES (?,?,?,?,?)",
                {"u" + std::to_string(i), std::to_string(i), name, std::to_string(4760000000000LL + i),
                 zp::fold(std::string_view(name))});
    }
    tx.commit();
  }
  for (const char* q : {"cay 1", "su", "2499", "s", "qehve 77"}) expect_same(s, q, 60);
}

// A long run of digits (a scanned code) is answered from the entries that
// can hold it: each way of matching it, and a write after the first search.
TEST(ProductSearch, ALongDigitCodeFindsWhatTheStatementFinds) {
  zp::testing::TempDir t;
  zp::DataStore s(t.file("z.db"));
  const char* rows[][4] = {
      {"a", "1", "Çay 4761234567890 dənəli", "x"},     // in the name
      {"b", "2", "Su", "4761234567890"},               // the barcode itself
      {"c", "3", "Kola", "04761234567890"},            // a longer barcode holding it
      {"d", "4761234567890", "Un", "5"},                // the code
      {"e", "5", "Süd 476123456789", "476123456789"},  // one digit short everywhere
      {"f", "6", "Ayran 47612 34567890", "47612345"},
  };
  {
    zp::Conn c = s.db();
    for (auto& r : rows)
      c.execute("INSERT INTO products (unit_code, code, name, barcode, fold, active) VALUES (?,?,?,?,?,1)",
                {r[0], r[1], r[2], r[3], zp::fold(std::string_view(r[2]))});
  }
  for (const char* q : {"4761234567890", "476123456789", "123456", "1234567890 dene", "4761234567890_"})
    expect_same(s, q);
  EXPECT_EQ(s.search(Rec("4761234567890")).size(), 4u);
  {
    zp::Conn c = s.db();
    c.execute("UPDATE products SET barcode = '94761234567890' WHERE unit_code = 'e'");
    c.execute("UPDATE products SET name = 'Un', fold = 'un' WHERE unit_code = 'a'");
  }
  expect_same(s, "4761234567890");
  EXPECT_EQ(s.search(Rec("4761234567890")).size(), 4u);
}
