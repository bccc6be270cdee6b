#include <gtest/gtest.h>

#include "rights/zp_rights.h"
#include "tests/app/app_fixture.h"

namespace zp::testing {
namespace {

using PinTest = AppTest;

const std::string NO_APPROVE = "Bu PIN ilə təsdiq olunmur (admin və ya icazəli operator lazımdır)";

TEST(PinHash, SaltedSha256AsOpenSslComputesIt) {
  int rc = 0;
  std::string out = run("printf %s " + sh_quote("tz-reback:4321") + " | openssl dgst -sha256 -r", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(_pin_hash("4321"), out.substr(0, 64));
  EXPECT_EQ(_pin_hash("ə").size(), 64u);
}

TEST_F(PinTest, RefundByKassirNeedsApproval) {
  store.set_meta("refund_pin", _pin_hash("4321"));
  User kassir = user("Kassir Kamal", "kassir");
  EXPECT_EQ(refusal([&] { app->_need(kassir, "refund", Rec(), "Qaytarma"); }), "ADMIN_PIN");
  EXPECT_EQ(refusal([&] { app->_need(kassir, "refund", "", "Qaytarma"); }), "ADMIN_PIN");
  EXPECT_TRUE(log_of("Kassir Kamal").empty());

  struct Case {
    Rec pin;
    std::string approver;  // "" refused
  };
  const std::vector<Case> cases = {
      {" 4321\n", "Təsdiq PIN-i"},
      {4321, "Təsdiq PIN-i"},
      {"1111", "Admin Aynur"},
      {1111, "Admin Aynur"},
      {" 1111", ""},
      {"3333", ""},  // a kassir never approves
      {"2222", "Operator Orxan"},
      {"0000", ""},
  };
  for (const auto& c : cases) {
    User got;
    std::string err = refusal([&] { got = app->_need(kassir, "refund", c.pin, "Qaytarma"); });
    if (c.approver.empty()) {
      EXPECT_EQ(err, NO_APPROVE) << c.pin;
      continue;
    }
    ASSERT_EQ(err, "") << c.pin;
    EXPECT_EQ((*got)["approved_by"], c.approver) << c.pin;
    EXPECT_EQ((*got)["name"], "Kassir Kamal");
    EXPECT_EQ((*got)["role"], "kassir");
    EXPECT_FALSE(kassir->contains("approved_by")) << "the session's record is left alone";
    EXPECT_EQ(log_of("Kassir Kamal").back(), "Qaytarma — təsdiq: " + c.approver);
  }
}

TEST_F(PinTest, ApprovalPinOnlyForItsActions) {
  store.set_meta("refund_pin", _pin_hash("1111"));  // the same digits as the admin's PIN
  store.set_meta("max_discount", "20");
  User k = user("K", "kassir");
  EXPECT_EQ((*app->_elevate(k, "1111", "refund"))["name"], "Təsdiq PIN-i");
  EXPECT_EQ((*app->_elevate(k, "1111", "refund"))["id"], 0);
  EXPECT_EQ((*app->_elevate(k, "1111", "panel"))["name"], "Admin Aynur");
  EXPECT_EQ((*app->_elevate(k, "1111", ""))["name"], "Admin Aynur");
  store.set_meta("refund_pin", _pin_hash("5555"));
  EXPECT_EQ(refusal([&] { app->_elevate(k, "5555", "panel"); }), NO_APPROVE);
  EXPECT_EQ(refusal([&] { app->_elevate(k, "5555", ""); }), NO_APPROVE);
  store.set_meta("refund_pin", "");
  EXPECT_EQ(refusal([&] { app->_elevate(k, "5555", "refund"); }), NO_APPROVE);
}

TEST_F(PinTest, OperatorPinFollowsTheOperatorRole) {
  User k = user("K", "kassir");
  EXPECT_EQ((*app->_need(k, "cash_out", "2222", "Kassadan pul götürmək"))["approved_by"], "Operator Orxan");
  zp_rights::save(store, Rec{{"operator", {{"cash_out", "pin"}}}});
  EXPECT_EQ(refusal([&] { app->_need(k, "cash_out", "2222", "Kassadan pul götürmək"); }), NO_APPROVE);
  // discount holds a limit, never exactly "1" by default
  EXPECT_EQ(refusal([&] { app->_elevate(k, "2222", "discount"); }), NO_APPROVE);
  EXPECT_EQ(refusal([&] { app->_elevate(k, "2222", "", true); }), NO_APPROVE);
  EXPECT_EQ((*app->_elevate(k, "1111", "", true))["name"], "Admin Aynur");
}

TEST_F(PinTest, AllowedForbiddenAndNoPin) {
  User admin = user("A", "admin"), k = user("K", "kassir"), nobody = user("N", Rec());
  EXPECT_EQ(app->_need(admin, "refund", Rec(), "Qaytarma"), admin) << "the very record, unchanged";
  EXPECT_EQ(app->_need(k, "debt", "garbage", "Nisyə satış"), k) << "a PIN sent along is ignored";
  zp_rights::save(store, Rec{{"kassir", {{"refund", "0"}}}});
  EXPECT_EQ(refusal([&] { app->_need(k, "refund", "1111", "Qaytarma"); }), "Qaytarma üçün icazəniz yoxdur");
  EXPECT_EQ(refusal([&] { app->_need(nobody, "debt", "1111", "Nisyə satış"); }), "Nisyə satış üçün icazəniz yoxdur");
  EXPECT_EQ(app->_elevate(k, Rec(), "discount"), k);
  EXPECT_EQ(app->_elevate(k, 0, "discount"), k);
  EXPECT_EQ(app->_elevate(k, false, "discount"), k);
  EXPECT_EQ(refusal([&] { app->_elevate(k, "3333", "discount"); }), NO_APPROVE);
  EXPECT_EQ(refusal([&] { app->_elevate(k, Rec(), "discount", true); }), "ADMIN_PIN");
  EXPECT_TRUE(log_of("K").empty());
}

}  // namespace
}  // namespace zp::testing
