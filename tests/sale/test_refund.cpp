// Refund by receipt: finding the sale, what is left per line, the money split
// the way the sale was paid, bonus given back and taken back, and products
// sold on several lines of one receipt.
#include "sale/refund_plan.h"
#include "store/zp_store_values.h"
#include "tests/sale/ops_fixture.h"

namespace zp::testing {
namespace {

class RefundTest : public OpsTest {
 protected:
  void SetUp() override {
    fm->on = false;
    product({{"unit_code", "X"}, {"name", "Çay"}, {"barcode", "111"}, {"price", 27.5}, {"stock", 50}, {"vat", 0}});
    product({{"unit_code", "Y"}, {"name", "Qəhvə"}, {"barcode", "222"}, {"price", 27.5}, {"stock", 50}});
    product({{"unit_code", "W"}, {"name", "Pendir"}, {"price", 10.0}, {"weighted", 1}, {"stock", 50}});
    customer({{"code", "C1"}, {"card", "777"}}, 50);
    store.set_meta("bonus_pct", "3");
  }

  Rec sell(Rec lines, Rec pay = Rec::object(), const char* customer = nullptr, double bonus = 0) {
    Rec cart{{"lines", std::move(lines)}};
    if (customer) cart["customer_code"] = customer;
    if (bonus > 0) cart["bonus_use"] = bonus;
    return e.sell(cart, pay, kassir);
  }
  Rec refund(const Rec& sale_id, Rec lines) { return e.refund(sale_id, lines, kassir); }
  // "total card debt cash bonus_used bonus_earned" of a stored refund.
  std::string money(const Rec& r) {
    Rec s = *store.sale(r["id"]);
    return py_str(s["total"]) + " " + py_str(s["card"]) + " " + py_str(s["debt"]) + " " + py_str(s["cash"]) + " " +
           py_str(s["bonus_used"]) + " " + py_str(s["bonus_earned"]);
  }
  std::string lefts(const Rec& info) {
    std::string out;
    for (const Rec& it : info["items"]) out += (out.empty() ? "" : " ") + py_str(it["left"]);
    return out;
  }
  // What f() answers, or the message of its refusal.
  template <class F>
  static std::string outcome(F&& f) {
    try {
      return f();
    } catch (const VuvovError& err) {
      return err.what();
    }
  }
  double balance() { return scalar("SELECT balance FROM bonus WHERE code = 'C1'").get<double>(); }
  double debt() { return store.debt_of("C1"); }
};

TEST_F(RefundTest, ReceiptReferences) {
  std::vector<int64_t> fetched;
  e.node_fetch = [&](int64_t no) {
    fetched.push_back(no);
    return false;
  };
  auto keep = [&](const char* id, int64_t no) {
    store.mirror_sale(Rec{{"id", id}, {"no", no}, {"shift_id", 1}, {"subtotal", 5}, {"discount", 0}, {"total", 5}},
                      Rec{{{"unit_code", "X"}, {"name", "Çay"}, {"qty", 2}, {"price", 2.5}, {"net", 5}}});
  };
  keep("s15", 15);
  keep("k215", 2 * NODE_BASE + 15);
  struct Case {
    Rec ref;
    const char* want;  // the sale's id or the refusal
  } cases[] = {
      {"15", "s15"},         {"zp15", "s15"},
      {" zp 1 5 ", "s15"},   {15, "s15"},
      {"k2-15", "k215"},     {"16", "№16 çek tapılmadı"},
      {"K2-16", "№K2-16 çek tapılmadı"},
      // Numbers past 64 bits are nobody's sale: never a wrapped number.
      {"K922337203686-1", "№K922337203686-1 çek tapılmadı"},
      {"ZP99999999999999999999", "№K9999999999999-9999999 çek tapılmadı"},
      {"1234567890123456789012345", "№K123456789012345678-9012345 çek tapılmadı"},
      {"K922337203685-4775807", "№K922337203685-4775807 çek tapılmadı"},
      {"K2- ", "Çekin nömrəsini və ya barkodunu oxudun"},
      {"K-15", "Çekin nömrəsini və ya barkodunu oxudun"},
      {"abc", "Çekin nömrəsini və ya barkodunu oxudun"},
      {"", "Çekin nömrəsini və ya barkodunu oxudun"},
      {nullptr, "Çekin nömrəsini və ya barkodunu oxudun"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.ref));
    EXPECT_EQ(outcome([&] { return py_str(e.refund_info(c.ref)["id"]); }), c.want);
  }
  // The centre is asked for every readable reference, also for this till's own sales.
  EXPECT_EQ(fetched, (std::vector<int64_t>{15, 15, 15, 15, 20000015, 16, 20000016, INT64_MAX}));
  EXPECT_EQ(lefts(e.refund_info("15")), "2.0");
}

// A sale of 100.00 after 10.00 of bonus, paid 60 card, 20 debt, 20 cash,
// earning 3.00; taken back in two refunds.
TEST_F(RefundTest, PartialRefundsThenTheRest) {
  Rec sale = sell({line("X", 1), line("Y", 3)}, {{"card", 60}, {"debt", 20}, {"cash_given", 20}}, "777", 10);
  ASSERT_EQ(sale["total"], 100.0);
  ASSERT_EQ(sale["bonus_earned"], 3.0);
  ASSERT_EQ(balance(), 43.0);
  const Rec id = sale["id"];
  struct Step {
    Rec lines;
    const char* want;  // money() of the refund, or the refusal
    const char* left;  // refund info afterwards
    double balance, debt;
  } steps[] = {
      {{line("Y", 1)}, "25.0 15.0 5.0 5.0 -2.5 -0.75", "1.0 2.0", 44.75, 15},
      {{line("Y", 3)}, "Qəhvə: ən çox 2 qaytarmaq olar", "1.0 2.0", 44.75, 15},
      // The last refund moves what earlier ones left of the bonus, not its share.
      {{line("X", 1), line("Y", 2)}, "75.0 45.0 15.0 15.0 -7.5 -2.25", "0.0 0.0", 50, 0},
      {{line("X", 1)}, "Çay: ən çox 0 qaytarmaq olar", "0.0 0.0", 50, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.want);
    const int64_t before = count("sales");
    const std::string got = outcome([&] { return money(refund(id, s.lines)); });
    EXPECT_EQ(got, s.want);
    if (got.find(':') != std::string::npos) {
      EXPECT_EQ(count("sales"), before);  // a refusal stores nothing
    }
    EXPECT_EQ(lefts(e.refund_info(1)), s.left);
    EXPECT_DOUBLE_EQ(balance(), s.balance);
    EXPECT_DOUBLE_EQ(debt(), s.debt);
  }
  EXPECT_EQ(scalar("SELECT stock FROM products WHERE unit_code = 'Y'"), 50.0);
  Rec first = rows("SELECT * FROM sales WHERE no = 2")[0];
  EXPECT_EQ(py_str(first["kind"]) + " " + py_str(first["parent_id"]) + " " + py_str(first["customer_code"]) + " " +
                py_str(first["paid"]) + " " + py_str(first["change"]) + " " + py_str(first["subtotal"]),
            "refund " + py_str(id) + " C1 5.0 0.0 25.0");
  EXPECT_EQ(py_str(scalar("SELECT note FROM cust_debt WHERE delta = -5")), "Qaytarma №2");
  EXPECT_EQ(py_str(scalar("SELECT what FROM log WHERE what LIKE 'Qaytarma №2 %'")), "Qaytarma №2 (çek №1) 25.00 ₼");
}

TEST_F(RefundTest, MoneyGoesBackTheWayTheSaleWasPaid) {
  customer({{"code", "C2"}, {"card", "888"}}, 100);
  struct Case {
    const char* name;
    Rec lines, pay;
    const char* customer;
    double bonus;
    const char* want;  // money() of refunding one X
  } cases[] = {
      {"all by card", {line("X", 2)}, {{"card", 55}}, nullptr, 0, "27.5 27.5 0.0 0.0 0.0 0.0"},
      {"all in cash", {line("X", 2)}, Rec::object(), nullptr, 0, "27.5 0.0 0.0 27.5 0.0 0.0"},
      {"all on debt", {line("X", 2)}, {{"debt", 55}}, "777", 0, "27.5 0.0 27.5 0.0 0.0 -0.83"},
      {"card share rounds", {line("X", 3)}, {{"card", 10}}, nullptr, 0, "27.5 3.33 0.0 24.17 0.0 0.0"},
      {"total 0: share 1", {line("X", 1)}, Rec::object(), "888", 27.5, "0.0 0.0 0.0 0.0 -27.5 0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rec s = sell(c.lines, c.pay, c.customer, c.bonus);
    const double debt_before = debt();
    Rec r = refund(s["id"], {line("X", 1)});
    EXPECT_EQ(money(r), c.want);
    EXPECT_EQ(r["total"], (*store.sale(r["id"]))["total"]);
    EXPECT_EQ(r["card"], (*store.sale(r["id"]))["card"]);
    EXPECT_EQ(r["cash"], (*store.sale(r["id"]))["cash"]);
    if (c.customer && std::string(c.customer) == "777") {
      EXPECT_DOUBLE_EQ(debt(), debt_before - 27.5);
    }
  }
}

// Two packages of one weighed product on one receipt: what is left and what a
// refund takes are counted per product, laid over its lines in order.
TEST_F(RefundTest, OneProductOnSeveralLines) {
  Rec s = sell({line("W", 1.5), line("W", 2.5), line("X", 1)});
  const Rec id = s["id"];
  EXPECT_EQ(lefts(e.refund_info(1)), "1.5 2.5 1.0");
  struct Step {
    Rec lines;
    const char* want;  // "total: qty,qty" of the refund's lines, or the refusal
    const char* left;
  } steps[] = {
      {{line("W", 1)}, "10.0: 1.0", "0.5 2.5 1.0"},
      {{line("W", 3.5)}, "Pendir: ən çox 3 qaytarmaq olar", "0.5 2.5 1.0"},
      {{line("W", 3)}, "30.0: 0.5,2.5", "0.0 0.0 1.0"},
      {{line("W", 0.001)}, "Pendir: ən çox 0 qaytarmaq olar", "0.0 0.0 1.0"},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.want);
    EXPECT_EQ(outcome([&] {
                Rec r = refund(id, st.lines);
                std::string got = py_str(r["total"]) + ":";
                const Rec stored = *store.sale(r["id"]);
                for (const Rec& it : stored["items"])
                  got += (got.back() == ':' ? " " : ",") + py_str(it["qty"]);
                return got;
              }),
              st.want);
    EXPECT_EQ(lefts(e.refund_info(1)), st.left);
  }
  EXPECT_EQ(scalar("SELECT stock FROM products WHERE unit_code = 'W'"), 50.0);
}

TEST_F(RefundTest, HalfOfTwoLinesIsNotTheLastRefund) {
  // 20.00 earning 0.60: taking back one of two lines moves half of it.
  Rec s = sell({line("W", 1), line("W", 1)}, Rec::object(), "777");
  ASSERT_EQ(s["bonus_earned"], 0.6);
  EXPECT_EQ(money(refund(s["id"], {line("W", 1)})), "10.0 0.0 0.0 10.0 0.0 -0.3");
  EXPECT_EQ(money(refund(s["id"], {line("W", 1)})), "10.0 0.0 0.0 10.0 0.0 -0.3");
  EXPECT_DOUBLE_EQ(balance(), 50.0);
}

TEST_F(RefundTest, RefusalsStoreNothing) {
  Rec s = sell({line("X", 3), line("W", 2.5)});
  Rec r = refund(s["id"], {line("X", 1)});
  struct Case {
    Rec sale_id, lines;
    const char* want;
  } cases[] = {
      {"nope", {line("X", 1)}, "Çek tapılmadı"},
      {r["id"], {line("X", 1)}, "Çek tapılmadı"},
      {s["id"], Rec::array(), "Qaytarılacaq mal seçilməyib"},
      {s["id"], {line("X", 0), line("W", -1), Rec{{"unit_code", "X"}}, line("ZZ", 1)}, "Qaytarılacaq mal seçilməyib"},
      {s["id"], {line("X", 2.001)}, "Çay: ən çox 2 qaytarmaq olar"},
      {s["id"], {line("W", 2.501)}, "Pendir: ən çox 2.5 qaytarmaq olar"},
      // The first product in the receipt's order is named.
      {s["id"], {line("W", 9), line("X", 9)}, "Çay: ən çox 2 qaytarmaq olar"},
  };
  const int64_t before = count("sales");
  for (const auto& c : cases) EXPECT_EQ(refusal([&] { refund(c.sale_id, c.lines); }), c.want);
  EXPECT_EQ(count("sales"), before);
  EXPECT_THROW(refund(s["id"], {line("X", "abc")}), ValueError);
  // Every line must name its product, even beside lines that do.
  EXPECT_THROW(refund(s["id"], {line("X", 1), Rec{{"qty", 1}}}), ValueError);
  EXPECT_EQ(count("sales"), before);

  // A unit code given twice: the later quantity counts; exactly what is left passes.
  EXPECT_EQ(refund(s["id"], {line("X", 5), line("X", 1)})["total"], 27.5);
  EXPECT_EQ(refund(s["id"], {line("W", 2.5)})["total"], 25.0);
}

TEST_F(RefundTest, RegisterLogAndReceipt) {
  fm->on = true;
  Rec s = sell({line("X", 2)}, {{"card", 20}});
  fm->calls.clear();
  Rec r = refund(s["id"], {line("X", 1)});
  EXPECT_EQ(r, (Rec{{"id", r["id"]}, {"no", 2}, {"total", 27.5}, {"cash", 17.5}, {"card", 10.0},
                    {"warnings", Rec::array()}}));
  EXPECT_EQ(fm->calls, (std::vector<std::string>{"send_refund", "flush_token"}));
  EXPECT_EQ(fm->sent.back(),
            (Rec{{"id", r["id"]},
                 {"parent", {{"id", s["id"]}, {"total", 55.0}, {"card_part", 20.0}, {"credit_part", 0.0},
                             {"cashier", "Aysel"}}},
                 {"items", {{{"name", "Çay"}, {"barcode", "111"}, {"product_id", "X"}, {"quantity", 1.0},
                             {"price", 27.5}, {"net", 27.5}, {"vat", 0}}}},
                 {"cashier", "Aysel"}}));
  EXPECT_EQ((*store.sale(r["id"]))["fiscal_id"], "FR-1");
  EXPECT_EQ(last_log(), "Aysel: Qaytarma №2 (çek №1) 27.50 ₼");
  ASSERT_EQ(pr->receipts.size(), 2u);
  EXPECT_EQ(pr->receipts[1].first["id"], r["id"]);
  EXPECT_TRUE(pr->receipts[1].second);

  // Refused by the register and a broken printer: both travel as warnings.
  const std::string never = "Bu çek vergi kassasından keçməyib — qaytarma vergi kassasına göndərilmədi";
  fm->refund = {false, never};
  pr->fail = "kağız bitib";
  r = refund(s["id"], {line("X", 1)});
  EXPECT_EQ(r["warnings"], (Rec{never, "Çek çap olunmadı: kağız bitib"}));
  EXPECT_EQ((*store.sale(r["id"]))["fiscal_id"], nullptr);
  EXPECT_EQ(e.fiscal_state(), (Rec{{"level", "err"}, {"text", never}}));

  // All back to the card: printed without the drawer; register off asks nothing.
  fm->on = false;
  fm->calls.clear();
  pr->fail.clear();
  Rec c = sell({line("Y", 1)}, {{"card", 27.5}});
  refund(c["id"], {line("Y", 1)});
  EXPECT_FALSE(pr->receipts.back().second);
  EXPECT_TRUE(fm->calls.empty());
}

// The plan alone, from stored rows: no database. A sale of 100.00 (10.00 of
// bonus used, 3.00 earned) on Çay 1 x 25 and Qəhvə 3 x 75, and a cash sale
// of Pendir on two lines.
TEST(RefundPlan, FromTheSaleTheEarlierRefundsAndTheRequest) {
  auto item = [](const char* u, const char* name, double qty, double net) {
    return Rec{{"unit_code", u}, {"name", name}, {"qty", qty}, {"net", net}, {"price", net / qty}};
  };
  const Rec mixed{{"id", "s1"},  {"kind", "sale"},     {"total", 100.0},   {"card", 60},
                  {"debt", 20},   {"bonus_used", 10},   {"bonus_earned", 3},
                  {"items", {item("X", "Çay", 1, 25), item("Y", "Qəhvə", 3, 75)}}};
  // Paid 33.33 by card; Qəhvə's net is no multiple of its quantity.
  const Rec card3{{"id", "s3"}, {"kind", "sale"}, {"total", 95.0}, {"card", 33.33},
                  {"items", {item("X", "Çay", 1, 25), item("Y", "Qəhvə", 3, 70)}}};
  const Rec cheese{{"id", "s2"}, {"kind", "sale"}, {"total", 40.0}, {"card", 0}, {"debt", 0},
                   {"items", {item("W", "Pendir", 1.5, 15), item("W", "Pendir", 2.5, 25)}}};
  auto q = [](const char* u, Rec qty) { return Rec{{"unit_code", u}, {"qty", qty}}; };
  struct Case {
    const char* name;
    const Rec& sale;
    Rec refunded, bonus, lines;
    const char* want;  // "lines | total card debt cash used_back earned_back", or the refusal
  } cases[] = {
      {"whole", mixed, {}, {}, {q("X", 1), q("Y", 3)}, "X 1.0 25.0, Y 3.0 75.0 | 100.0 60.0 20.0 20.0 10.0 3.0"},
      {"part: card, then debt, then cash", mixed, {}, {}, {q("Y", 1)}, "Y 1.0 25.0 | 25.0 15.0 5.0 5.0 2.5 0.75"},
      {"quantity as text", mixed, {}, {}, {q("Y", "1")}, "Y 1.0 25.0 | 25.0 15.0 5.0 5.0 2.5 0.75"},
      {"past what is left", mixed, {{"Y", 2}}, {}, {q("Y", 2)}, "Qəhvə: ən çox 1 qaytarmaq olar"},
      {"the first product past its rest is named", mixed, {{"X", 1}, {"Y", 3}}, {}, {q("Y", 1), q("X", 1)},
       "Çay: ən çox 0 qaytarmaq olar"},
      // The last refund moves what the earlier ones left of the bonus, not its share.
      {"the last refund takes the bonus rest", mixed, {{"X", 1}, {"Y", 2}}, {{"used", 7.51}, {"earned", 2.26}},
       {q("Y", 1)}, "Y 1.0 25.0 | 25.0 15.0 5.0 5.0 2.49 0.74"},
      {"a line's net and the card share round", card3, {}, {}, {q("Y", 1)},
       "Y 1.0 23.33 | 23.33 8.19 0.0 15.14 0.0 0.0"},
      {"two thirds of the line", card3, {}, {}, {q("Y", 2)}, "Y 2.0 46.67 | 46.67 16.37 0.0 30.3 0.0 0.0"},
      {"lines of one product fill in order", cheese, {{"W", 1}}, {}, {q("W", 2)},
       "W 0.5 5.0, W 1.5 15.0 | 20.0 0.0 0.0 20.0 0.0 0.0"},
      {"a quantity is read to 3 decimals", cheese, {}, {}, {q("W", 4.0004)},
       "W 1.5 15.0, W 2.5 25.0 | 40.0 0.0 0.0 40.0 0.0 0.0"},
      {"0.001 past the rest", cheese, {}, {}, {q("W", 4.001)}, "Pendir: ən çox 4 qaytarmaq olar"},
      {"nothing asked", mixed, {}, {}, Rec::array(), "Qaytarılacaq mal seçilməyib"},
      {"only zeros and strangers", mixed, {}, {}, {q("X", 0), q("Z", 2)}, "Qaytarılacaq mal seçilməyib"},
      {"a line that is no map", mixed, {}, {}, {1}, "Sahənin növü düzgün deyil: lines"},
      {"a line without a unit code", mixed, {}, {}, {Rec{{"qty", 1}}}, "'unit_code'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    try {
      const RefundPlan p = plan_refund(c.sale, c.refunded.is_null() ? Rec::object() : c.refunded,
                                       c.bonus.is_null() ? Rec::object() : c.bonus, c.lines);
      for (const Rec& l : p.lines)
        got += (got.empty() ? "" : ", ") + py_str(l["unit_code"]) + " " + py_str(l["qty"]) + " " + py_str(l["net"]);
      const double figures[] = {p.total, p.card, p.debt, p.cash, p.used_back, p.earned_back};
      for (size_t i = 0; i < std::size(figures); ++i) got += (i ? " " : " | ") + py_str(Rec(figures[i]));
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace zp::testing
