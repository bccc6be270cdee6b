// The 1C buttons through the real server, with their gates.
#include <filesystem>
#include <fstream>

#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

// Presses the 1C import and export buttons over a real exchange folder inside the test's own
// directory. SetUp names the folder but leaves the exchange switched off, so a test sets
// `onec_enabled` itself. Goods go in as Upload.sql and sales come out as a file named in the
// reply, so a product must exist, imported or inserted, before it is sold.
class OneCOps : public OpsTest {
 protected:
  // Base class members are built first, so `dir` is ready when this initializer runs.
  std::filesystem::path folder = dir.path() / "mubadile";
  void SetUp() override {
    OpsTest::SetUp();
    std::filesystem::create_directories(folder);
    store.set_meta("onec_dir", folder.string());
  }
};

TEST_F(OneCOps, ImportAndExport) {
  const std::string admin = login("1111"), kassir = login("3333");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // import reads it.
  std::ofstream(folder / "Upload.sql") << "INSERT INTO goodprop VALUES ('1001','5','1','7','','','','','2');\n";
  // Switched off, the call itself succeeds and carries this inside its data, hence `ok` and not
  // `err`. The file is left for the import further down.
  const Rec off = {{"ok", false}, {"message", "Mübadilə qovluğu seçilməyib və ya tapılmır"}};
  EXPECT_EQ(ok(admin, "onec_import"), off);
  EXPECT_EQ(ok(kassir, "onec_export"), off);

  store.set_meta("onec_enabled", "1");
  EXPECT_EQ(err(kassir, "onec_import"), "Bu əməliyyat yalnız admin üçündür");
  // No trigger file: the button loads anyway.
  EXPECT_EQ(ok(admin, "onec_import"), (Rec{{"ok", true}, {"message", "1C-dən 1 mal yeniləndi (kassada cəmi 1)"}}));
  // The first import took the file out of the folder. Finding none is not a fault, and the status
  // stays "ok".
  EXPECT_EQ(ok(admin, "onec_import"), (Rec{{"ok", false}, {"message", "1C-dən yeni mal faylı yoxdur"}}));
  EXPECT_EQ(ok(kassir, "state")["onec"]["level"], "ok");

  EXPECT_EQ(ok(kassir, "onec_export"), (Rec{{"ok", true}, {"message", "Göndəriləcək satış yoxdur"}}));
  ok(kassir, "sell", {{"cart", Rec{{"lines", {{{"unit_code", "1001"}, {"qty", 1}}}}}}, {"pay", {{"cash", 2}}}});
  const Rec r = ok(kassir, "onec_export");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["message"].get<std::string>().rfind("1 çek 1C-yə ötürüldü (invexp", 0), 0u) << r.dump();

  // The role of an extra till stops even the admin, with the exchange switched on.
  store.set_meta("node_role", "vuvov");
  EXPECT_EQ(err(admin, "onec_import"), "Bu kompüter əlavə kassadır — bu iş mərkəz kompüterdə görülür");
}

// Sales made at the till and read back from the "vexa" file with an XML
// parser, as 1C reads it: P - R + PM is each sale's total; the refund keeps
// its record's amounts, the card part negated.
TEST_F(OneCOps, VexaPaymentsAddUpToEachTotal) {
  const std::string admin = login("1111"), kassir = login("3333");
  store.set_meta("onec_enabled", "1");
  product({{"unit_code", "1001"}, {"code", "7"}, {"name", "Çörək"}, {"price", 1.8}, {"stock", 100}});
  const Rec cart = {{"lines", {{{"unit_code", "1001"}, {"qty", 2}}}}};
  // Two at 1.8 make 3.6. Here 5 in cash gives 1.4 back; the next sale takes 2 in cash and 2 by
  // card and gives 0.4 back. Its refund returns the 2 to the card and 1.6 in cash.
  ok(kassir, "sell", {{"cart", cart}, {"pay", {{"cash_given", 5}}}});
  const Rec mixed = ok(kassir, "sell", {{"cart", cart}, {"pay", {{"cash_given", 2}, {"card", 2}}}});
  ok(admin, "refund", {{"sale_id", mixed["id"]}, {"lines", {{{"unit_code", "1001"}, {"qty", 2}}}}});
  const std::string msg = ok(kassir, "onec_export")["message"].get<std::string>();
  // The message ends with the file's name in brackets; the 2 taken off the length are the two
  // brackets.
  const std::string name = msg.substr(msg.find('(') + 1, msg.size() - msg.find('(') - 2);

  int st = -1;
  // Errors are joined to the output, so a parser that fails shows its reason in the assertion
  // below.
  const std::string got = run("/usr/bin/python3 " + sh_quote(std::string(ZP_SOURCE_DIR) + "/tests/onec/read_sales.py") +
                                  " " + sh_quote((folder / name).string()) + " 2>&1",
                              &st);
  ASSERT_EQ(st, 0) << got;
  EXPECT_EQ(got,
            "CHEK 1 1 0\n ROW 1001 2 1.8 0\n PAY 3.6 5 1.4 0\n"
            "CHEK 2 1 0\n ROW 1001 2 1.8 0\n PAY 3.6 2 0.4 2\n"
            "CHEK 3 2 0\n ROW 1001 2 1.8 0\n PAY 3.6 1.6 0 -2\n");
  // The record keeps the card part positive; the minus appears in the exported file.
  EXPECT_EQ(*store.db().one("SELECT total, paid, change, card FROM sales WHERE kind = 'refund'"),
            (Rec{{"total", 3.6}, {"paid", 1.6}, {"change", 0.0}, {"card", 2.0}}));
}

// The upload loaded but not archived: the button answers in Azerbaijani and
// the status does not say synced.
TEST_F(OneCOps, ArchiveFailureIsToldInAzerbaijani) {
  const std::string admin = login("1111");
  store.set_meta("onec_enabled", "1");
  // A plain file with the archive folder's name makes creating that folder fail, whatever rights
  // the test runs with.
  std::ofstream(folder / "Arxiv") << "a file where the folder should be";
  std::ofstream(folder / "Upload.sql") << "INSERT INTO goodprop VALUES ('1001','5','1','7','','','','','2');\n";
  // The goods are loaded, yet the answer is not ok, because the upload is still in the folder.
  EXPECT_EQ(ok(admin, "onec_import"),
            (Rec{{"ok", false},
                 {"message", "1C-dən 1 mal yeniləndi (kassada cəmi 1), lakin arxiv qovluğu yaradılmadı (mal faylı "
                             "mübadilə qovluğunda qaldı)"}}));
  EXPECT_EQ(ok(admin, "state")["onec"], (Rec{{"level", "warn"}, {"text", "1C: arxiv qovluğu yaradılmadı"}}));
}

}  // namespace
}  // namespace zp::testing
