// The tax register buttons through the real server, with the real manager
// and a fake register.
#include "fiscal/fiscal_manager.h"
#include "tests/app/test_ops_fixture.h"
#include "tests/fiscal/fake_register.h"

namespace zp::testing {
namespace {

class FiscalOps : public OpsTest {
 protected:
  FakeRegister reg;
  FakeRegister dead;
  void add_ops() override { vuvov.fm = std::make_unique<FiscalManager>(store, dir.path().string()); }
  void SetUp() override {
    OpsTest::SetUp();
    dead.stop();
    product({{"unit_code", "P"}, {"code", "7"}, {"name", "Un"}, {"price", 2.5}, {"stock", 100}});
    store.set_meta("fiscal_on", "1");
    store.set_meta("fiscal_ip", "127.0.0.1");
    store.set_meta("fiscal_pass", "pw");
  }
  void up(bool on) { store.set_meta("fiscal_port", std::to_string(on ? reg.port() : dead.port())); }
  Rec sell(const std::string& token) {
    return ok(token, "sell", {{"cart", Rec{{"lines", {{{"unit_code", "P"}, {"qty", 2}}}}}}, {"pay", {{"cash", 5}}}});
  }
};

TEST_F(FiscalOps, SalesUpDownUp) {
  const std::string admin = login("1111"), kassir = login("3333");
  up(true);
  EXPECT_EQ(sell(kassir)["fiscal"], "S1");
  up(false);
  Rec r = sell(kassir);
  ASSERT_EQ(r["warnings"].size(), 1u) << r.dump();
  EXPECT_NE(r["warnings"][0].get<std::string>().find("Vergi kassasına getmədi: Vergi kassasına qoşulmaq olmadı"),
            std::string::npos);
  sell(kassir);
  Rec list = ok(kassir, "fiscal_pending")["list"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["status"], "fail");
  EXPECT_EQ(ok(kassir, "state")["fiscal"]["text"], "Vurulmamış çek: 2");

  EXPECT_EQ(ok(kassir, "fiscal_retry"), (Rec{{"ok", 0}, {"failed", 2}, {"error", list[0]["error"]}}));
  up(true);
  EXPECT_EQ(ok(kassir, "fiscal_retry"), (Rec{{"ok", 2}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(ok(kassir, "fiscal_pending")["list"], Rec::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE fiscal_id IN ('S2', 'S3')"), 2);
  EXPECT_EQ(reg.documents(), 3);

  EXPECT_EQ(err(kassir, "fiscal_test"), "Bu əməliyyat yalnız admin üçündür");
  EXPECT_EQ(ok(admin, "fiscal_test"), (Rec{{"ok", true}, {"message", "Qoşuldu — vergi kassasına giriş alındı"}}));
  store.set_meta("fiscal_on", "0");  // switched off, still tested
  up(false);
  Rec t = ok(admin, "fiscal_test");
  EXPECT_EQ(t["ok"], false);
  EXPECT_EQ(ok(kassir, "state")["fiscal"]["text"], "Vergi kassası: söndürülüb");
}

}  // namespace
}  // namespace zp::testing
