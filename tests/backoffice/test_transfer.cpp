// The migration package through the real API: preview, apply, a second
// apply, a failing apply, and who may apply.
#include <filesystem>

#include "maintenance/zp_backup.h"
#include "rights/zp_rights.h"
#include "tests/app/test_ops_fixture.h"
#include "tests/backoffice/transfer_fixture.h"

namespace zp::testing {
namespace {

// Runs each test against the fixture's store with an admin already logged in. The endpoint's reply
// is checked apart from its effects: transfer() gives the reply, while written() and copies() show
// what reached the database and the backups folder.
class TransferTest : public OpsTest {
 protected:
  std::string admin_token;
  void SetUp() override {
    OpsTest::SetUp();
    admin_token = login("1111");
  }
  // Returns the whole reply, "ok" and "error" included, so a test can expect either outcome. An
  // empty mode leaves the key out of the body instead of sending an empty text, and an empty token
  // means the admin.
  Rec transfer(const std::string& file, const std::string& mode = "", const std::string& token = "") {
    Rec body = {{"data", zpk_url(file)}};
    if (!mode.empty()) body["mode"] = mode;
    return call(token.empty() ? admin_token : token, "adm_dv_transfer", body);
  }
  // Copies taken before an apply.
  int copies() {
    int n = 0;
    const auto folder = dir.path() / "backups";
    std::error_code ec;
    // With an error code passed in, a backups folder that does not exist yet gives an empty walk
    // and a count of 0 instead of an exception. A preview that makes no copy may leave it so.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      n += e.path().filename().string().find("kocurmeden_evvel") != std::string::npos;
    return n;
  }
  // One line of six counts in a fixed order: products, suppliers, customers, customer debts, stock
  // log rows, and log lines that begin with Dorvane. Expected texts in the tests below follow this
  // order and end with the newline that the query prints.
  std::string written() {
    return sqlcipher(
        "SELECT (SELECT COUNT(*) FROM products) || ' ' || (SELECT COUNT(*) FROM suppliers) || ' ' || "
        "(SELECT COUNT(*) FROM customers) || ' ' || (SELECT COUNT(*) FROM cust_debt) || ' ' || "
        "(SELECT COUNT(*) FROM stock_log) || ' ' || (SELECT COUNT(*) FROM log WHERE what LIKE 'Dorvane%')");
  }
};

TEST_F(TransferTest, PreviewTellsWhatThePackageHoldsAndWritesNothing) {
  const Rec r = transfer("full.zpk", "look");
  // The reply is compared as text, which also pins key order and number form. The preview counts
  // what the package holds, not what an apply would write: it tells of 4 products, one of them
  // without a name, and the apply below stores 3.
  EXPECT_EQ(to_json(r),
            "{\"ok\": true, \"data\": {\"app\": \"Dorvane\", \"app_version\": \"3.2\", \"created_at\": "
            "\"2026-12-01T10:00:00\", \"shop\": \"Bakı Market\", \"products\": 4, \"groups\": 2, \"suppliers\": 4, "
            "\"customers\": 3, \"weighted\": 1, \"debt_suppliers\": 165.46, \"debt_customers\": 32.5, \"sample\": ["
            "{\"name\": \"Çay  Azərçay\\n100 q\", \"barcode\": \"4760001000011\", \"price\": 3.5, \"stock\": 12.0, "
            "\"plu\": \"\"}, {\"name\": \"Pendir\", \"barcode\": \"\", \"price\": 12.0, \"stock\": 1.5, \"plu\": "
            "\"P-0057\"}, {\"name\": \"\", \"barcode\": \"4760001000035\", \"price\": 0, \"stock\": 0, \"plu\": \"\"}, "
            "{\"name\": \"Su 0.5\", \"barcode\": \"4760001000042\", \"price\": 0.8, \"stock\": 0, \"plu\": \"\"}]}}");
  EXPECT_EQ(written(), "0 0 0 0 0 0\n");
  EXPECT_EQ(copies(), 0);
  // The package carries a shop name, so the empty value shows that the preview did not copy it.
  EXPECT_EQ(store.meta("shop_name"), "");

  // Only the text after the last comma is the package.
  EXPECT_EQ(ok(admin_token, "adm_dv_transfer", {{"data", "a,b," + base64_encode(zpk("only_manifest.zpk"))}})["products"],
            0);
  struct Case {
    Rec data;
    std::string error;
  } cases[] = {
      {nullptr, "Fayl boşdur"},
      {"data:application/zip;base64,", "Fayl boşdur"},
      {"QUJDR", "Xəta: Invalid base64-encoded string: number of data characters (5) cannot be 1 more than a multiple of 4"},
      {base64_encode("not a zip"), "Bu fayl Dorvane köçürmə paketi deyil (ZIP açılmadı)"},
  };
  // Sent in apply mode, so the zero copies checked afterwards show that a refusal comes before the
  // backup is taken. A null and a data URL with nothing after its comma get the same answer, while
  // "not a zip" decodes well and fails only when opened as an archive.
  for (const auto& c : cases)
    EXPECT_EQ(err(admin_token, "adm_dv_transfer", {{"data", c.data}, {"mode", "apply"}}), c.error) << c.data;
  EXPECT_EQ(copies(), 0);
}

TEST_F(TransferTest, ApplyWritesEveryTableAndASecondApplyAddsNothing) {
  // The apply fills the shop name only from this empty state; the second apply further down meets
  // a name already set and must leave it.
  store.set_meta("shop_name", "");
  const Rec r = ok(admin_token, "adm_dv_transfer", {{"data", zpk_url("full.zpk")}, {"mode", "apply"}});
  const std::string before = r.value("before", "");
  // The path of the copy differs from run to run, so it is taken from the reply and put back into
  // the expected text; the other figures are fixed.
  EXPECT_EQ(to_json(r), "{\"new\": 3, \"update\": 0, \"total\": 3, \"suppliers_new\": 2, \"customers_new\": 3, "
                        "\"before\": " + to_json(before) + "}");
  EXPECT_EQ(copies(), 1);
  EXPECT_EQ(Backup::info(before)["products"], 0);  // the state before the apply

  // Of the four suppliers in the package two are written, one of them inactive. Their openings are
  // 150.46 and 0.0, so the 165.46 in the preview covers more than what is stored.
  EXPECT_EQ(sqlcipher("SELECT id, name, phone, note, voen, opening, active FROM suppliers ORDER BY id"),
            "1|Azərçay MMC|||1234567890|150.46|1\n2|Süd Evi|012 555|||0.0|0\n");
  // The inner join drops a product whose group code matches no group, so three rows also prove the
  // group links. Line breaks and double spaces in a name become single spaces, and the PLU
  // "P-0057" becomes code 57.
  EXPECT_EQ(sqlcipher("SELECT g.name, p.unit_code, p.code, p.name, p.barcode, p.unit_name, p.price, p.cost, p.stock, "
                      "p.weighted, p.vat, p.active, p.expiry, p.box_barcode, p.box_qty, p.box_price, p.supplier_id "
                      "FROM products p JOIN groups g ON g.code = p.group_code ORDER BY p.unit_code"),
            "İçkilər|K000001|1|Çay Azərçay 100 q|4760001000011|ədəd|3.5|2.25|12.0|0|0|1|2027-01-31|14760001000018|"
            "24.0|0.0|1\n"
            "Süd məhsulları|K000002|57|Pendir||kq|12.0|0.0|1.5|1|1|0|||0.0|0.0|0\n"
            "İçkilər|K000003|3|Su 0.5|4760001000042|ədəd|0.8|0.0|0.0|0|1|1|||0.0|0.0|0\n");
  // K000001 has two barcodes, and its box barcode is not among them. K000002 came without a
  // barcode and gets no row.
  EXPECT_EQ(sqlcipher("SELECT barcode, unit_code FROM barcodes ORDER BY barcode"),
            "4760001000011|K000001\n4760001000028|K000001\n4760001000042|K000003\n");
  // Opening stock is logged as a movement from zero, so delta equals after. K000003 has a stock of
  // 0 and gets no row.
  EXPECT_EQ(sqlcipher("SELECT unit_code, delta, after, reason, ref, who FROM stock_log ORDER BY id"),
            "K000001|12.0|12.0|import|Dorvane köçürmə|Admin Aynur\n"
            "K000002|1.5|1.5|import|Dorvane köçürmə|Admin Aynur\n");
  // The left join keeps customers without a bonus row, whose balance prints empty. Where the
  // package gives no card, the customer's code stands in for it, and fold holds the name in lower
  // case with plain Latin letters.
  EXPECT_EQ(sqlcipher("SELECT c.code, c.name, c.card, c.discount, c.phone, c.source, c.wholesale, c.fold, b.balance "
                      "FROM customers c LEFT JOIN bonus b ON b.code = c.code ORDER BY c.code"),
            "M00001|Əli Məmmədov|2000000000017|5.0||k|0|eli memmedov|12.35\n"
            "M00002|Leyla|M00002|0.0|050 111 22 33|k|1|leyla|\n"
            "M00003|Nərmin|M00003|0.0|050 222|k|0|nermin|\n");
  // Debts keep their sign: 40.0 and -7.5 add up to the 32.5 that the preview told. The third
  // customer has no debt and no row.
  EXPECT_EQ(sqlcipher("SELECT code, delta, note, who FROM cust_debt ORDER BY id"),
            "M00001|40.0|Dorvane-dan köçürmə — ilkin borc|Admin Aynur\n"
            "M00002|-7.5|Dorvane-dan köçürmə — ilkin borc|Admin Aynur\n");
  // After the import next_ccode is 3, the number in M00003, so it holds the last number given out
  // and not the next free one.
  EXPECT_EQ(sqlcipher("SELECT key, value FROM meta WHERE key IN ('next_ccode', 'next_gcode', 'quick_list', "
                      "'shop_name', 'shop_phone', 'shop_address') ORDER BY key"),
            "next_ccode|3\nnext_gcode|2\nquick_list|[\"K000001\"]\nshop_address|\nshop_name|Bakı Market\n"
            "shop_phone|+994 50 000 00 00\n");
  // A full apply leaves two log lines, which is why written() ends in 4 after the second apply and
  // in 1 after the one that fails at the customers.
  EXPECT_EQ(sqlcipher("SELECT what FROM log WHERE who = 'Admin Aynur' AND what LIKE 'Dorvane%' ORDER BY id"),
            "Dorvane köçürmə: 3 yeni, 0 yeniləndi\n"
            "Dorvane-dan köçürmə: 3 yeni mal, 0 yeniləndi, 2 firma, 3 müştəri\n");

  // The same package again: everything is found, nothing is added twice.
  store.set_meta("shop_name", "Mənim dükanım");
  const Rec again = ok(admin_token, "adm_dv_transfer", {{"data", zpk_url("full.zpk")}, {"mode", "apply"}});
  EXPECT_EQ(again["update"], 3);
  EXPECT_EQ(again["suppliers_new"], 0);
  EXPECT_EQ(again["customers_new"], 0);
  // Compared with the first apply only the log count has grown, from 2 to 4; stock and debts were
  // not entered again.
  EXPECT_EQ(written(), "3 2 3 2 2 4\n");
  EXPECT_EQ(store.meta("shop_name"), "Mənim dükanım");
  EXPECT_EQ(Backup::info(again["before"].get<std::string>())["products"], 3);
}

// A shop's whole catalogue fits well inside the package and JSON budgets.
TEST_F(TransferTest, TenThousandProductsPreviewAndApply) {
  EXPECT_EQ(transfer("shop.zpk", "look")["data"]["products"], 10000);
  const Rec r = ok(admin_token, "adm_dv_transfer", {{"data", zpk_url("shop.zpk")}, {"mode", "apply"}});
  EXPECT_EQ(r["new"], 10000);
  // As many distinct barcodes as rows means that no two products were merged or written twice.
  EXPECT_EQ(sqlcipher("SELECT COUNT(*), COUNT(DISTINCT barcode), SUM(stock) FROM products"), "10000|10000|144900.0\n");
}

TEST_F(TransferTest, AFailureAtTheCustomersKeepsTheEarlierStepsAndTheCopy) {
  const Rec r = transfer("bad_customer.zpk", "apply");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "Xəta: package entry is not an object: 'Nərmin'");
  // The steps are not one transaction: 2 products, 1 supplier and 2 stock rows stay although the
  // customers failed. The copy taken beforehand is the way back to the earlier state.
  EXPECT_EQ(written(), "2 1 0 0 2 1\n");  // only the apply routine's own log line
  EXPECT_EQ(copies(), 1);
  // The fallback comes back, so the customer counter was not stored either.
  EXPECT_EQ(store.meta("next_ccode", "none"), "none");
}

TEST_F(TransferTest, AnOperatorAppliesOnlyWithTheCustomersAndFirmsSections) {
  const std::string op = login("2222");
  EXPECT_EQ(transfer("only_manifest.zpk", "apply", op)["ok"], true);
  for (const char* section : {"customers", "firms"}) {
    // Both sections are opened first because the round before left its own at 0; the refusal then
    // comes from the one closed next.
    zp_rights::save(store, {{"operator", {{"customers", "1"}, {"firms", "1"}}}});
    zp_rights::save(store, {{"operator", {{section, "0"}}}});
    EXPECT_EQ(to_json(transfer("only_manifest.zpk", "apply", op)),
              "{\"ok\": false, \"error\": \"Bu bölmə üçün icazəniz yoxdur\"}")
        << section;
    EXPECT_EQ(transfer("only_manifest.zpk", "", op)["ok"], true) << section;  // the preview keeps its gate
    EXPECT_EQ(transfer("only_manifest.zpk", "apply")["ok"], true) << section;  // an admin needs no section
  }
  zp_rights::save(store, {{"operator", {{"products", "0"}}}});
  // The firms section is still closed from the loop, and the preview passed with it closed, so
  // this refusal comes from the products section.
  EXPECT_EQ(err(op, "adm_dv_transfer", {{"data", zpk_url("only_manifest.zpk")}}), "Bu bölmə üçün icazəniz yoxdur");
}

TEST_F(TransferTest, OneCKeepingTheStockRefusesBeforeTheBodyIsRead) {
  store.set_meta("onec_dir", "/srv/1c");
  store.set_meta("onec_enabled", "1");
  store.set_meta("onec_lock", "1");
  // The data is deliberately undecodable. Getting the 1C message and not the base64 error proves
  // the order of the checks.
  EXPECT_EQ(err(admin_token, "adm_dv_transfer", {{"data", "QUJDR"}}), "Anbar 1C-dən idarə olunur (Parametrlər → 1C)");
}

}  // namespace
}  // namespace zp::testing
