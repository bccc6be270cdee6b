// The 1C buttons through the real server, with their gates.
#include <filesystem>
#include <fstream>

#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

class OneCOps : public OpsTest {
 protected:
  std::filesystem::path folder = dir.path() / "mubadile";
  void SetUp() override {
    OpsTest::SetUp();
    std::filesystem::create_directories(folder);
    store.set_meta("onec_dir", folder.string());
  }
};

TEST_F(OneCOps, ImportAndExport) {
  const std::string admin = login("1111"), kassir = login("3333");
  std::ofstream(folder / "Upload.sql") << "INSERT INTO goodprop VALUES ('1001','5','1','7','','','','','2');\n";
  const Rec off = {{"ok", false}, {"message", "Mübadilə qovluğu seçilməyib və ya tapılmır"}};
  EXPECT_EQ(ok(admin, "onec_import"), off);
  EXPECT_EQ(ok(kassir, "onec_export"), off);

  store.set_meta("onec_enabled", "1");
  EXPECT_EQ(err(kassir, "onec_import"), "Bu əməliyyat yalnız admin üçündür");
  // No trigger file: the button loads anyway.
  EXPECT_EQ(ok(admin, "onec_import"), (Rec{{"ok", true}, {"message", "1C-dən 1 mal yeniləndi (kassada cəmi 1)"}}));
  EXPECT_EQ(ok(admin, "onec_import"), (Rec{{"ok", false}, {"message", "1C-dən yeni mal faylı yoxdur"}}));
  EXPECT_EQ(ok(kassir, "state")["onec"]["level"], "ok");

  EXPECT_EQ(ok(kassir, "onec_export"), (Rec{{"ok", true}, {"message", "Göndəriləcək satış yoxdur"}}));
  ok(kassir, "sell", {{"cart", Rec{{"lines", {{{"unit_code", "1001"}, {"qty", 1}}}}}}, {"pay", {{"cash", 2}}}});
  const Rec r = ok(kassir, "onec_export");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["message"].get<std::string>().rfind("1 çek 1C-yə ötürüldü (invexp", 0), 0u) << r.dump();

  store.set_meta("node_role", "vuvov");
  EXPECT_EQ(err(admin, "onec_import"), "Bu kompüter əlavə kassadır — bu iş mərkəz kompüterdə görülür");
}

}  // namespace
}  // namespace zp::testing
