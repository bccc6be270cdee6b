// The product list import through the real API: preview, apply, refusals,
// and no uploaded file left behind on any of them.
#include "platform/files.h"
#include "tests/backoffice/import_fixture.h"

namespace zp::testing {
namespace {

// Uploads product lists to the adm_products_import command and compares the reply with the
// products, groups, barcodes, stock log and quick list that result. A preview reports what would
// happen and writes nothing; the same list sent again with mode "apply" makes the changes. Refused
// files must leave neither a product nor an upload behind. When 1C keeps the stock, the command
// refuses before it looks at the data.
class ProductsImportTest : public ImportApiTest {
 protected:
  Rec import(const std::string& name, const std::string& text, Rec more = Rec::object()) {
    return upload("adm_products_import", name, text, std::move(more));
  }
};

// Three kinds of row: a full one, one without cost and stock, and one without a barcode. Decimal
// commas stand in numbers and also in the name «Su 0,5», which must stay text.
const std::string LIST =
    "Barkod;Ad;Qrup;Satış qiyməti;Alış;Qalıq;Tez seçim\n"
    "4760001000011;Çay Azərçay;İçkilər;3,50;2,25;12;bəli\n"
    "4760001000028;Su 0,5;İçkilər;0,80;;;\n"
    ";Pendir;Süd;9;;1,5;\n";

TEST_F(ProductsImportTest, PreviewThenApply) {
  // The list has «Pendir» without a barcode, so it can be matched by name alone. That makes it the
  // one update beside two new products.
  product({{"unit_code", "K000007"}, {"name", "Pendir"}, {"price", 8.0}, {"stock", 1.0}});
  // "APPLY" in capitals is not "apply" and gives a preview, while the capital .CSV ending is
  // accepted. In the sample an empty cell shows as null, which keeps "not given" apart from 0.
  const Rec preview = import("Mallar.CSV", LIST, {{"mode", "APPLY"}, {"stock_mode", "set"}});
  EXPECT_EQ(to_json(preview),
            "{\"ok\": true, \"data\": {\"new\": 2, \"update\": 1, \"total\": 3, \"cols\": [\"Barkod\", \"Ad\", "
            "\"Qrup\", \"Alış\", \"Satış\", \"Tez seçim\", \"Qalıq\"], \"has_stock\": true, \"sample\": ["
            "{\"name\": \"Çay Azərçay\", \"barcode\": \"4760001000011\", \"cost\": 2.25, \"price\": 3.5, \"stock\": "
            "12.0, \"group\": \"İçkilər\"}, {\"name\": \"Su 0,5\", \"barcode\": \"4760001000028\", \"cost\": null, "
            "\"price\": 0.8, \"stock\": null, \"group\": \"İçkilər\"}, {\"name\": \"Pendir\", \"barcode\": \"\", "
            "\"cost\": null, \"price\": 9.0, \"stock\": 1.5, \"group\": \"Süd\"}]}}");
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), 1);
  // The same file as a data URL, applied.
  const Rec applied = call(token, "adm_products_import",
                           {{"name", "Mallar.csv"},
                            {"data", "data:text/csv;base64," + base64_encode(LIST)},
                            {"mode", "apply"},
                            {"stock_mode", "set"}});
  // The applied reply has the three counts without the columns and the sample.
  EXPECT_EQ(to_json(applied), "{\"ok\": true, \"data\": {\"new\": 2, \"update\": 1, \"total\": 3}}");
  // New codes begin at K000001 although K000007 is taken, so they do not continue from the highest
  // one. The join drops products without a group, so three rows also prove that each got its
  // group.
  EXPECT_EQ(sqlcipher("SELECT p.unit_code, p.name, p.barcode, p.price, p.cost, p.stock, g.name FROM products p "
                      "JOIN groups g ON g.code = p.group_code ORDER BY p.unit_code"),
            "K000001|Çay Azərçay|4760001000011|3.5|2.25|12.0|İçkilər\n"
            "K000002|Su 0,5|4760001000028|0.8|0.0|0.0|İçkilər\n"
            "K000007|Pendir||9.0|0.0|1.5|Süd\n");
  // «Pendir» has no barcode and must not leave an empty one in this table.
  EXPECT_EQ(sqlcipher("SELECT barcode, unit_code FROM barcodes ORDER BY barcode"),
            "4760001000011|K000001\n4760001000028|K000002\n");
  // Mode "set" makes the file's figure the new stock and logs the difference: 12 - 0 = 12.0 and
  // 1.5 - 1.0 = 0.5. «Su 0,5» has an empty stock cell and gets no entry.
  EXPECT_EQ(sqlcipher("SELECT unit_code, delta, after, reason, ref, who FROM stock_log ORDER BY id"),
            "K000001|12.0|12.0|import|Excel idxalı|Admin Aynur\nK000007|0.5|1.5|import|Excel idxalı|Admin Aynur\n");
  // Just the tea has «bəli» in its quick-choice column.
  EXPECT_EQ(store.meta("quick_list"), "[\"K000001\"]");
  EXPECT_EQ(log_of("Admin Aynur").back(), "Excel idxalı: 2 yeni, 1 yeniləndi");
  EXPECT_EQ(leftovers(), 0);
}

// An .xls gives every number as a float: its «Çəki» 0 makes a weighed
// product a counted one, its 1 a counted one weighed.
TEST_F(ProductsImportTest, OldFormatYesNoZeroSaysNo) {
  // Both products start with the opposite of what the file says, so an import that skipped the
  // column would fail, as would one that took any filled cell for a yes.
  product({{"unit_code", "K000001"}, {"name", "Çörək"}, {"barcode", "4760001000059"}, {"weighted", 1},
           {"unit_name", "kq"}});
  product({{"unit_code", "K000002"}, {"name", "Pendir"}, {"weighted", 0}});
  const std::string xls = *platform::read_file(std::string(ZP_FIXTURES) + "/import/yesno.xls");
  EXPECT_EQ(to_json(import("yesno.xls", xls, {{"mode", "apply"}})),
            "{\"ok\": true, \"data\": {\"new\": 0, \"update\": 2, \"total\": 2}}");
  // The no_discount column goes through the same yes/no reading: 0 for the first product, 1 for
  // the second.
  EXPECT_EQ(sqlcipher("SELECT unit_code, weighted, no_discount FROM products ORDER BY unit_code"),
            "K000001|0|0\nK000002|1|1\n");
}

TEST_F(ProductsImportTest, RefusalsLeaveNoUploadBehind) {
  // The last case has no file ending and begins like a zip archive. It gets past the check of the
  // file kind and fails on reading, so the refusal is a different one from that for .ods.
  struct Case {
    std::string name, text, error;
  } cases[] = {
      {"siyahi.ods", "x", "Bu fayl növü oxunmur — .xlsx, .xlsm, .xls, .csv, .txt"},
      {"a.csv", "", "Fayl boşdur"},
      {"a.csv", "Ad;Qiymət\n;5\n", "Faylda mal tapılmadı"},
      {"a.csv", "Barkod;Qiymət\n1;2\n",
       "Fayl oxunmadı: \"Ad\" (və ya \"Наименование\") sütunu tapılmadı. Başlıq sətrində malın adı sütunu olmalıdır."},
      {"damaged", "PK\x03\x04 cut short", "Fayl oxunmadı: "},
  };
  for (const auto& c : cases) {
    // Three cases share the name a.csv, so the trace needs the text too.
    SCOPED_TRACE(c.name + " " + c.text);
    const std::string got = import(c.name, c.text).value("error", "");
    // Compared up to the expected length, as the message for the damaged file continues with the
    // reader's own detail.
    EXPECT_EQ(got.substr(0, c.error.size()), c.error);
    EXPECT_GT(got.size() + 1, c.error.size());
    EXPECT_EQ(leftovers(), 0);
  }
  // Checked once after the loop: a price without a name, as in ";5", must not have become a
  // product either.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), 0);
}

TEST_F(ProductsImportTest, OneCKeepingTheStockRefusesBeforeDecoding) {
  store.set_meta("onec_dir", "/srv/1c");
  store.set_meta("onec_enabled", "1");
  store.set_meta("onec_lock", "1");
  EXPECT_EQ(err(token, "adm_products_import", Rec::object()), "Anbar 1C-dən idarə olunur (Parametrlər → 1C)");
  // Five characters are no complete base64 text. Getting the 1C refusal and not a complaint about
  // the data shows which check comes first.
  EXPECT_EQ(err(token, "adm_products_import", {{"data", "QUJDR"}}), "Anbar 1C-dən idarə olunur (Parametrlər → 1C)");
}

}  // namespace
}  // namespace zp::testing
