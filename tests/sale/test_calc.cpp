// Cart pricing with totals worked out by hand, the discount limit and
// spreading a bonus payment over the lines.
#include <cmath>

#include "rights/zp_rights.h"
#include "core/pyvalue.h"
#include "tests/sale/sale_fixture.h"

namespace zp::testing {
namespace {

class CalcTest : public SaleTest {
 protected:
  void SetUp() override {
    product({{"unit_code", "A"}, {"name", "Su"}, {"price", 2.0}, {"box_qty", 12}, {"box_price", 20.0}, {"stock", 40}});
    product({{"unit_code", "B"}, {"name", "Yağ"}, {"price", 10.0}, {"wholesale_price", 7.5}});
    product({{"unit_code", "C"}, {"name", "Siqaret"}, {"price", 5.0}, {"no_discount", 1}});
    product({{"unit_code", "D"}, {"name", "Çay"}, {"price", 3.35}});
    product({{"unit_code", "E"}, {"name", "Duz"}, {"price", 1.0}, {"box_qty", 1e-19}, {"box_price", 1.0}});
    customer({{"code", "C10"}, {"card", "777"}, {"discount", 10}}, 30);
    customer({{"code", "WS"}, {"wholesale", 1}});
    customer({{"code", "BIG"}, {"discount", 150}});
    customer({{"code", "P60"}}, 0, 60);
    customer({{"code", "P0"}}, 0, 0);
    customer({{"code", "NEG"}}, -4);
    store.set_meta("bonus_pct", "5");
  }

  static Rec line(const char* unit, const Rec& qty, const Rec& disc = nullptr) {
    Rec l{{"unit_code", unit}, {"qty", qty}};
    if (!disc.is_null()) l["disc_pct"] = disc;
    return l;
  }

  // "net,net,...|subtotal discount goods_total total|used earn" for compact comparison.
  static std::string sums(const Rec& c) {
    std::string s;
    for (const Rec& l : c["lines"]) s += (s.empty() ? "" : ",") + py_str(l["net"]);
    s += "|" + py_str(c["subtotal"]) + " " + py_str(c["discount"]) + " " + py_str(c["goods_total"]) + " " +
         py_str(c["total"]);
    s += "|" + py_str(c["bonus"]["used"]) + " " + py_str(c["bonus"]["earn"]);
    return s;
  }
};

TEST_F(CalcTest, CartsWithTotalsWorkedOutByHand) {
  struct Case {
    const char* name;
    Rec cart;
    const char* want;
  } cases[] = {
      {"empty", Rec::object(), "|0.0 0.0 0.0 0.0|0.0 0.0"},
      {"no lines key", Rec{{"disc_pct", 10}}, "|0.0 0.0 0.0 0.0|0.0 0.0"},
      // A: 3 x 2.00 = 6.00, max(10, 5) -> 5.40; B: 10.00 at 5 -> 9.50.
      {"line and receipt", Rec{{"lines", {line("A", 3, 10), line("B", 1)}}, {"disc_pct", 5}},
       "5.4,9.5|16.0 1.1 14.9 14.9|0.0 0.0"},
      // Receipt 150 -> 100 for B; C keeps its price (no discount on it).
      {"receipt over 100", Rec{{"lines", {line("B", 2), line("C", 1, 50)}}, {"disc_pct", 150}},
       "0.0,5.0|25.0 20.0 5.0 5.0|0.0 0.0"},
      {"negatives count as 0", Rec{{"lines", {line("B", 1, -20)}}, {"disc_pct", -5}},
       "10.0|10.0 0.0 10.0 10.0|0.0 0.0"},
      {"line over 100", Rec{{"lines", {line("B", 1, 250), line("D", 1)}}}, "0.0,3.35|13.35 10.0 3.35 3.35|0.0 0.0"},
      // Customer 10 beats line 7 and receipt 5 (largest wins, not summed); earns 5 % of 9.00.
      {"customer discount", Rec{{"lines", {line("B", 1, 7)}}, {"disc_pct", 5}, {"customer_code", "777"}},
       "9.0|10.0 1.0 9.0 9.0|0.0 0.45"},
      // A customer's 150 % stays at 100 %: nothing below zero.
      {"customer over 100", Rec{{"lines", {line("B", 1), line("D", 2)}}, {"customer_code", "BIG"}},
       "0.0,0.0|16.7 16.7 0.0 0.0|0.0 0.0"},
      // 30 = 2 boxes of 12 at 20.00 + 6 at 2.00 = 52.00; 11 stays by the piece.
      {"boxes", Rec{{"lines", {line("A", 30), line("A", 11)}}}, "52.0,22.0|74.0 0.0 74.0 74.0|0.0 0.0"},
      // A box count past 64 bits (a broken box size) sells by the piece.
      {"box count too large", Rec{{"lines", {line("E", 5)}}}, "5.0|5.0 0.0 5.0 5.0|0.0 0.0"},
      // Wholesale customer: B at 7.50; A has no wholesale price, boxes apply: 24 -> 40.00.
      {"wholesale customer", Rec{{"lines", {line("B", 2), line("A", 24)}}, {"customer_code", "WS"}},
       "15.0,40.0|55.0 0.0 55.0 55.0|0.0 2.75"},
      {"wholesale cart", Rec{{"lines", {line("B", "1")}}, {"wholesale", "1"}}, "7.5|7.5 0.0 7.5 7.5|0.0 0.0"},
      // B 9.00 + D 3 x 3.35 = 10.05 -> 9.045 -> 9.05; bonus 5 of 30; earns 5 % of 13.05.
      {"bonus across lines",
       Rec{{"lines", {line("B", 1), line("D", 3)}}, {"customer_code", "C10"}, {"bonus_use", "5"}},
       "9.0,9.05|20.05 2.0 18.05 13.05|5.0 0.65"},
      // Asking 50 with 30 in the balance on an 18.05 receipt: 18.05 is used, nothing earned.
      {"bonus above total", Rec{{"lines", {line("B", 1), line("D", 3)}}, {"customer_code", "C10"}, {"bonus_use", 50}},
       "9.0,9.05|20.05 2.0 18.05 0.0|18.05 0.0"},
      {"bonus without customer", Rec{{"lines", {line("D", 1)}}, {"bonus_use", 10}}, "3.35|3.35 0.0 3.35 3.35|0.0 0.0"},
      {"negative balance", Rec{{"lines", {line("D", 1)}}, {"customer_code", "NEG"}, {"bonus_use", 10}},
       "3.35|3.35 0.0 3.35 3.35|0.0 0.17"},
      {"unknown and zero lines", Rec{{"lines", {line("X", 1), line("D", 0), line("D", 0.0004), line("D", "")}}},
       "|0.0 0.0 0.0 0.0|0.0 0.0"},
      {"unknown customer", Rec{{"lines", {line("B", 1)}}, {"customer_code", "nobody"}, {"bonus_use", 3}},
       "10.0|10.0 0.0 10.0 10.0|0.0 0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sums(v.calc(c.cart)), c.want) << c.name;
}

TEST_F(CalcTest, PricedLineAndCartShape) {
  Rec c = v.calc(Rec{{"lines", {line("A", 30), line("B", 1.5)}}, {"customer_code", "WS"}, {"disc_pct", 3}});
  const Rec& a = c["lines"][0];
  EXPECT_EQ(a["boxes"], 2);
  EXPECT_DOUBLE_EQ(a["price"].get<double>(), 1.7333);
  EXPECT_EQ(a["gross"], 52.0);
  EXPECT_EQ(a["wholesale"], false);
  EXPECT_EQ(a["stock"], 40.0);
  const Rec& b = c["lines"][1];
  EXPECT_EQ(b["price"], 7.5);
  EXPECT_EQ(b["gross"], 11.25);
  EXPECT_EQ(b["net"], 10.91);  // 11.25 x 0.97 = 10.9125
  EXPECT_EQ(b["wholesale"], true);
  EXPECT_EQ(b["stock"], 0);
  std::vector<std::string> keys;
  for (const auto& [k, _] : b.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"unit_code", "code", "name", "barcode", "qty", "price", "gross",
                                            "disc_pct", "net", "weighted", "unit_name", "boxes", "wholesale",
                                            "stock"}));
  EXPECT_EQ(c["count"], 2);
  EXPECT_EQ(c["customer"]["code"], "WS");
  EXPECT_EQ(c["wholesale"], true);
  EXPECT_EQ(c["disc_pct"], 3.0);
  EXPECT_EQ(c["bonus"]["pct"], 5.0);
}

TEST_F(CalcTest, BadNumbersAndLinesFailAsOrdinaryErrors) {
  EXPECT_THROW(v.calc(Rec{{"lines", {line("B", "abc")}}}), ValueError);
  EXPECT_THROW(v.calc(Rec{{"lines", {Rec{{"qty", 1}}}}}), ValueError);
  EXPECT_THROW(v.calc(Rec{{"lines", {line("B", 1)}}, {"disc_pct", "nan"}}), ValueError);
}

TEST_F(CalcTest, BonusPercentAndMinimum) {
  EXPECT_EQ(v.bonus_pct(nullptr), 0.0);
  EXPECT_EQ(v.bonus_pct(*store.customer_by_card("P60")), 50.0);
  EXPECT_EQ(v.bonus_pct(*store.customer_by_card("P0")), 0.0);
  EXPECT_EQ(v.bonus_pct(*store.customer_by_card("C10")), 5.0);
  store.set_meta("bonus_pct", "");
  EXPECT_EQ(v.bonus_pct(*store.customer_by_card("C10")), 0.0);
  store.set_meta("bonus_pct", "75");
  EXPECT_EQ(v.bonus_pct(*store.customer_by_card("C10")), 50.0);

  // 10 % customer discount: 11.10 -> 9.99 earns nothing under a minimum of 10; 11.11 -> 10.00 earns.
  store.set_meta("bonus_pct", "5");
  store.set_meta("bonus_min", "10");
  product({{"unit_code", "E1"}, {"name", "x"}, {"price", 11.10}});
  product({{"unit_code", "E2"}, {"name", "y"}, {"price", 11.11}});
  Rec below = v.calc(Rec{{"lines", {line("E1", 1)}}, {"customer_code", "C10"}});
  Rec at = v.calc(Rec{{"lines", {line("E2", 1)}}, {"customer_code", "C10"}});
  EXPECT_EQ(below["total"], 9.99);
  EXPECT_EQ(below["bonus"]["earn"], 0.0);
  EXPECT_EQ(at["total"], 10.0);
  EXPECT_EQ(at["bonus"]["earn"], 0.5);
}

TEST_F(CalcTest, DiscountLimitWithAndWithoutApproval) {
  zp_rights::save(store, Rec{{"kassir", {{"discount", "5"}}}, {"operator", {{"discount", "12,5"}}}});
  const Rec kassir{{"name", "Aynur"}, {"role", "kassir"}};
  const Rec op{{"name", "Orxan"}, {"role", "operator"}};
  const Rec admin{{"name", "Admin"}, {"role", "admin"}};
  auto check = [&](const Rec& cart, const Rec& user) {
    return refusal([&] { v.check_discount(v.calc(cart), user); });
  };
  const std::string over5 = "Endirim 5%-dən çox ola bilməz (admin təsdiqi lazımdır)";
  EXPECT_EQ(check(Rec{{"lines", {line("B", 1, 5.001)}}}, kassir), "");
  EXPECT_EQ(check(Rec{{"lines", {line("B", 1, 5.002)}}}, kassir), over5);
  EXPECT_EQ(check(Rec{{"lines", {line("B", 1)}}, {"disc_pct", 10}}, kassir), over5);
  EXPECT_EQ(check(Rec{{"lines", {line("B", 1)}}, {"disc_pct", 13}}, op),
            "Endirim 12.5%-dən çox ola bilməz (admin təsdiqi lazımdır)");
  // The customer's own 10 % is above the limit: the whole receipt is exempt.
  EXPECT_EQ(check(Rec{{"lines", {line("B", 1, 30)}}, {"customer_code", "C10"}}, kassir), "");
  // Goods without discount never count, whatever the receipt asks.
  EXPECT_EQ(check(Rec{{"lines", {line("C", 1)}}, {"disc_pct", 90}}, kassir), "");
  EXPECT_EQ(check(Rec{{"lines", {line("B", 1, 100)}}}, admin), "");
  // A user without a role has a limit of 0.
  EXPECT_EQ(check(Rec{{"lines", {line("B", 1, 1)}}}, Rec{{"name", "x"}}),
            "Endirim 0%-dən çox ola bilməz (admin təsdiqi lazımdır)");
}

TEST(SpreadBonus, SharesAddUpAndNoLineGoesNegative) {
  auto lines = [](std::initializer_list<double> nets) {
    Rec out = Rec::array();
    for (double n : nets) out.push_back(Rec{{"unit_code", "x"}, {"net", n}});
    return out;
  };
  auto show = [](const Rec& ls) {
    std::string s;
    for (const Rec& l : ls) s += (s.empty() ? "" : " ") + py_str(l["bonus"]) + "/" + py_str(l["net"]);
    return s;
  };
  struct Case {
    Rec lines;
    double amount;
    const char* want;
  } cases[] = {
      {lines({10, 20}), 5, "1.67/8.33 3.33/16.67"},
      {lines({1, 1, 1}), 1, "0.33/0.67 0.33/0.67 0.34/0.66"},
      {lines({9.0, 9.05}), 5, "2.49/6.51 2.51/6.54"},
      // Rounded shares would leave the last line at -0.01 (0.03 x 3 + 0.02 > its 0.01).
      {lines({0.05, 0.05, 0.05, 0.01}), 0.11, "0.03/0.02 0.03/0.02 0.04/0.01 0.01/0.0"},
      // Rounded shares overshoot the amount; the last line must not get a negative share.
      {lines({1, 1, 1, 0}), 0.05, "0.02/0.98 0.02/0.98 0.01/0.99 0.0/0.0"},
      {lines({4.2}), 4.2, "4.2/0.0"},
  };
  for (const auto& c : cases) {
    Rec out = Vuvov::spread_bonus(c.lines, c.amount);
    EXPECT_EQ(show(out), c.want) << to_json(c.lines) << " " << c.amount;
    double sum = 0;
    for (const Rec& l : out) {
      EXPECT_GE(l["net"].get<double>(), 0.0);
      EXPECT_GE(l["bonus"].get<double>(), 0.0);
      sum += l["bonus"].get<double>();
    }
    EXPECT_NEAR(sum, c.amount, 1e-9);
  }
  Rec same = lines({10, 20});
  EXPECT_EQ(Vuvov::spread_bonus(same, 0), same);
  EXPECT_EQ(Vuvov::spread_bonus(same, -1), same);
}

}  // namespace
}  // namespace zp::testing
