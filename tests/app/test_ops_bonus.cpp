// The web bonus operations through the real server: the admin group's gate,
// the extra till's refusal, and the send's reply and failure.
#include "online/zp_bonus.h"
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

class BonusOps : public OpsTest {
 protected:
  std::string admin, kassir;

  void SetUp() override {
    OpsTest::SetUp();
    // A site that cannot be reached, on this computer.
    BonusWebConfig c;
    c.upload.site.base = "https://127.0.0.1:1";
    c.upload.secret = std::string(32, 'k');
    app->bonus = std::make_unique<BonusWeb>(store, [] { return std::string("MID"); }, VERSION, c);
    admin = login("1111");
    kassir = login("3333");
  }
};

TEST_F(BonusOps, GatesStateAndSend) {
  for (const char* name : {"bonus_web_state", "bonus_web_send"}) EXPECT_EQ(err(kassir, name), "Yalnız admin") << name;
  const Rec st = {{"on", false}, {"last", ""}, {"err", ""}, {"with_phone", 0}, {"node_vuvov", false}};
  EXPECT_EQ(ok(admin, "bonus_web_state"), st);

  // Switched off: a plain send is skipped; withdrawing the list still goes out.
  Rec r = ok(admin, "bonus_web_send");
  EXPECT_EQ(r["result"], (Rec{{"skipped", true}}));
  r.erase("result");
  EXPECT_EQ(r, st);
  const std::string e = err(admin, "bonus_web_send", {{"off", 1}});
  EXPECT_TRUE(starts_with(e, "Sayta göndərilmədi: ")) << e;
  EXPECT_NE(ok(admin, "bonus_web_state")["err"].get<std::string>().find(" — "), std::string::npos);

  store.set_meta("node_role", "vuvov");
  EXPECT_EQ(err(admin, "bonus_web_send"), "Bu kompüter əlavə kassadır — bu iş mərkəz kompüterdə görülür");
  EXPECT_EQ(ok(admin, "bonus_web_state")["node_vuvov"], true);
}

}  // namespace
}  // namespace zp::testing
