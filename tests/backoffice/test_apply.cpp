// Upload staging, product matching and the product apply routine, called on
// the back-office object over a real database.
#include <sys/stat.h>

#include <filesystem>

#include "backoffice/zp_admin.h"
#include "core/base64.h"
#include "tests/app/test_ops_fixture.h"
#include "tests/backoffice/admin_ext_probe.h"

namespace zp::testing {
namespace {

// The fixture runs each test on the application's own back-office object and its database: rows go
// in through the OpsTest helpers or `sql`, the routine under test runs, and the tables, meta
// values and log are read back. Import rows start as `item` records and go through `apply`, which
// writes the product codes it hands out back into the same array. Matching is a separate step: a
// test that needs it calls `_match_product` itself and puts the answer into the row's `unit_code`
// before applying.
class ApplyTest : public OpsTest {
 protected:
  const Rec admin = {{"name", "Admin Aynur"}, {"role", "admin"}};
  Admin& adm() { return *app->adm; }
  void sql(const std::string& s) {
    Conn c = store.db();
    c.exec_script(s);
  }
  // A query without a result gives an empty record, not a failure, so a missing row shows up only
  // in the comparisons that follow.
  Rec row(const std::string& q) {
    Conn c = store.db();
    auto r = c.one(q);
    return r ? *r : Rec();
  }
  // An import row with every key, none given unless `over` says.
  static Rec item(const Rec& over) {
    // The full set of keys matters: a row without `price` makes the whole apply throw, while a
    // null or empty value just means the file gave nothing for that field.
    Rec r = {{"unit_code", ""}, {"name", "Mal"},   {"barcodes", Rec::array()}, {"category", ""},
             {"unit", ""},      {"price", nullptr}, {"cost", nullptr},          {"min_stock", nullptr},
             {"wholesale_price", nullptr}, {"weighed", nullptr}, {"no_discount", nullptr},
             {"quick", nullptr}, {"stock", nullptr}, {"plu", ""}};
    for (const auto& [k, v] : over.items()) r[k] = v;
    return r;
  }
  // `items` is taken by non-const reference because new rows get their `unit_code` filled in.
  // `mode` decides what a row's stock figure does: "set" replaces the stock, "add" is added to it,
  // and "none" ignores it.
  Rec apply(Rec& items, const std::string& mode = "set") {
    return adm()._apply_products(items, mode, admin, "Excel idxalı");
  }
};

// ---- upload staging

TEST_F(ApplyTest, UploadKeepsTheKindAndTheExactBytes) {
  // The length is given because the bytes hold a NUL; built from the bare literal, the string
  // would stop after four of the six bytes, and the test would not cover binary content.
  const std::string bytes("PK\x03\x04\x00\xff", 6), b64 = base64_encode(bytes);
  const std::string tmp = std::filesystem::temp_directory_path().string() + "/zp_imp_";
  // The kind comes from what follows the last dot, in lower case: "a.b.csv" is .csv. No name, no
  // dot, or only a leading dot as in ".csv" falls back to .xlsx, whereas "x." has a dot with
  // nothing after it and is refused.
  struct Case {
    Rec name;
    bool invoice;
    std::string suffix;  // "" for the default list's refusal
  } cases[] = {
      {"Mallar.XLSX", false, ".xlsx"},  {nullptr, false, ".xlsx"}, {"qiymetler", false, ".xlsx"},
      {"a.b.csv", false, ".csv"},       {".csv", false, ".xlsx"},   {"C:\\Sənədlər\\Qaimə.PDF", true, ".pdf"},
      {"x.", false, ""},                {"q.pdf", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.dump());
    const Rec d = {{"name", c.name}, {"data", b64}};
    if (c.suffix.empty()) {
      EXPECT_EQ(error_text<AdminError>([&] { AdminExtProbe::_upload_tmp(d); }),
                "Bu fayl növü oxunmur — .xlsx, .xlsm, .xls, .csv, .txt");
      continue;
    }
    // The wider invoice list has to be asked for: the .PDF name passes only with it, and "q.pdf"
    // on the default list is refused.
    const std::string path =
        c.invoice ? AdminExtProbe::_upload_tmp(d, AdminExt::INVOICE_KINDS) : AdminExtProbe::_upload_tmp(d);
    // `rfind` with position 0 can only match at the start, so this checks the prefix: the upload
    // lands in the temp directory under a name of our own, whatever folders the sent name carried.
    EXPECT_EQ(path.rfind(tmp, 0), 0u) << path;
    EXPECT_TRUE(ends_with(path, c.suffix)) << path;
    EXPECT_EQ(platform::read_file(path), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must be read and write
    // for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The routine leaves the file in place for its caller, so each test that stages one removes
    // it.
    std::filesystem::remove(path);
  }
}

TEST_F(ApplyTest, UploadRefusalsAndDataUrls) {
  const std::string kinds = "Bu fayl növü oxunmur — .xlsx, .xlsm, .xls, .csv, .txt";
  auto refusal = [](const Rec& d) { return error_text<AdminError>([&] { AdminExtProbe::_upload_tmp(d); }); };
  EXPECT_EQ(refusal({{"name", "q.pdf"}}), kinds);  // the kind before the content
  EXPECT_EQ(refusal({{"name", "a.csv"}}), "Fayl boşdur");
  // A data URL's header is cut off before the emptiness check, so a header with nothing behind it
  // counts as no file.
  EXPECT_EQ(refusal({{"name", "a.csv"}, {"data", "data:text/csv;base64,"}}), "Fayl boşdur");
  // No name means .xlsx, so the kind check passes and decoding is reached. Five data characters
  // are one group of four plus one left over, which no byte count encodes to; that surfaces as
  // ValueError, not as the AdminError of the other refusals.
  EXPECT_EQ(error_text<ValueError>([] { AdminExtProbe::_upload_tmp({{"data", "QUJDR"}}); }),
            "Invalid base64-encoded string: number of data characters (5) cannot be 1 more than a multiple of 4");

  const std::string text = "ad;qiymət\nÇay;3,50\n", b64 = base64_encode(text);
  const std::string a = AdminExtProbe::_upload_tmp({{"name", "m.csv"}, {"data", "data:text/csv;base64," + b64}});
  // The same content, wrapped with a line break after eight characters and without the URL header,
  // must decode to the same bytes.
  const std::string b =
      AdminExtProbe::_upload_tmp({{"name", "m.csv"}, {"data", b64.substr(0, 8) + "\r\n" + b64.substr(8)}});
  EXPECT_NE(a, b);  // the same name at once: two files
  int rc = -1;
  run("cmp -s " + sh_quote(a) + " " + sh_quote(b), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(platform::read_file(a), text);
  std::filesystem::remove(a);
  std::filesystem::remove(b);
}

// ---- matching

TEST_F(ApplyTest, MatchingByBarcodeFirstThenByName) {
  product({{"unit_code", "A"}, {"name", "Çay Azərçay"}, {"barcode", "111"}});
  product({{"unit_code", "B"}, {"name", "Şəkər"}, {"barcode", "222"}});
  // Now 222 leads to two products: to A through the barcodes table and to B through its own
  // column. The first case settles which one wins.
  insert("barcodes", {{"barcode", "222"}, {"unit_code", "A"}});  // an extra barcode of A, B's main one
  product({{"unit_code", "C"}, {"name", "Un"}, {"barcode", ""}, {"box_barcode", "BOX"}});
  product({{"unit_code", "D0"}, {"name", "Duz"}, {"active", 0}});
  product({{"unit_code", "D1"}, {"name", "Duz"}});
  product({{"unit_code", "E"}, {"name", "Süd"}, {"barcode", "555"}, {"active", 0}});
  // `want` is the matched unit code, or "" for no match. Codes are tried in the row's order: with
  // none, 111 and 555, the first finds nothing and 111 gives A before 555 could give E. The name
  // is compared only when no code matched, and it is rejected if both the row and the product have
  // a barcode. C's main barcode is empty, so "UN" still finds it.
  struct Case {
    Rec codes;
    std::string name, want;
  } cases[] = {
      {{"222"}, "x", "A"},                  // extra barcodes before main ones
      {{"none", "111", "555"}, "x", "A"},   // the first barcode that matches
      {{"555"}, "x", "E"},                  // inactive products match by barcode
      {{"BOX"}, "x", "C"},                  // a box barcode
      {Rec::array(), "duz", "D1"},          // active first among equal names
      {{"none"}, "UN", "C"},                // the product has no barcode
      {{"none"}, "Çay Azərçay", ""},        // both have barcodes, and they differ
      {Rec::array(), "CAY AZERCAY", "A"},   // the row has none; folded comparison
      {Rec::array(), "Çay Azərçay ", ""},   // a trailing blank is another name
      {Rec::array(), "Kofe", ""},
  };
  Conn c = store.db();
  for (const auto& cs : cases) EXPECT_EQ(AdminExt::_match_product(c, cs.codes, cs.name), cs.want) << cs.codes << cs.name;
}

// ---- the apply routine

TEST_F(ApplyTest, NewProductsGroupsPluStockAndQuickList) {
  // The counter holds the last number used, so the three new rows get 41, 42 and 43.
  store.set_meta("next_pcode", "40");
  store.set_meta("quick_list", "[\"OLD\"]");
  // This weighed product occupies PLU 58, which the third row below asks for.
  product({{"unit_code", "W"}, {"name", "Kolbasa"}, {"weighted", 1}, {"code", "58"}});
  Rec items = Rec::array({
      item({{"name", "Süd 1 l"}, {"barcodes", {"4760001000011", "4760001000028"}}, {"category", "Süd"},
            {"price", 1.456}, {"cost", 2.00005}, {"stock", 5}, {"quick", 1}}),
      item({{"name", "Pendir"}, {"category", "SUD"}, {"weighed", true}, {"plu", "0057"}, {"cost", 1.00005}}),
      item({{"name", "Kəsmik"}, {"category", "süd"}, {"weighed", 1}, {"plu", 58}, {"quick", 0}}),
  });
  items[2].erase("unit_code");  // counts as new like an empty one
  const Rec res = apply(items);
  // "SUD" and "süd" fold to the name of the group the first row made, so one group serves all
  // three rows.
  EXPECT_EQ(to_json(res), "{\"new\": 3, \"update\": 0, \"total\": 3}");
  EXPECT_EQ(items[0]["unit_code"], "K000041");
  EXPECT_EQ(items[2]["unit_code"], "K000043");
  // A new product's code is its counter number unless a free PLU is given: "0057" becomes 57,
  // while 58 is held by W, so the third row keeps 43. Prices go to two decimals and costs to four.
  // 2.00005 ends as 2.0 but 1.00005 as 1.0001, because the binary value decides the rounding, not
  // the decimal text.
  EXPECT_EQ(sqlcipher("SELECT unit_code, code, name, barcode, price, weighted, unit_name, group_code, cost, stock, "
                      "source, active FROM products WHERE unit_code LIKE 'K%' ORDER BY unit_code"),
            "K000041|41|Süd 1 l|4760001000011|1.46|0|ədəd|G0001|2.0|5.0|k|1\n"
            "K000042|57|Pendir||0.0|1|kq|G0001|1.0001|0.0|k|1\n"
            "K000043|43|Kəsmik||0.0|1|kq|G0001|0.0|0.0|k|1\n");  // PLU 58 is taken
  EXPECT_EQ(sqlcipher("SELECT code, name, parent FROM groups"), "G0001|Süd|\n");
  EXPECT_EQ(sqlcipher("SELECT barcode, unit_code FROM barcodes ORDER BY barcode"),
            "4760001000011|K000041\n4760001000028|K000041\n");
  // Only the row with a stock figure leaves a movement; the two with null stock start at zero
  // without one.
  EXPECT_EQ(sqlcipher("SELECT unit_code, delta, after, reason, ref, who FROM stock_log"),
            "K000041|5.0|5.0|import|Excel idxalı|Admin Aynur\n");
  EXPECT_EQ(store.meta("next_gcode"), "1");
  // Codes already in the list stay, even one with no product behind it, and the newly flagged
  // product goes to the end.
  EXPECT_EQ(store.meta("quick_list"), "[\"OLD\", \"K000041\"]");
  EXPECT_EQ(log_of("Admin Aynur").back(), "Excel idxalı: 3 yeni, 0 yeniləndi");
}

TEST_F(ApplyTest, MatchedProductsChangeOnlyWhatTheRowGives) {
  const std::string before = "2026-01-01T00:00:00";
  product({{"unit_code", "P"}, {"name", "Köhnə ad"}, {"price", 10.0}, {"cost", 4.0}, {"stock", 3.0},
           {"old_price", 9.0}, {"price_changed_at", before}, {"active", 0}, {"weighted", 1}, {"min_stock", 2.0},
           {"group_code", "G7"}, {"unit_name", "kq"}, {"code", "5"}});
  // Q's code has leading zeros, so the PLU clash below is found only if codes are compared as
  // numbers.
  product({{"unit_code", "Q"}, {"name", "Başqa"}, {"weighted", 1}, {"code", "0057"}});
  // `want` lists the product after one apply. Prices are compared after rounding: 10.00005 becomes
  // 10.0, so nothing changed and the old price and time stay, while 12.345 becomes 12.35 and
  // pushes 10.0 into `old_price`. Zero or negative prices and costs count as not given, but a
  // `min_stock` of 0 is written. Adding 2.0625 to 3.0 gives 5.0625, kept as 5.062. The last field
  // is 1 throughout, because an import brings an inactive product back.
  struct Case {
    Rec over;
    std::string mode, want;  // price|old_price|changed|cost|stock|weighted|min_stock|group|unit|code|active
  } cases[] = {
      {{{"price", 10.00005}}, "set", "10.0|9.0|old|4.0|3.0|1|2.0|G7|kq|5|1"},
      {{{"price", 12.345}}, "set", "12.35|10.0|new|4.0|3.0|1|2.0|G7|kq|5|1"},
      {{{"price", 0}, {"cost", 0}}, "set", "10.0|9.0|old|4.0|3.0|1|2.0|G7|kq|5|1"},
      {{{"cost", -1}}, "set", "10.0|9.0|old|4.0|3.0|1|2.0|G7|kq|5|1"},
      {{{"cost", 0.03125}, {"min_stock", 0}, {"weighed", false}}, "set", "10.0|9.0|old|0.0312|3.0|0|0.0|G7|kq|5|1"},
      {{{"weighed", 1}, {"plu", "0057"}}, "set", "10.0|9.0|old|4.0|3.0|1|2.0|G7|kq|5|1"},  // Q holds 57
      {{{"weighed", 1}, {"plu", 61.9}}, "set", "10.0|9.0|old|4.0|3.0|1|2.0|G7|kq|61|1"},
      {{{"stock", 3.0004}}, "set", "10.0|9.0|old|4.0|3.0|1|2.0|G7|kq|5|1"},
      {{{"stock", 0}}, "add", "10.0|9.0|old|4.0|3.0|1|2.0|G7|kq|5|1"},
      {{{"stock", 2.0625}}, "add", "10.0|9.0|old|4.0|5.062|1|2.0|G7|kq|5|1"},
      {{{"stock", 7}}, "none", "10.0|9.0|old|4.0|3.0|1|2.0|G7|kq|5|1"},
      {{{"category", "Yeni qrup"}, {"unit", "ədəd"}}, "set", "10.0|9.0|old|4.0|3.0|1|2.0|G0001|ədəd|5|1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.over.dump() + " " + c.mode);
    Rec over = c.over;
    over["unit_code"] = "P";
    over["name"] = "Yeni ad";
    Rec items = Rec::array({item(over)});
    EXPECT_EQ(apply(items, c.mode)["update"], 1);
    // The time of a change can't be predicted, so the query only tells whether the old stamp is
    // still there. The column order here is the order of the fields in `want`.
    const Rec r = row("SELECT price, old_price, price_changed_at = '" + before +
                      "' AS kept, cost, stock, weighted, min_stock, group_code, unit_name, code, active, name "
                      "FROM products WHERE unit_code = 'P'");
    std::string got;
    for (const auto& [k, v] : r.items())
      if (k != "name") got += (got.empty() ? "" : "|") + (k == "kept" ? std::string(v == 1 ? "old" : "new") : py_str(v));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(r["name"], "Yeni ad");
    const bool logged = count("SELECT COUNT(*) FROM stock_log") > 0;
    // Exactly one case moves the stock. Setting 3.0004 rounds to the present 3.0 and adding 0
    // changes nothing, so neither may leave a movement.
    EXPECT_EQ(logged, c.want.find("|5.062|") != std::string::npos);
    // Back to the fixture for the next case.
    sql("DELETE FROM stock_log; DELETE FROM groups; DELETE FROM meta WHERE key = 'next_gcode';"
        "UPDATE products SET name = 'Köhnə ad', price = 10.0, old_price = 9.0, price_changed_at = '" + before +
        "', cost = 4.0, stock = 3.0, weighted = 1, min_stock = 2.0, group_code = 'G7', unit_name = 'kq', "
        "code = '5', active = 0 WHERE unit_code = 'P'");
  }
}

TEST_F(ApplyTest, QuickListKeepsOthersAndTheLastWordOfEachProduct) {
  product({{"unit_code", "A"}, {"name", "A"}});
  product({{"unit_code", "B"}, {"name", "B"}});
  product({{"unit_code", "C"}, {"name", "C"}});
  store.set_meta("quick_list", "[\"X\", \"C\", \"B\"]");
  // A is switched off and then on, C on and then off, and the null for B says nothing. Starting
  // from X, C, B, the later word removes C and appends A, while B keeps its place.
  Rec items = Rec::array({item({{"unit_code", "A"}, {"quick", 0}}), item({{"unit_code", "C"}, {"quick", true}}),
                          item({{"unit_code", "B"}, {"quick", nullptr}}), item({{"unit_code", "A"}, {"quick", 1}}),
                          item({{"unit_code", "C"}, {"quick", false}})});
  apply(items);
  EXPECT_EQ(store.meta("quick_list"), "[\"X\", \"B\", \"A\"]");
}

TEST_F(ApplyTest, AFailingRowUndoesTheWholeCall) {
  store.set_meta("quick_list", "[]");
  // The first row is sound and would create a product, a group, a barcode and a stock movement.
  // The second fails on a PLU that is no number, so everything from the first must be rolled back
  // too.
  Rec items = Rec::array({item({{"name", "Bir"}, {"category", "Yeni"}, {"barcodes", {"1"}}, {"stock", 2}}),
                          item({{"name", "İki"}, {"weighed", true}, {"plu", "5a"}})});
  EXPECT_THROW(apply(items), ValueError);
  Rec missing = Rec::array({item({{"name", "Üç"}})});
  missing[0].erase("price");
  EXPECT_THROW(apply(missing), std::exception);
  // The four counts are joined as text, so "0000" means that each table is empty.
  EXPECT_EQ(sqlcipher("SELECT (SELECT COUNT(*) FROM products) || (SELECT COUNT(*) FROM groups) || "
                      "(SELECT COUNT(*) FROM barcodes) || (SELECT COUNT(*) FROM stock_log)"),
            "0000\n");
  // The fallback "none" tells a key that was never stored from one holding a value: the counters
  // must be rolled back with the rows.
  EXPECT_EQ(store.meta("next_gcode", "none"), "none");
  EXPECT_EQ(store.meta("next_pcode", "none"), "none");
  EXPECT_TRUE(log_of("Admin Aynur").empty());

  // An empty import is not an error. It still stores the group counter and writes its log line.
  Rec none = Rec::array();
  EXPECT_EQ(to_json(apply(none)), "{\"new\": 0, \"update\": 0, \"total\": 0}");
  EXPECT_EQ(store.meta("next_gcode"), "0");
  EXPECT_EQ(log_of("Admin Aynur").back(), "Excel idxalı: 0 yeni, 0 yeniləndi");
}

TEST_F(ApplyTest, AStaleBarcodeOwnerBecomesANewProduct) {
  // Both barcodes point to a product code that has no row in `products`.
  insert("barcodes", {{"barcode", "4760009"}, {"unit_code", "K000007"}});
  insert("barcodes", {{"barcode", "4760010"}, {"unit_code", "K000007"}});
  Rec items = Rec::array({item({{"name", "Qənd"}, {"barcodes", {"4760009"}}, {"stock", 4}})});
  {
    Conn c = store.db();
    items[0]["unit_code"] = AdminExt::_match_product(c, items[0]["barcodes"], "Qənd");
  }
  ASSERT_EQ(items[0]["unit_code"], "K000007");
  // The code from matching is not taken on trust: with no such product, the row is treated as new
  // and gets the next counter number instead of K000007.
  EXPECT_EQ(to_json(apply(items)), "{\"new\": 1, \"update\": 0, \"total\": 1}");
  EXPECT_EQ(items[0]["unit_code"], "K000001");
  // The new product takes over every barcode of the missing owner, including 4760010, which the
  // row never mentioned.
  EXPECT_EQ(sqlcipher("SELECT p.unit_code, p.name, p.barcode, p.stock, b.barcode FROM products p "
                      "JOIN barcodes b ON b.unit_code = p.unit_code ORDER BY b.barcode"),
            "K000001|Qənd|4760009|4.0|4760009\nK000001|Qənd|4760009|4.0|4760010\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM barcodes WHERE unit_code = 'K000007'"), 0);
}

}  // namespace
}  // namespace zp::testing
