// Refunds give money back the way the sale was paid: a sale of 100.00 paid
// 60.00 by card, 20.00 on debt and 20.00 in cash, with 10.00 of bonus used and
// 3.00 earned, taken back in two refunds.
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

class ShopDaySplit : public OpsTest {};

TEST_F(ShopDaySplit, TwoRefundsShareTheSalesPaymentAndBonus) {
  const std::string admin = login("1111");
  store.set_meta("bonus_pct", "3");
  product({{"unit_code", "A"}, {"code", "1"}, {"name", "Çay"}, {"price", 27.5}, {"stock", 5}});
  product({{"unit_code", "B"}, {"code", "2"}, {"name", "Qəhvə"}, {"price", 82.5}, {"stock", 5}});
  insert("customers", {{"code", "M1"}, {"name", "Aysel"}, {"fold", "aysel"}, {"card", "9901"}});
  insert("bonus", {{"code", "M1"}, {"balance", 12}});

  const Rec cart = {{"lines", {{{"unit_code", "A"}, {"qty", 1}}, {{"unit_code", "B"}, {"qty", 1}}}},
                    {"customer_code", "9901"},
                    {"bonus_use", 10}};
  const Rec sale = ok(admin, "sell", {{"cart", cart}, {"pay", {{"card", 60}, {"debt", 20}, {"cash_given", 20}}}});
  EXPECT_EQ(sale["total"], 100.0);
  EXPECT_EQ(sale["bonus_used"], 10.0);
  EXPECT_EQ(sale["bonus_earned"], 3.0);
  EXPECT_EQ(sale["change"], 0.0);

  struct Step {
    const char* unit_code;
    double total, card, debt, cash, used_back, earn_back, debt_after, bonus_after;
  } steps[] = {
      {"A", 25, 15, 5, 5, 2.5, 0.75, 15, 6.75},  // a quarter of the sale
      {"B", 75, 45, 15, 15, 7.5, 2.25, 0, 12},   // the rest: what the first left
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.unit_code);
    const Rec r = ok(admin, "refund", {{"sale_id", sale["id"]}, {"lines", {{{"unit_code", s.unit_code}, {"qty", 1}}}}});
    EXPECT_EQ(r["total"], s.total);
    EXPECT_EQ(r["card"], s.card);
    EXPECT_EQ(r["cash"], s.cash);
    const Rec stored = ok(admin, "sale_view", {{"id", r["id"]}});
    EXPECT_EQ(stored["debt"], s.debt);
    EXPECT_EQ(stored["bonus_used"], -s.used_back);
    EXPECT_EQ(stored["bonus_earned"], -s.earn_back);
    const Rec card = ok(admin, "customer", {{"q", "9901"}})["customer"];
    EXPECT_EQ(card["debt"], s.debt_after);
    EXPECT_EQ(card["bonus"], s.bonus_after);
  }
  EXPECT_EQ(ok(admin, "refund_info", {{"ref", sale["no"]}})["items"][1]["left"], 0.0);
}

}  // namespace
}  // namespace zp::testing
