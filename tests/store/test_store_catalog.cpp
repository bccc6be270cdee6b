// Catalogue look-ups, product search with Azerbaijani folding, and the 1C
// catalogue load over existing data, on real database files.
#include <gtest/gtest.h>

#include "core/pyvalue.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"
#include "tests/testutil.h"

using zp::Rec;
using zp::testing::TempDir;

namespace {

struct Store {
  TempDir dir{"zpcat"};
  zp::DataStore s{dir.file("zelmoplus.db")};
  zp::Conn c = s.db();

  // A product row written as the back office would, fold included.
  void add(const std::string& unit, const std::string& name, Rec extra = Rec::object()) {
    Rec r = {{"unit_code", unit}, {"name", name}, {"fold", zp::fold(std::string_view(name))}, {"barcode", ""},
             {"code", ""},        {"group_code", ""}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    std::string cols, marks;
    zp::Params ps;
    for (auto& [k, v] : r.items()) {
      cols += (cols.empty() ? "" : ",") + k;
      marks += marks.empty() ? "?" : ",?";
      ps.push_back(v);
    }
    c.execute("INSERT INTO products (" + cols + ") VALUES (" + marks + ")", ps);
  }
};

std::vector<std::string> units(const std::vector<Rec>& rows) {
  std::vector<std::string> out;
  for (auto& r : rows) out.push_back(r["unit_code"]);
  return out;
}

std::string unit(const std::optional<Rec>& r) { return r ? r->at("unit_code").get<std::string>() : "-"; }

using V = std::vector<std::string>;

}  // namespace

TEST(StoreCatalog, SingleLookUps) {
  Store t;
  t.add("00457", "Un", {{"code", "C1"}, {"barcode", "4760001"}, {"active", 0}});
  t.add("A", "Alma", {{"barcode", "4760002"}, {"box_barcode", "BOX1"}, {"box_qty", 6}});
  t.add("B", "Banan", {{"barcode", "4760003"}, {"box_barcode", "BOX0"}, {"box_qty", 0}});
  t.add("C", "Cəviz", {{"box_barcode", "BOXN"}, {"box_qty", nullptr}});
  t.add("W", "Pendir", {{"code", "5"}, {"weighted", 1}});
  t.add("05", "Sabun", {{"weighted", 0}});
  t.add("Z", "Sıfır", {{"code", "0"}});
  t.add("457", "Düyü", {{"code", "0457"}});
  t.add("12", "On iki", {{"code", "12"}});
  t.c.exec_script(
      "INSERT INTO barcodes VALUES ('4760003', 'A'), ('EXTRA_OFF', '00457'), ('4760002', 'B');"
      "UPDATE products SET barcode = 'EXTRA_OFF' WHERE unit_code = 'C'");

  // product(): active or not; a whole number is its decimal text.
  EXPECT_EQ(unit(t.s.product("00457")), "00457");
  EXPECT_EQ(t.s.product("00457")->at("active"), 0);
  EXPECT_EQ(unit(t.s.product(457)), "457");
  EXPECT_FALSE(t.s.product("nope"));
  // Every column comes back, upgrade columns included.
  EXPECT_TRUE(t.s.product("A")->contains("supplier_id"));

  const std::vector<std::pair<std::string, std::string>> barcodes = {
      {"4760003", "A"},      // extra barcode of A beats main barcode of B
      {"4760002", "B"},      // and the other way round
      {"EXTRA_OFF", "C"},    // extra barcode of an inactive product falls through to the main one
      {"4760001", "-"},      // main barcode of an inactive product
      {" 4760002", "-"},     // not trimmed
  };
  for (auto& [code, want] : barcodes) EXPECT_EQ(unit(t.s.by_barcode(code)), want) << code;
  EXPECT_EQ(unit(t.s.by_box_barcode("BOX1")), "A");
  for (const char* b : {"BOX0", "BOXN", "4760002"}) EXPECT_FALSE(t.s.by_box_barcode(b)) << b;

  const std::vector<std::pair<Rec, std::string>> codes = {
      {"457", "457"}, {"0457", "457"}, {"00457", "457"}, {457, "457"},  // zeros ignored both sides; 00457 inactive
      {"5", "W"},     {"005", "W"},                                     // weighed PLU beats unit code 05
      {"", "-"},      {"0", "-"},         {"000", "-"},  {" 12", "-"},  {"12", "12"}, {"C1", "-"},
  };
  for (auto& [code, want] : codes) EXPECT_EQ(unit(t.s.by_code(code)), want) << code;
}

TEST(StoreCatalog, ListsGroupsAndCounts) {
  Store t;
  t.c.exec_script(
      "INSERT INTO groups VALUES ('g1', 'Içkilər', ''), ('g2', 'Çay', 'g1'), ('g3', 'Boş', ''), ('g4', 'Arxiv', '');");
  t.add("1", "Çay Lipton", {{"group_code", "g2"}});
  t.add("2", "Lipton çay", {{"group_code", "g2"}});
  t.add("3", "Ayran", {{"group_code", "g1"}});
  t.add("4", "Köhnə", {{"group_code", "g4"}, {"active", 0}});
  t.add("5", "Sabun", {{"group_code", ""}});
  t.add("6", "Duz", {{"group_code", "0"}});
  t.add("7", "Yağ", {{"group_code", "gone"}});
  t.add("8", "A b", {{"group_code", "g1"}});
  t.c.execute("INSERT INTO barcodes VALUES ('x', '1')");

  EXPECT_EQ(t.s.product_count(), 7);
  EXPECT_EQ(units(t.s.products_by_codes({"B1", "3", "X", "1", "3", "4"})), (V{"3", "1", "3"}));
  EXPECT_TRUE(t.s.products_by_codes({}).empty());

  // By name in code-point order: capitals first, non-ASCII after ASCII.
  EXPECT_EQ(units(t.s.products_in_group("*")), (V{"8", "3", "6", "2", "5", "7", "1"}));
  EXPECT_EQ(units(t.s.products_in_group("")), units(t.s.products_in_group("*", nullptr)));
  EXPECT_EQ(units(t.s.products_in_group("*", "", 2)), (V{"8", "3"}));
  EXPECT_EQ(units(t.s.products_in_group("-")), (V{"6", "5", "7"}));
  EXPECT_EQ(units(t.s.products_in_group("g1")), (V{"8", "3"}));  // not the child group's products
  EXPECT_TRUE(t.s.products_in_group("g3").empty());
  EXPECT_EQ(units(t.s.products_in_group("g2", "CAY LİP")), (V{"1"}));
  EXPECT_EQ(units(t.s.products_in_group("*", " ")), (V{"8", "2", "1"}));

  auto groups = t.s.group_list();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(zp::to_json(Rec(groups)),
            R"([{"code": "g1", "name": "Içkilər", "parent": "", "n": 2}, )"
            R"({"code": "g2", "name": "Çay", "parent": "g1", "n": 2}, )"
            R"({"code": "-", "name": "Qrupsuz", "parent": "", "n": 3}])");
  // A product whose group is NULL counts as in no group, not as nowhere.
  t.c.exec_script("UPDATE products SET group_code = NULL WHERE unit_code = '5'");
  EXPECT_EQ(units(t.s.products_in_group("-")), (V{"6", "5", "7"}));
  EXPECT_EQ(t.s.group_list().back()["n"], 3);
  t.c.exec_script("UPDATE products SET group_code = 'g1' WHERE group_code IS NULL OR group_code NOT IN ('g1', 'g2')");
  EXPECT_EQ(t.s.group_list().size(), 2u);  // no no-group entry when every product has a group
}

TEST(StoreCatalog, SearchFoldsAzerbaijaniLettersBothWays) {
  Store t;
  // Names loaded the way 1C sends them, so the load fills the folded form.
  const std::vector<std::pair<std::string, V>> table = {
      {"İSTİOT qara", {"istiot", "İSTİOT", "İstiot", "istİot"}},
      {"ISIQ lampa", {"isiq", "ISIQ", "ışıq", "Işıq"}},
      {"ƏRİŞTƏ", {"eriste", "ƏRİŞTƏ", "əriştə", "ERİSTE"}},
      {"ÇÖREK ağ", {"corek", "ÇÖREK", "çörək", "Çörek"}},
      {"ŞƏKƏR tozu", {"seker", "ŞƏKƏR", "şəkər", "Şəkər"}},
      {"DAĞ balı", {"dag", "DAĞ", "dağ", "DAG"}},
      {"ÖRDƏK", {"ordek", "ÖRDƏK", "ördək"}},
      {"ÜZÜM", {"uzum", "ÜZÜM", "üzüm", "Üzüm"}},
  };
  std::vector<Rec> products;
  for (size_t i = 0; i < table.size(); ++i)
    products.push_back({{"unit_code", "p" + std::to_string(i)}, {"name", table[i].first}});
  t.s.replace_catalog({}, products, std::nullopt, false);

  for (size_t i = 0; i < table.size(); ++i) {
    for (const std::string& q : table[i].second)
      EXPECT_EQ(units(t.s.search(q)), V{"p" + std::to_string(i)}) << table[i].first << " / " << q;
  }
}

TEST(StoreCatalog, SearchLevelsWordsBarcodesAndCodes) {
  Store t;
  t.add("q", "Qaraçay");
  t.add("y", "Yaşıl çay");
  t.add("l", "Çay Lipton", {{"barcode", "4760123"}});
  t.add("b", "Bulka", {{"barcode", "99476000"}, {"code", "77"}});
  t.add("n", "Heç nə", {{"fold", nullptr}, {"barcode", "0004760"}});
  t.add("o", "Off çay", {{"active", 0}});
  t.add("s", "a b c d e f");
  t.add("u", "x_y");
  t.c.execute("INSERT INTO barcodes VALUES ('4760999', 'q')");

  EXPECT_EQ(units(t.s.search("çay")), (V{"l", "y", "q"}));
  for (const char* q : {"ÇAY", "Çay", "cay", "  cay  "}) EXPECT_EQ(units(t.s.search(q)), (V{"l", "y", "q"})) << q;
  EXPECT_EQ(units(t.s.search("çay", 2)), (V{"l", "y"}));
  EXPECT_EQ(units(t.s.search("lipton çay")), (V{"l"}));
  EXPECT_EQ(units(t.s.search("a b c d e zzz")), (V{"s"}));  // the sixth word is not required
  EXPECT_TRUE(t.s.search("a b c d zzz f").empty());
  // Main barcodes holding the query, never extra barcodes; level 2, by name.
  EXPECT_EQ(units(t.s.search("4760")), (V{"b", "n", "l"}));
  // The code must equal the query; no zeros are ignored here.
  EXPECT_EQ(units(t.s.search("77")), (V{"b"}));
  EXPECT_TRUE(t.s.search("077").empty());
  EXPECT_EQ(units(t.s.search("x_y")), (V{"u"}));
  EXPECT_EQ(units(t.s.search("s_")), (V{"y"}));  // underscore matches one character
  // "%" holds no word: every active product, folded names first.
  EXPECT_EQ(units(t.s.search("%")), (V{"b", "q", "y", "s", "u", "l", "n"}));
  for (Rec q : {Rec(""), Rec("   "), Rec(nullptr)}) EXPECT_TRUE(t.s.search(q).empty());
}

// ---- catalogue load from 1C

namespace {

// A till that has been working a while: goods with stock and box data, extra
// barcodes, groups, customers of 1C and of the till, bonus and debt.
struct Worked : Store {
  Worked() {
    c.exec_script(R"SQL(
      INSERT INTO groups VALUES ('g1', 'Köhnə qrup', ''), ('g2', 'Çay', '');
      INSERT INTO products (unit_code, code, name, fold, barcode, price, group_code, cost, stock, min_stock, source,
                            old_price, price_changed_at, expiry, box_barcode, box_qty, box_price, wholesale_price,
                            vat, supplier_id, updated_at)
        VALUES ('u1', '001', 'Çay', 'cay', '111', 2.5, 'g2', 1.7, 40, 5, 'k', 2.0, '2024-01-01T00:00:00', '2025-01-01',
                'B111', 10, 24, 2.2, 0, 7, 'old'),
               ('u2', '002', 'Qənd', 'qend', '222', 1.2, 'g2', 0.9, 10, 0, '1c', 0, NULL, NULL, NULL, 0, 0, 0, 1, 0, 'old'),
               ('u3', '003', 'Duz', 'duz', '333', 0.5, 'g1', 0, 3, 0, '1c', 0, NULL, NULL, NULL, 0, 0, 0, 1, 0, 'old');
      UPDATE products SET active = 0 WHERE unit_code = 'u2';
      INSERT INTO barcodes VALUES ('x111', 'u1'), ('x333', 'u3');
      INSERT INTO customers (code, name, card, discount, group_code, fold, phone, note, source, wholesale, syn)
        VALUES ('k1', 'Əli', 'C1', 5, 'vip', 'eli', '0501112233', 'qonşu', 'k', 1, 0),
               ('k2', 'Vəli', 'C2', 0, '', 'veli', '0559998877', 'borclu', '1c', 1, 0),
               ('k3', 'Sara', 'C3', 0, '', 'sara', NULL, NULL, '1c', 0, 1),
               ('k4', 'Nərgiz', 'C4', 0, '', 'nergiz', NULL, NULL, NULL, 0, 1);
      INSERT INTO bonus (code, balance, pct) VALUES ('k2', 4.5, 3), ('k3', 1.0, NULL);
      INSERT INTO cust_debt (code, delta) VALUES ('k2', 12.0), ('k3', 7.0);
    )SQL");
  }
  Rec row(const std::string& sql, const zp::Params& ps = {}) { return c.one(sql, ps).value_or(Rec()); }
  int64_t count(const std::string& sql) { return c.scalar(sql).get<int64_t>(); }
  std::string dump(const std::string& table) {
    std::string out;
    for (auto& r : c.query("SELECT * FROM " + table + " ORDER BY 1")) out += zp::to_json(r) + "\n";
    return out;
  }
  std::string everything() {
    std::string out;
    for (const char* tb : {"groups", "products", "barcodes", "customers", "bonus", "cust_debt"}) out += dump(tb);
    return out;
  }
};

}  // namespace

TEST(StoreLoad, FullLoadOverExistingData) {
  Worked t;
  std::vector<Rec> groups = {Rec::parse(R"({"code": "g2", "name": "Çaylar", "parent": null})"),
                             Rec::parse(R"({"code": "g3", "name": "Yeni", "parent": "g2"})")};
  std::vector<Rec> products = {
      Rec::parse(R"({"unit_code": "u1", "code": "001", "name": "Çay Azərçay", "barcode": "111", "price": 2.5,
                    "weighted": 0, "unit_name": "ədəd", "coef": 0, "group_code": "g3", "no_discount": "x",
                    "barcodes": ["111", "", "x333"]})"),
      Rec::parse(R"({"unit_code": "u2", "name": "Qənd", "price": "1.005", "weighted": true, "barcodes": []})"),
      Rec::parse(R"({"unit_code": "u9", "code": 9, "name": "İSTİOT", "barcode": "999", "coef": 2.5,
                    "other": "ignored"})"),
  };
  std::vector<Rec> customers = {
      Rec::parse(R"({"code": "k2", "name": "Vəli Məmmədov", "card": "C2X", "discount": 3})"),
      Rec::parse(R"({"code": "k1", "name": "Əli 1C"})"),
      Rec::parse(R"({"code": "k9", "name": "Şahin"})"),
  };
  EXPECT_EQ(t.s.replace_catalog(groups, products, customers, true), 3);

  // u3, missing from the load, is kept but inactive; u2 comes back to life.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM products"), 4);
  EXPECT_EQ(t.row("SELECT active FROM products WHERE unit_code = 'u3'")["active"], 0);
  Rec u1 = t.s.product("u1").value();
  EXPECT_EQ(u1["name"], "Çay Azərçay");
  EXPECT_EQ(u1["fold"], "cay azercay");
  EXPECT_EQ(u1["coef"], 1.0);
  EXPECT_EQ(u1["no_discount"], 1);
  EXPECT_EQ(u1["group_code"], "g3");
  // The same price keeps the last change; the till's own columns stay.
  EXPECT_EQ(u1["old_price"], 2.0);
  EXPECT_EQ(u1["price_changed_at"], "2024-01-01T00:00:00");
  const Rec kept = Rec::parse(R"({"cost": 1.7, "stock": 40.0, "min_stock": 5.0, "source": "k",
        "expiry": "2025-01-01", "box_barcode": "B111", "box_qty": 10.0, "box_price": 24.0, "wholesale_price": 2.2,
        "vat": 0, "supplier_id": 7})");
  for (auto& [k, v] : kept.items()) EXPECT_EQ(u1[k], v) << k;
  Rec u2 = t.s.product("u2").value();
  EXPECT_EQ(u2["active"], 1);
  EXPECT_EQ(u2["price"], 1.01);
  EXPECT_EQ(u2["old_price"], 1.2);
  EXPECT_EQ(u2["price_changed_at"], u2["updated_at"]);
  EXPECT_EQ(u2["updated_at"], u1["updated_at"]);  // one time stamp per load
  EXPECT_EQ(u2["weighted"], 1);
  EXPECT_EQ(u2["barcode"], "");
  EXPECT_EQ(u2["code"], "");
  Rec u9 = t.s.product("u9").value();
  EXPECT_EQ(u9["code"], "9");
  EXPECT_EQ(u9["fold"], "istiot");
  EXPECT_EQ(u9["price"], 0.0);
  EXPECT_EQ(u9["source"], "1c");
  EXPECT_EQ(u9["coef"], 2.5);
  EXPECT_EQ(u9["old_price"], 0.0);
  EXPECT_EQ(u9["price_changed_at"], nullptr);  // a new product has no price change yet

  // Extra barcodes rebuilt from the load alone; x333 moved to u1.
  EXPECT_EQ(t.dump("barcodes"),
            "{\"barcode\": \"111\", \"unit_code\": \"u1\"}\n"
            "{\"barcode\": \"999\", \"unit_code\": \"u9\"}\n"
            "{\"barcode\": \"x333\", \"unit_code\": \"u1\"}\n");
  EXPECT_EQ(t.dump("groups"),
            "{\"code\": \"g1\", \"name\": \"Köhnə qrup\", \"parent\": \"\"}\n"
            "{\"code\": \"g2\", \"name\": \"Çaylar\", \"parent\": \"\"}\n"
            "{\"code\": \"g3\", \"name\": \"Yeni\", \"parent\": \"g2\"}\n");

  // Customers: 1C's others are gone, the till's own stays; a known customer
  // keeps what the till owns and takes only what 1C sends.
  EXPECT_EQ(t.dump("customers"),
            "{\"code\": \"k1\", \"name\": \"Əli 1C\", \"card\": \"\", \"discount\": 0.0, \"group_code\": \"\", "
            "\"fold\": \"eli 1c\", \"phone\": \"0501112233\", \"note\": \"qonşu\", \"source\": \"k\", "
            "\"wholesale\": 1, \"syn\": 0}\n"
            "{\"code\": \"k2\", \"name\": \"Vəli Məmmədov\", \"card\": \"C2X\", \"discount\": 3.0, \"group_code\": \"\", "
            "\"fold\": \"veli memmedov\", \"phone\": \"0559998877\", \"note\": \"borclu\", \"source\": \"1c\", "
            "\"wholesale\": 1, \"syn\": 0}\n"
            "{\"code\": \"k9\", \"name\": \"Şahin\", \"card\": \"\", \"discount\": 0.0, \"group_code\": \"\", "
            "\"fold\": \"sahin\", \"phone\": null, \"note\": null, \"source\": \"1c\", \"wholesale\": 0, \"syn\": 1}\n");
  // Balances stay, also of the deleted customer k3.
  EXPECT_EQ(t.dump("bonus"),
            "{\"code\": \"k2\", \"balance\": 4.5, \"pct\": 3.0}\n{\"code\": \"k3\", \"balance\": 1.0, \"pct\": null}\n");
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM cust_debt"), 2);
}

TEST(StoreLoad, PartialLoadTouchesOnlyItsRecords) {
  Worked t;
  std::string before_customers = t.dump("customers");
  std::string before_groups = t.dump("groups");
  std::vector<Rec> products = {
      Rec::parse(R"({"unit_code": "u3", "code": "003", "name": "Duz", "barcode": "333", "price": 0.7})"),
      Rec::parse(R"({"unit_code": "u3", "code": "003", "name": "Duz", "barcode": "333", "price": 0.9})"),
      Rec::parse(R"({"unit_code": "u8", "name": "Sabun", "barcode": "111"})"),
  };
  // Counts every active product, not only those of the call.
  EXPECT_EQ(t.s.replace_catalog({}, products, std::nullopt, false), 3);
  EXPECT_EQ(t.s.product("u2").value()["active"], 0);
  EXPECT_EQ(t.s.product("u1").value()["updated_at"], "old");
  // Twice in one call: the later record wins and compares with the earlier.
  Rec u3 = t.s.product("u3").value();
  EXPECT_EQ(u3["price"], 0.9);
  EXPECT_EQ(u3["old_price"], 0.7);
  EXPECT_EQ(t.dump("barcodes"),
            "{\"barcode\": \"111\", \"unit_code\": \"u8\"}\n"
            "{\"barcode\": \"333\", \"unit_code\": \"u3\"}\n"
            "{\"barcode\": \"x111\", \"unit_code\": \"u1\"}\n"
            "{\"barcode\": \"x333\", \"unit_code\": \"u3\"}\n");
  EXPECT_EQ(t.s.by_barcode("111").value()["unit_code"], "u8");  // extra barcode beats u1's main one
  EXPECT_EQ(t.dump("customers"), before_customers);
  EXPECT_EQ(t.dump("groups"), before_groups);

  // An empty customer list: nothing in a partial load, 1C's customers gone in a full one.
  t.s.replace_catalog({}, {}, std::vector<Rec>{}, false);
  EXPECT_EQ(t.dump("customers"), before_customers);
  EXPECT_EQ(t.s.replace_catalog({}, {}, std::vector<Rec>{}, true), 0);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM customers"), 1);  // only the till's k1
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM barcodes"), 0);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM products WHERE active = 1"), 0);
}

TEST(StoreLoad, AFailingRecordLeavesEverythingAsItWas) {
  Worked t;
  const std::string before = t.everything();
  Rec good = Rec::parse(R"({"unit_code": "u7", "name": "Yeni"})");
  const std::vector<std::pair<std::string, std::vector<Rec>>> bad_products = {
      {"no name", {good, Rec::parse(R"({"unit_code": "u8"})")}},
      {"null name", {good, Rec::parse(R"({"unit_code": "u8", "name": null})")}},
      {"no unit_code", {good, Rec::parse(R"({"name": "X"})")}},
      {"bad price", {good, Rec::parse(R"({"unit_code": "u8", "name": "X", "price": "abc"})")}},
  };
  for (const auto& [what, products] : bad_products) {
    for (bool full : {true, false}) {
      EXPECT_ANY_THROW(t.s.replace_catalog({}, products, std::vector<Rec>{}, full)) << what;
      EXPECT_EQ(t.everything(), before) << what << " full=" << full;
    }
  }
  EXPECT_ANY_THROW(t.s.replace_catalog({Rec::parse(R"({"code": "g9"})")}, {good}, std::nullopt, true));
  EXPECT_ANY_THROW(t.s.replace_catalog({}, {good}, std::vector<Rec>{Rec::parse(R"({"name": "X"})")}, true));
  EXPECT_EQ(t.everything(), before);
  // The lock is free again: a writer gets through.
  t.s.set_meta("after", "1");
  EXPECT_EQ(t.s.meta("after"), "1");
}
