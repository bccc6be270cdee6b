// Money that comes to nothing through floating-point noise is written 0:
// the paths where a sum of cancelling amounts reached a reply.
#include "tests/app/test_ops_fixture.h"
#include "tests/shopday/signed_zero.h"

namespace zp::testing {
namespace {

class ShopDayZero : public OpsTest {
 protected:
  std::string admin;
  void SetUp() override {
    OpsTest::SetUp();
    admin = login("1111");
    product({{"unit_code", "P"}, {"code", "7"}, {"name", "Un"}, {"price", 30.13}, {"stock", 10}});
    product({{"unit_code", "Q"}, {"code", "8"}, {"name", "Su"}, {"price", 0.1}, {"stock", 10}});
    insert("customers", {{"code", "M1"}, {"name", "Aysel"}, {"fold", "aysel"}, {"card", "9901"}});
  }
  Rec sell(const Rec& lines, const Rec& pay) {
    Rec cart = {{"lines", lines}, {"customer_code", "9901"}};
    return ok(admin, "sell", {{"cart", cart}, {"pay", pay}});
  }
};

TEST_F(ShopDayZero, NoReplyCarriesASignedZero) {
  // A debt of 30.13 paid off as 10.56 + 19.57.
  sell({{{"unit_code", "P"}, {"qty", 1}}}, {{"debt", 30.13}});
  ok(admin, "adm_customer_pay", {{"code", "M1"}, {"amount", 10.56}, {"method", "card"}});
  ok(admin, "adm_customer_pay", {{"code", "M1"}, {"amount", 19.57}, {"method", "card"}});
  // Drawer money that cancels: 0.1 + 0.2 in, 0.3 out.
  for (const char* a : {"0.1", "0.2"}) ok(admin, "cash_op", {{"op", "vuvov_in"}, {"amount", a}});
  ok(admin, "cash_op", {{"op", "vuvov_out"}, {"amount", 0.3}});
  // Three sales of 0.10 in cash, each taken back whole.
  for (int i = 0; i < 3; ++i) {
    const Rec s = sell({{{"unit_code", "Q"}, {"qty", 1}}}, Rec::object());
    ok(admin, "refund", {{"sale_id", s["id"]}, {"lines", {{{"unit_code", "Q"}, {"qty", 1}}}}});
  }

  struct Case {
    const char* op;
    Rec body;
    const char* refusal;  // "" for a reply that must go through
  } cases[] = {
      {"adm_customer_pay",
       {{"code", "M1"}, {"amount", 0.01}},
       "Borc 0.00 ₼-dir — ondan çox ödəniş qəbul olunmur"},
      {"cash_op", {{"op", "vuvov_out"}, {"amount", 0.01}}, "Kassada 0.00 ₼ nağd var"},
      {"customer", {{"q", "9901"}}, ""},
      {"adm_customer", {{"code", "M1"}}, ""},
      {"adm_customers", Rec::object(), ""},
      {"cash_state", Rec::object(), ""},
      {"shift_report", Rec::object(), ""},
      {"adm_money", Rec::object(), ""},
      {"adm_report", {{"kind", "debts"}}, ""},
      {"adm_report", {{"kind", "day"}}, ""},
      {"shift_close", Rec::object(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.body.dump());
    const Rec r = call(admin, c.op, c.body);
    EXPECT_EQ(negative_zero(r), "");
    if (*c.refusal)
      EXPECT_EQ(r.value("error", ""), c.refusal);
    else
      EXPECT_EQ(r["ok"], true) << r.dump();
  }
  const Rec card = ok(admin, "customer", {{"q", "9901"}})["customer"];
  EXPECT_FALSE(std::signbit(card["debt"].get<double>())) << card.dump();
  const Rec report = ok(admin, "shift_report")["report"];
  EXPECT_TRUE(report.is_null());  // closed above
}

}  // namespace
}  // namespace zp::testing
