// Rights and PIN approval through the API: each right value against each
// kind of PIN, and the operations that read and change rights.
#include "rights/zp_rights.h"
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

const std::string NOT_APPROVED = "Bu PIN ilə təsdiq olunmur (admin və ya icazəli operator lazımdır)";

class RightsOpsTest : public OpsTest {
 protected:
  std::string admin, kassir;
  void SetUp() override {
    OpsTest::SetUp();
    admin = login("1111");
    kassir = login("3333");
    EXPECT_EQ(ok(admin, "refund_pin_set", {{"pin", " 4321 "}}), (Rec{{"on", true}}));
  }
};

TEST_F(RightsOpsTest, RightValueByPin) {
  struct Case {
    const char* right;     // the kassir's cash_in
    const char* op_right;  // the operator's cash_in
    Rec pin;
    std::string want;  // "ok" or the refusal
    std::string approver;
  } cases[] = {
      {"1", "1", nullptr, "ok", ""},
      {"1", "1", "0000", "ok", ""},  // nothing to approve: the PIN is not even looked at
      {"pin", "1", nullptr, "ADMIN_PIN", ""},
      {"pin", "1", "", "ADMIN_PIN", ""},
      {"pin", "1", "0000", NOT_APPROVED, ""},
      {"pin", "1", "2222", "ok", "Operator Orxan"},
      {"pin", "pin", "2222", NOT_APPROVED, ""},
      {"pin", "1", "1111", "ok", "Admin Aynur"},
      {"pin", "1", 1111, "ok", "Admin Aynur"},
      {"pin", "1", "4321", "ok", "Təsdiq PIN-i"},
      {"pin", "1", " 4321 ", "ok", "Təsdiq PIN-i"},
      {"0", "1", nullptr, "Kassaya pul qoymaq üçün icazəniz yoxdur", ""},
      {"0", "1", "1111", "Kassaya pul qoymaq üçün icazəniz yoxdur", ""},
      {"0", "1", "4321", "Kassaya pul qoymaq üçün icazəniz yoxdur", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.right) + " / " + py_repr(c.pin));
    zp_rights::save(store, Rec{{"kassir", {{"cash_in", c.right}}}, {"operator", {{"cash_in", c.op_right}}}});
    const int64_t rows = count("SELECT COUNT(*) FROM money");
    const auto lines = log_of("Kassir Kamal").size();
    Rec body = {{"op", "vuvov_in"}, {"amount", 1}};
    if (!c.pin.is_null()) body["admin_pin"] = c.pin;
    const std::string got = err(kassir, "cash_op", body);
    EXPECT_EQ(got.empty() ? "ok" : got, c.want);
    EXPECT_EQ(count("SELECT COUNT(*) FROM money"), rows + (c.want == "ok" ? 1 : 0));
    const auto log = log_of("Kassir Kamal");
    if (c.approver.empty()) {
      for (size_t i = lines; i < log.size(); ++i) EXPECT_EQ(log[i].find("təsdiq"), std::string::npos) << log[i];
    } else {
      EXPECT_NE(std::find(log.begin() + static_cast<long>(lines), log.end(),
                          "Kassaya pul qoymaq — təsdiq: " + c.approver),
                log.end());
    }
  }
}

TEST_F(RightsOpsTest, SellOffersOnePinToTheDebtRightAndTheDiscount) {
  product({{"unit_code", "P"}, {"name", "Un"}, {"price", 10.0}, {"stock", 50}});
  insert("customers", Rec{{"code", "C1"}, {"name", "Nisyə"}, {"card", "77"}});
  zp_rights::save(store, Rec{{"kassir", {{"debt", "pin"}, {"discount", "5"}}}});
  const Rec debt_sale = {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}, {"customer_code", "C1"}}},
                         {"pay", {{"debt", "10"}}}};
  EXPECT_EQ(err(kassir, "sell", debt_sale), "ADMIN_PIN");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);

  // A discount above the kassir's limit goes through with an admin's PIN,
  // still under the kassir's name.
  Rec big = {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1}, {"disc_pct", 20}}}}}}, {"pay", {{"cash_given", 8}}}};
  EXPECT_EQ(err(kassir, "sell", big), "Endirim 5%-dən çox ola bilməz (admin təsdiqi lazımdır)");
  big["admin_pin"] = "1111";
  Rec s = ok(kassir, "sell", big);
  EXPECT_EQ(ok(kassir, "refund_info", {{"ref", s["label"]}})["cashier"], "Kassir Kamal");

  Rec with_pin = debt_sale;
  with_pin["admin_pin"] = "0000";
  EXPECT_EQ(err(kassir, "sell", with_pin), NOT_APPROVED);
  with_pin["admin_pin"] = "4321";
  EXPECT_EQ(ok(kassir, "sell", with_pin)["label"], "2");
  EXPECT_EQ(log_of("Kassir Kamal").back(), "Nisyə satış — təsdiq: Təsdiq PIN-i");
}

TEST_F(RightsOpsTest, VerifyAdmin) {
  struct Case {
    Rec pin;
    const char* perm;
    std::string want;  // approver's name or the refusal
  } cases[] = {
      {nullptr, "refund", "ADMIN_PIN"},
      {"", "panel", "ADMIN_PIN"},
      {"4321", "delete_line", "Təsdiq PIN-i"},
      {"4321", "panel", NOT_APPROVED},  // the approval PIN does not open the panel
      {"4321", "", NOT_APPROVED},
      {"2222", "delete_line", "Operator Orxan"},
      {"2222", "", NOT_APPROVED},
      {"1111", "", "Admin Aynur"},
      {"3333", "refund", NOT_APPROVED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.pin) + " " + c.perm);
    const auto before = log_of("Kassir Kamal").size();
    Rec body = {{"perm", c.perm}, {"what", "Səbətdən mal silmək"}};
    if (!c.pin.is_null()) body["pin"] = c.pin;
    Rec r = call(kassir, "verify_admin", body);
    if (r["ok"] == true) {
      EXPECT_EQ(r["data"], (Rec{{"ok", true}, {"name", c.want}}));
      EXPECT_EQ(log_of("Kassir Kamal").back(), "Səbətdən mal silmək — təsdiq: " + c.want);
    } else {
      EXPECT_EQ(r["error"], c.want);
      EXPECT_EQ(log_of("Kassir Kamal").size(), before);
    }
  }
  const auto before = log_of("Kassir Kamal").size();
  EXPECT_EQ(ok(kassir, "verify_admin", {{"pin", "1111"}, {"what", ""}})["name"], "Admin Aynur");
  EXPECT_EQ(log_of("Kassir Kamal").size(), before);
}

TEST_F(RightsOpsTest, ReadSetAndSaveRights) {
  EXPECT_EQ(err(kassir, "rights_get"), "Yalnız admin");
  EXPECT_EQ(err(kassir, "rights_save"), "Bu əməliyyat yalnız admin üçündür");
  EXPECT_EQ(err(kassir, "refund_pin_set", {{"pin", "1234"}}), "Bu əməliyyat yalnız admin üçündür");

  Rec g = ok(admin, "rights_get");
  EXPECT_EQ(g["refund_pin_on"], true);
  EXPECT_EQ(g["actions"][0], Rec::array({"refund", "Qaytarma", "act"}));
  EXPECT_EQ(g["actions"].size(), 9u);
  EXPECT_EQ(g["sections"].size(), 8u);
  EXPECT_EQ(g["rights"]["kassir"]["refund"], "pin");

  for (const Rec& bad : {Rec("123"), Rec("123456789"), Rec("12a4"), Rec("١٢٣٤")})
    EXPECT_EQ(err(admin, "refund_pin_set", {{"pin", bad}}), "PIN 4–8 rəqəmdən ibarət olmalıdır") << bad;
  EXPECT_EQ(store.meta("refund_pin"), _pin_hash("4321"));
  EXPECT_EQ(ok(admin, "refund_pin_set", {{"pin", 0}}), (Rec{{"on", false}}));
  EXPECT_EQ(store.meta("refund_pin"), "");
  EXPECT_EQ(ok(admin, "rights_get")["refund_pin_on"], false);
  EXPECT_EQ(log_of("Admin Aynur").back(), "Qaytarma PIN-i silindi");

  Rec saved = ok(admin, "rights_save", {{"rights", {{"kassir", {{"refund", "1"}, {"cash_out", "maybe"}}}}}});
  EXPECT_EQ(saved["rights"]["kassir"]["refund"], "1");
  EXPECT_EQ(saved["rights"]["kassir"]["cash_out"], "pin");
  EXPECT_EQ(ok(admin, "rights_save")["rights"], saved["rights"]);
  EXPECT_EQ(log_of("Admin Aynur").back(), "Hüquqlar dəyişdirildi");

  store.set_meta("node_role", "vuvov");
  EXPECT_EQ(err(admin, "rights_save"), "Bu kompüter əlavə kassadır — bu iş mərkəz kompüterdə görülür");
  EXPECT_EQ(ok(admin, "rights_get")["rights"]["kassir"]["refund"], "1");
}

}  // namespace
}  // namespace zp::testing
