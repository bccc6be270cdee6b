// The shop info, product and supplier snapshots and the product signature on
// small fixture databases, compared as exact JSON.
#include "core/timeutil.h"
#include "mobile/snapshots.h"
#include "tests/mobile/mobile_fixture.h"

namespace zp::testing {
namespace {

// The tests put rows and settings into the fixture's store, call the mobile builders and compare
// the returned JSON with literals, so a key that appears, vanishes or changes its value fails the
// comparison. The build time cannot be written into a literal: without_ts checks that it is an
// integer within 5 seconds of now, then erases it from its own copy. The signature test instead
// runs one SQL statement at a time and checks whether products_sig moved.
Rec without_ts(Rec r) {
  EXPECT_TRUE(r["ts"].is_number_integer());
  EXPECT_LE(std::abs(r["ts"].get<int64_t>() - static_cast<int64_t>(std::time(nullptr))), 5);
  r.erase("ts");
  return r;
}

TEST_F(MobileTest, InfoSnapshot) {
  // This role is expected to come out as "Kassir" with the sale right alone.
  insert("users", Rec{{"id", 50}, {"name", "Usta"}, {"role", "service"}});
  store.set_meta("shop_name", "  Dükan  ");
  // "Vergi" is already a built-in category and must not appear twice, while both copies of "Yeni"
  // stay. The shop's own names go in before "Digər", which closes the list.
  store.set_meta("expense_cats", R"(["Vergi", "Yeni", "Yeni"])");
  // Device "dx" points to user 999, for whom the test adds no row, and is absent from the expected
  // users. Ids may be stored as numbers or text, but come out as text: 50 becomes "50".
  mobile::_mset(store, "mb_devs", Rec{{"dk", {{"user", kassir}}}, {"da", {{"user", "1"}}}, {"dx", {{"user", 999}}},
                                      {"ds", {{"user", 50}}}});
  // The repeated name must come out once and the blank one not at all.
  for (auto [code, name] : {std::pair{"G1", "içki"}, {"G2", "Ət"}, {"G3", "Bakaleya"}, {"G4", ""}, {"G5", "içki"}})
    insert("groups", Rec{{"code", code}, {"name", name}});
  const Rec want = Rec::parse(R"J({
    "shop": "Dükan", "app": "zelmoplus",
    "users": {
      "dk": {"user": "2", "name": "Kassir", "role": "Kassir", "dash": false, "recv": false, "inv": false,
             "price": false, "sale": true, "exp": false},
      "da": {"user": "1", "name": "Admin", "role": "Admin", "dash": true, "recv": true, "inv": true,
             "price": true, "sale": true, "exp": true},
      "ds": {"user": "50", "name": "Usta", "role": "Kassir", "dash": false, "recv": false, "inv": false,
             "price": false, "sale": true, "exp": false}},
    "units": ["ədəd", "kq", "litr", "metr"],
    "cats": ["Bakaleya", "içki", "Ət"],
    "expcats": ["İcarə", "Kommunal (işıq, su, qaz)", "Maaş", "Vergi", "Nəqliyyat", "Təsərrüfat", "Reklam",
                "Yeni", "Yeni", "Digər"],
    "wh": false})J");
  EXPECT_EQ(without_ts(mobile::build_info(store)), want);

  store.set_meta("shop_name", " ");
  store.set_meta("expense_cats", "not json");
  const Rec bare = mobile::build_info(store);
  EXPECT_EQ(bare["shop"], "Mağaza");
  // Text that does not parse gives an empty list, without even the built-in names.
  EXPECT_EQ(bare["expcats"], Rec::array());
  store.set_meta("expense_cats", "");
  // Eight is the built-in list alone: seven names that precede the shop's own, plus "Digər".
  EXPECT_EQ(mobile::build_info(store)["expcats"].size(), 8u);
}

TEST_F(MobileTest, InfoCategoriesAreCapped) {
  for (int i = 0; i < 301; ++i) {
    char name[8];
    // Names are inserted in descending order, g300 first and g000 last. Cutting to 300 before
    // sorting would lose g000, so the checks below prove that the sort comes first.
    std::snprintf(name, sizeof name, "g%03d", 300 - i);
    insert("groups", Rec{{"code", "G" + std::to_string(i)}, {"name", name}});
  }
  std::string many = "[";
  for (int i = 0; i < 70; ++i) many += (i ? ", \"c" : "\"c") + std::to_string(i) + "\"";
  store.set_meta("expense_cats", many + "]");
  const Rec info = mobile::build_info(store);
  ASSERT_EQ(info["cats"].size(), 300u);
  EXPECT_EQ(info["cats"][0], "g000");
  EXPECT_EQ(info["cats"][299], "g299");
  ASSERT_EQ(info["expcats"].size(), 60u);
  // Seven built-in names fill places 0 to 6, so place 59 holds the shop's own number 59 - 7 = 52.
  EXPECT_EQ(info["expcats"][59], "c52");  // "Digər" cut off
}

TEST_F(MobileTest, ProductAndSupplierSnapshots) {
  insert("groups", Rec{{"code", "G1"}, {"name", "Şirniyyat"}});
  // The amounts sit on rounding edges. As a double 1.005 lies just below its decimal value, yet
  // must give 1.01, whereas the stock 1.0625 is exact in binary and goes to the even neighbour,
  // 1.062.
  product(Rec{{"unit_code", "P1"}, {"name", "Şokolad"}, {"barcode", "111"}, {"group_code", "G1"}, {"unit_name", "ədəd"},
              {"price", 2.345}, {"cost", 1.005}, {"stock", 1.0625}, {"min_stock", 1}, {"weighted", 0}});
  product(Rec{{"unit_code", "P2"}, {"name", "Köhnə"}, {"barcode", "999"}, {"active", 0}});
  // Null amounts become 0.0, a group code without a group gives a blank category, and a blank unit
  // falls back to "ədəd".
  product(Rec{{"unit_code", "P3"}, {"name", "Alma"}, {"barcode", ""}, {"group_code", "G9"}, {"unit_name", ""},
              {"price", nullptr}, {"stock", nullptr}, {"weighted", 1}});
  for (auto [b, u] : {std::pair{"222", "P1"}, {"111x", "P1"}, {"333", "P2"}}) insert("barcodes", Rec{{"barcode", b}, {"unit_code", u}});
  {  // the own barcode listed again, and an empty one
    Conn c = store.db();
    c.execute("INSERT INTO barcodes (barcode, unit_code) VALUES ('', 'P1')");
    // P1 now has 111 both in its product row and in this table; the expected list holds it once,
    // ahead of 222.
    c.execute("UPDATE barcodes SET barcode = '111' WHERE barcode = '111x'");
  }
  EXPECT_EQ(without_ts(mobile::build_products(store)), Rec::parse(R"({"items": [
      {"id": "P1", "n": "Şokolad", "b": ["111", "222"], "c": "Şirniyyat", "u": "ədəd", "p": 2.35, "k": 1.01,
       "s": 1.062, "m": 1.0, "w": 0},
      {"id": "P3", "n": "Alma", "b": [], "c": "", "u": "ədəd", "p": 0.0, "k": 0.0, "s": 0.0, "m": 0.0, "w": 1}]})"));

  insert("suppliers", Rec{{"name", "bakı"}});
  insert("suppliers", Rec{{"name", "Zəfər"}, {"active", 0}});
  // A null active flag still counts as active; only the supplier with 0 is left out. Ids follow
  // the insert order, hence 3 here.
  insert("suppliers", Rec{{"name", "Əli"}, {"active", nullptr}});
  insert("suppliers", Rec{{"name", "Araz"}});
  EXPECT_EQ(without_ts(mobile::build_suppliers(store)),
            Rec::parse(R"({"items": [{"id": 4, "n": "Araz"}, {"id": 1, "n": "bakı"}, {"id": 3, "n": "Əli"}]})"));
}

TEST_F(MobileTest, ProductSignatureMovesWithWhatPhonesSee) {
  product(Rec{{"unit_code", "P1"}, {"name", "A"}, {"price", 1}, {"stock", 1}, {"cost", 1}, {"updated_at", "2024-01-01"}});
  product(Rec{{"unit_code", "P2"}, {"name", "B"}, {"price", 2}, {"active", 0}});
  insert("suppliers", Rec{{"name", "F"}});
  insert("barcodes", Rec{{"barcode", "b1"}, {"unit_code", "P2"}});
  struct Case {
    const char* sql;
    bool changes;
  } cases[] = {
      {"UPDATE products SET price = 1.5 WHERE unit_code = 'P1'", true},
      {"UPDATE products SET stock = 2 WHERE unit_code = 'P1'", true},
      {"UPDATE products SET cost = 3 WHERE unit_code = 'P1'", true},
      {"UPDATE products SET min_stock = 1 WHERE unit_code = 'P1'", true},
      {"UPDATE products SET updated_at = '2024-01-02' WHERE unit_code = 'P1'", true},
      {"INSERT INTO barcodes (barcode, unit_code) VALUES ('b2', 'P2')", true},
      {"DELETE FROM barcodes WHERE barcode = 'b2'", true},
      {"INSERT INTO suppliers (name) VALUES ('G')", true},
      {"UPDATE products SET active = 1 WHERE unit_code = 'P2'", true},
      {"UPDATE suppliers SET name = 'H', active = 0", false},
      {"UPDATE barcodes SET barcode = 'b9' WHERE barcode = 'b1'", false},
      {"UPDATE products SET price = price + CASE unit_code WHEN 'P1' THEN 1 ELSE -1 END", false},
      {"UPDATE products SET name = 'Z'", false},
  };
  // The statements run on the same database and build on each other, so their order matters. P2 is
  // made active before the price swap, which then moves 1 from P2 to P1: 1.5 + 2 becomes 2.5 + 1,
  // the same total, and the signature must stay.
  for (const Case& c : cases) {
    const std::string before = mobile::products_sig(store);
    Conn db = store.db();
    db.execute(c.sql);
    db.close();
    EXPECT_EQ(mobile::products_sig(store) != before, c.changes) << c.sql;
  }
}

}  // namespace
}  // namespace zp::testing
