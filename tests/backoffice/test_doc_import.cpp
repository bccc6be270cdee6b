// Supplier invoices through the real API: matching, the discount spread over
// costs, products made from unmatched lines, refusals, and no uploaded file
// left behind.
#include "platform/files.h"
#include "rights/zp_rights.h"
#include "tests/backoffice/import_fixture.h"

namespace zp::testing {
namespace {

// Sends supplier invoices to the adm_doc_import_file command and checks the reply, then the stored
// products, barcodes and log. Bytes come from the pdf and book fixtures or from a CSV written in
// the test, and go out through import, or base64-encoded through ok and err when another token or
// the bare data is wanted. Products have to be in place before the call, because matching runs
// against what is stored at that moment. A line that finds a product lands in "items", one that
// doesn't in "missing", unless the request may create it.
class DocImportTest : public ImportApiTest {
 protected:
  // Returns the whole reply with its "ok" and "data" or "error", so a test can look at refusals
  // too. The ok helper used further down returns the contents of "data" directly.
  Rec import(const std::string& name, const std::string& bytes, Rec more = Rec::object()) {
    return upload("adm_doc_import_file", name, bytes, std::move(more));
  }
  static std::string pdf(const char* name) {
    return *platform::read_file(std::string(ZP_FIXTURES) + "/import/pdf/" + name);
  }
  // Looks one directory above pdf(). The bytes are raw: a test that builds the request itself has
  // to put them through base64_encode first.
  static std::string book(const char* name) {
    return *platform::read_file(std::string(ZP_FIXTURES) + "/import/" + name);
  }
};

// Three lines adding up to 200 and a discount of 20: a 13-digit barcode of a
// product named otherwise, a 5-digit code beside a known name, a new barcode.
TEST_F(DocImportTest, PdfInvoicePreviewThenApplyWithNewProducts) {
  // Stock and price differ from anything on the invoice, so a matched product that got overwritten
  // would show at the end of the test.
  product({{"unit_code", "K000001"}, {"name", "Şəkər"}, {"barcode", "4760001000011"}, {"price", 3.0}, {"stock", 7.0},
           {"unit_name", "ədəd"}});
  product({{"unit_code", "K000002"}, {"name", "Duz"}, {"barcode", "4760002000000"}, {"price", 0.7}, {"stock", 0.0},
           {"unit_name", "ədəd"}});
  // creating needs mode "apply": this is a preview
  const Rec preview = import("Qaime.PDF", pdf("invoice_discount.pdf"),
                             {{"mode", "Apply"}, {"create_missing", true}, {"spread_discount", true}});
  // The invoice adds up to 8 × 12.5 + 10 × 5 + 5 × 10 = 200. A discount of 20 leaves nine tenths,
  // so the matched costs become 11.25 and 4.5. The missing line keeps its invoice cost of 10.0,
  // and "subtotal" stays the sum before the discount.
  EXPECT_EQ(to_json(preview),
            "{\"ok\": true, \"data\": {\"items\": ["
            "{\"unit_code\": \"K000001\", \"name\": \"Şəkər\", \"barcode\": \"4760001000011\", \"unit_name\": \"ədəd\", "
            "\"stock\": 7.0, \"qty\": 8.0, \"cost\": 11.25, \"price\": 3.0, \"cur_price\": 3.0}, "
            "{\"unit_code\": \"K000002\", \"name\": \"Duz\", \"barcode\": \"4760002000000\", \"unit_name\": \"ədəd\", "
            "\"stock\": 0.0, \"qty\": 10.0, \"cost\": 4.5, \"price\": 0.7, \"cur_price\": 0.7}], "
            "\"missing\": [{\"name\": \"Yeni mal\", \"barcode\": \"4760009999990\", \"qty\": 5.0, \"cost\": 10.0}], "
            "\"total\": 3, \"discount\": 20.0, \"subtotal\": 200.0, \"doc_no\": \"77-2026\", \"supplier\": \"\", "
            "\"date\": \"14.12.2026\"}}");
  // "Apply" with a capital is not "apply", so create_missing had no effect and the two products
  // from the setup are still alone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), 2);

  // The number 1 serves as a yes for create_missing just as true does. Leaving out spread_discount
  // makes the costs come back as printed on the invoice.
  const Rec applied = import("qaime.pdf", pdf("invoice_discount.pdf"), {{"mode", "apply"}, {"create_missing", 1}});
  ASSERT_EQ(applied["ok"], true) << applied.dump();
  // The created product takes the third place in "items", the place its line has on the invoice,
  // and is no longer reported as missing.
  const Rec& made = applied["data"]["items"][2];
  EXPECT_EQ(to_json(made),
            "{\"unit_code\": \"K000003\", \"name\": \"Yeni mal\", \"barcode\": \"4760009999990\", \"unit_name\": "
            "\"ədəd\", \"stock\": 0.0, \"qty\": 5.0, \"cost\": 10.0, \"price\": 0.0, \"cur_price\": 0.0}");
  EXPECT_EQ(applied["data"]["items"][0]["cost"], 12.5);  // not spread this time
  EXPECT_EQ(applied["data"]["missing"], Rec::array());
  // The invoice gives no sale price, so the product starts at price 0.0 with the invoice cost.
  // Stock stays 0.0 although 5 were delivered: the import creates the product but receives no
  // goods. The last column is a comparison, and 1 means both timestamps are equal.
  EXPECT_EQ(sqlcipher("SELECT unit_code, code, name, barcode, price, cost, stock, unit_name, weighted, coef, source, "
                      "active, fold, updated_at = price_changed_at FROM products WHERE unit_code = 'K000003'"),
            "K000003|3|Yeni mal|4760009999990|0.0|10.0|0.0|ədəd|0|1.0|k|1|yeni mal|1\n");
  // The setup products have their barcode in the products table alone, so the one row here comes
  // from the import.
  EXPECT_EQ(sqlcipher("SELECT barcode, unit_code FROM barcodes"), "4760009999990|K000003\n");
  // matched products stay as they were
  EXPECT_EQ(sqlcipher("SELECT price, cost, stock FROM products WHERE unit_code IN ('K000001', 'K000002')"),
            "3.0|0.0|7.0\n0.7|0.0|0.0\n");
  EXPECT_EQ(leftovers(), 0);
}

// The lines make 10 × 12 + 8 × 10 = 200 against a discount of 250. Spreading it would multiply
// costs by (200 - 250) / 200 = -0.25 and turn 12 into -3, so the costs stay as they are while the
// reply still reports the discount.
TEST_F(DocImportTest, ADiscountNotBelowTheSubtotalIsNotSpread) {
  const Rec r = import("q.pdf", pdf("invoice_big_discount.pdf"), {{"spread_discount", true}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["data"]["discount"], 250.0);
  EXPECT_EQ(r["data"]["subtotal"], 200.0);
  EXPECT_EQ(to_json(r["data"]["missing"]),
            "[{\"name\": \"Un\", \"barcode\": \"\", \"qty\": 10.0, \"cost\": 12.0}, "
            "{\"name\": \"Duz\", \"barcode\": \"\", \"qty\": 8.0, \"cost\": 10.0}]");
  // A missing line shows its invoice cost even when a discount is spread, so the check above can't
  // prove the point. With «Un» in the catalogue the line is a matched one, and its cost must still
  // be 12.0.
  product({{"unit_code", "K000001"}, {"name", "Un"}, {"price", 1.0}});
  EXPECT_EQ(import("q.pdf", pdf("invoice_big_discount.pdf"), {{"spread_discount", true}})["data"]["items"][0]["cost"],
            12.0);
}

// The code decides first: one of six digits or more is looked up as a barcode, and when nobody has
// it the name is not tried. Anything else in that column leaves the match to the name.
TEST_F(DocImportTest, TableInvoicesMatchCodesOfSixDigitsOrMore) {
  product({{"unit_code", "K000001"}, {"name", "Çörək"}, {"barcode", "4760003000003"}, {"price", 0.8}});
  const std::string csv =
      "Barkod;Ad;Miqdar;Qiymət;Cəmi;Satış qiyməti\n"
      "4760005000001;Kola;2;1,50;3,00;2,2\n"
      "4760005000001;Kola 1L;1;1,50;1,50;\n"  // the line above made it: matched by barcode
      "A-77;Çörək;3;0,50;1,50;\n"             // letters: by name only
      "4760004000004;Çörək;1;0,50;0,50;\n";   // a barcode nobody has: a second Çörək
  const Rec r = import("q.csv", csv, {{"mode", "apply"}, {"create_missing", true}, {"spread_discount", true}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  std::vector<std::string> codes;
  for (const Rec& it : r["data"]["items"]) codes.push_back(it["unit_code"].get<std::string>());
  // One entry per invoice line, in invoice order. Lines one and two share K000002, so a product
  // created by a line must be findable before the next line is matched.
  EXPECT_EQ(codes, (std::vector<std::string>{"K000002", "K000002", "K000001", "K000003"}));
  // The sale price column reaches the created product: "2,2" is read with a decimal comma.
  EXPECT_EQ(r["data"]["items"][0]["price"], 2.2);
  // Asking to spread a discount the invoice doesn't have is no error and changes nothing.
  EXPECT_EQ(r["data"]["discount"], 0.0);
  // «Kola 1L» matched by barcode and did not rename «Kola». The second «Çörək» has no sale price
  // on its line and gets 0.0, while the first keeps its 0.8.
  EXPECT_EQ(sqlcipher("SELECT unit_code, name, barcode, price FROM products ORDER BY unit_code"),
            "K000001|Çörək|4760003000003|0.8\nK000002|Kola|4760005000001|2.2\nK000003|Çörək|4760004000004|0.0\n");
}

// Goods, «Cəmi», «Əvvəlki borc» 50 and «Ödəniləcək məbləğ» 106.7: the lines
// below the totals are neither goods nor new products.
TEST_F(DocImportTest, WorkbookInvoiceEndsAtItsTotals) {
  const Rec preview = ok(token, "adm_doc_import_file",
                         {{"name", "qaime.xlsx"}, {"data", base64_encode(book("invoice_totals.xlsx"))}});
  EXPECT_EQ(preview["total"], 4);
  // The goods alone: 106.7 is these 56.7 plus the old debt of 50, so a reader that ran past the
  // totals would give a larger sum or more than four lines.
  EXPECT_EQ(preview["subtotal"], 56.7);
  EXPECT_EQ(to_json(preview["missing"][3]), "{\"name\": \"Yağ 1 l\", \"barcode\": \"\", \"qty\": 10.0, \"cost\": 2.65}");
  // The date is passed on as the invoice writes it, here in words, in the PDF above as 14.12.2026.
  EXPECT_EQ(preview["date"], "12 yanvar 2026");
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), 0);

  const Rec applied = ok(token, "adm_doc_import_file",
                         {{"name", "qaime.xlsx"},
                          {"data", base64_encode(book("invoice_totals.xlsx"))},
                          {"mode", "apply"},
                          {"create_missing", true}});
  EXPECT_EQ(applied["subtotal"], 56.7);
  EXPECT_EQ(applied["missing"], Rec::array());
  EXPECT_EQ(sqlcipher("SELECT name, cost FROM products ORDER BY unit_code"),
            "Çay Azərçay|5.5\nŞəkər 1 kq|1.8\nUn 2 kq|3.4\nYağ 1 l|2.65\n");
  EXPECT_EQ(log_of("Admin Aynur").back(), "Qaimə idxalı: 4 yeni mal");
  // matched this time: nothing new, no log line
  ok(token, "adm_doc_import_file",
     {{"name", "qaime.xlsx"}, {"data", base64_encode(book("invoice_totals.xlsx"))}, {"mode", "apply"},
      {"create_missing", true}});
  // The repeated import finds the four products it made before. Duplicates would have added a
  // second log line.
  EXPECT_EQ(count("SELECT COUNT(*) FROM log WHERE what LIKE 'Qaimə%'"), 1);
}

// New products are the catalogue's: an operator needs the products section.
TEST_F(DocImportTest, CreatingProductsNeedsTheProductsRight) {
  // This session is opened before the rights change and used after both saves, so a changed right
  // has to take effect without a new login.
  const std::string op = login("2222");
  const std::string csv = "Ad;Miqdar;Qiymət\nKola;2;1,5\n";
  const Rec create = {{"name", "q.csv"}, {"data", base64_encode(csv)}, {"mode", "apply"}, {"create_missing", true}};
  zp_rights::save(store, {{"operator", {{"products", "0"}}}});
  EXPECT_EQ(err(op, "adm_doc_import_file", create), "Bu bölmə üçün icazəniz yoxdur");
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), 0);
  // The refusal comes for a request that carried a file, so the clean-up has to cover this way out
  // as well.
  EXPECT_EQ(leftovers(), 0);
  // matching alone stays the documents' business
  Rec preview = create;
  // Mode stays "apply": it is create_missing that calls for the products right, not the mode.
  preview.erase("create_missing");
  EXPECT_EQ(ok(op, "adm_doc_import_file", preview)["missing"].size(), 1u);

  zp_rights::save(store, {{"operator", {{"products", "1"}}}});
  EXPECT_EQ(ok(op, "adm_doc_import_file", create)["items"][0]["name"], "Kola");
  EXPECT_EQ(log_of("Operator Orxan").back(), "Qaimə idxalı: 1 yeni mal");
}

TEST_F(DocImportTest, Refusals) {
  // The error is the beginning of the expected text. The broken PDF's message goes on with a
  // detail from the reader, which the test leaves open.
  struct Case {
    std::string name, bytes, error;
  } cases[] = {
      {"q.ods", "x", "Bu fayl növü oxunmur — .xlsx, .xlsm, .xls, .csv, .txt, .pdf"},
      {"q.csv", "", "Fayl boşdur"},
      {"scan.pdf", pdf("scanned_middle.pdf"),
       "Faylda mal cədvəli (ad, say, qiymət) tapılmadı. Skan edilmiş (şəkil) PDF oxunmur — firmadan sistemdən "
       "çıxarılmış PDF və ya Excel istəyin."},
      {"q.csv", "Barkod;Qiymət\n1;2\n",
       "Qaimədə mal cədvəli tapılmadı — başlıqda «Malın adı», «Say», «Qiymət» sütunları olsun"},
      {"q.csv", "Ad;Miqdar\nYekun;\n", "Qaimədə mal sətri tapılmadı"},
      {"q.pdf", "not a pdf", "Fayl oxunmadı: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A request that went through has no "error" and gives an empty string, which fails the
    // comparison below instead of throwing.
    const std::string got = import(c.name, c.bytes).value("error", "");
    EXPECT_EQ(got.substr(0, c.error.size()), c.error);
    EXPECT_EQ(leftovers(), 0);
  }
  // Set after the loop, because with these three settings in place the cases above would get the
  // 1C refusal instead of their own. The request carries neither name nor data, so the 1C check
  // has to come before any look at the file.
  store.set_meta("onec_dir", "/srv/1c");
  store.set_meta("onec_enabled", "1");
  store.set_meta("onec_lock", "1");
  EXPECT_EQ(err(token, "adm_doc_import_file", Rec::object()), "Anbar 1C-dən idarə olunur (Parametrlər → 1C)");
}

}  // namespace
}  // namespace zp::testing
