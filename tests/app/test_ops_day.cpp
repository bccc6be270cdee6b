// A cashier's whole day through the real API on loopback, then the database
// file read back by the sqlcipher tool.
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

// Seeds one piece-priced product, one weighed product and a customer for debt sales. The expected
// totals below all derive from these prices.
class DayTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    product({{"unit_code", "P1"}, {"code", "101"}, {"name", "Çörək"}, {"barcode", "4760000000017"},
             {"price", 0.8}, {"stock", 100}});
    // Sold by weight: 12.0 is the price of one kilo, and code 42 is what the weight barcode
    // carries padded to 00042.
    product({{"unit_code", "W42"}, {"code", "42"}, {"name", "Pendir"}, {"price", 12.0}, {"weighted", 1},
             {"stock", 20}});
    insert("customers", Rec{{"code", "C1"}, {"name", "Səbinə"}, {"card", "555"}, {"fold", "sebine"}});
  }
  static Rec line(const char* code, double qty) { return Rec{{"unit_code", code}, {"qty", qty}}; }
};

// One continuous story: labels, shift id and drawer sums build on every earlier step, so adding,
// removing or reordering a sale or cash move shifts the figures checked at the end.
TEST_F(DayTest, KassirSellsRefundsMovesCashAndClosesTheShift) {
  const std::string k = login("3333");

  // Look-up by barcode and by weight barcode (22 + code 00042 + 1.250 kg).
  Rec f = ok(k, "find", {{"q", "4760000000017"}});
  EXPECT_EQ(f["product"]["unit_code"], "P1");
  EXPECT_EQ(f["qty"], 1);
  f = ok(k, "find", {{"q", "2200042012507"}});
  EXPECT_EQ(f["product"]["unit_code"], "W42");
  EXPECT_DOUBLE_EQ(f["qty"].get<double>(), 1.25);

  // Pricing keeps the cart for the screen; the sale clears it.
  const Rec cart1 = {{"lines", {line("P1", 2), line("W42", 1.25)}}};
  Rec priced = ok(k, "calc", {{"cart", cart1}});
  // 2 × 0.8 + 1.25 × 12.0 = 1.6 + 15.0 = 16.6.
  EXPECT_DOUBLE_EQ(priced["total"].get<double>(), 16.6);
  EXPECT_EQ(ok(k, "state")["cart"], cart1);

  // The 20 handed over is not the amount booked: 3.4 goes back as change and the sale row keeps
  // cash 16.6.
  Rec s1 = ok(k, "sell", {{"cart", cart1}, {"pay", {{"cash_given", 20}}}});
  EXPECT_EQ(s1["label"], "1");
  EXPECT_DOUBLE_EQ(s1["change"].get<double>(), 3.4);
  EXPECT_TRUE(ok(k, "state")["cart"].is_null());

  Rec s2 = ok(k, "sell", {{"cart", {{"lines", {line("P1", 5)}}}}, {"pay", {{"card", 4}}}});
  EXPECT_EQ(s2["label"], "2");
  // 10 × 0.8 = 8 goes wholly on debt, so the cart names the customer whose cust_debt row receives
  // it.
  Rec s3 = ok(k, "sell",
              {{"cart", {{"lines", {line("P1", 10)}}, {"customer_code", "C1"}}}, {"pay", {{"debt", 8}}}});
  EXPECT_EQ(s3["label"], "3");

  // Park a cart and take it back.
  const Rec parked = {{"lines", {line("P1", 3)}}};
  EXPECT_EQ(ok(k, "hold", {{"cart", parked}})["held"], 1);
  Rec held = ok(k, "held")["list"];
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["cashier"], "Kassir Kamal");
  // Taking a parked cart back also removes it from the held list, hence the count of 0 next.
  EXPECT_EQ(ok(k, "unhold", {{"id", held[0]["id"]}})["cart"], parked);
  EXPECT_EQ(ok(k, "state")["held"], 0);

  // Part of the first sale back: a kassir's refund needs an approving PIN.
  Rec info = ok(k, "refund_info", {{"ref", "1"}});
  EXPECT_EQ(info["id"], s1["id"]);
  const Rec back = {{"sale_id", s1["id"]}, {"lines", {line("P1", 1)}}};
  // The refused attempt must leave no refund behind: the same body is sent again with the PIN, and
  // the sales table ends with a single refund row.
  EXPECT_EQ(err(k, "refund", back), "ADMIN_PIN");
  Rec withpin = back;
  withpin["admin_pin"] = "1111";
  Rec rf = ok(k, "refund", withpin);
  EXPECT_DOUBLE_EQ(rf["total"].get<double>(), 0.8);
  EXPECT_DOUBLE_EQ(rf["cash"].get<double>(), 0.8);

  // Cash in, cash out (a kassir needs a PIN to take cash out).
  EXPECT_EQ(ok(k, "cash_op", {{"op", "vuvov_in"}, {"amount", "50"}, {"note", "Xırda"}})["ok"], true);
  EXPECT_EQ(err(k, "cash_op", {{"op", "vuvov_out"}, {"amount", 20}}), "ADMIN_PIN");
  // Amounts may come as text with a decimal comma, as here, or as a number, as in the refused call
  // above.
  EXPECT_EQ(ok(k, "cash_op", {{"op", "vuvov_out"}, {"amount", "20,00"}, {"admin_pin", "1111"}})["ref"].get<std::string>().size(), 12u);
  EXPECT_EQ(ok(k, "x_report")["ok"], true);
  Rec cs = ok(k, "cash_state");
  // 45.8 in the drawer. The card sale (4) and the debt sale (8) add nothing to it.
  EXPECT_DOUBLE_EQ(cs["vuvov"].get<double>(), 16.6 - 0.8 + 50 - 20);
  EXPECT_EQ(cs["shift"], 1);
  // Three sales and the refund; the closing report's sales_n leaves the refund out and says 3.
  EXPECT_EQ(ok(k, "sales", {{"shift_only", true}})["list"].size(), 4u);

  // Close with everything in the drawer going to the safe.
  Rec closed = ok(k, "shift_close", {{"to_safe", "45,8"}, {"admin_pin", "1111"}});
  EXPECT_EQ(closed["shift"]["id"], 1);
  EXPECT_EQ(closed["report"]["sales_n"], 3);
  EXPECT_EQ(closed["messages"], Rec::array({"1C qovluğu seçilməyib"}));
  EXPECT_DOUBLE_EQ(closed["to_safe"].get<double>(), 45.8);
  // An exact comparison: moving 45.8 out must leave 0.0, with no floating-point residue.
  EXPECT_EQ(ok(k, "cash_state"), (Rec{{"vuvov", 0.0}, {"shift", nullptr}}));
  EXPECT_EQ(err(k, "x_report"), "Açıq növbə yoxdur");

  // The file, read by an outside tool.
  EXPECT_EQ(sqlcipher("SELECT no, kind, cashier, total, cash, card, debt, shift_id FROM sales ORDER BY no;"),
            "1|sale|Kassir Kamal|16.6|16.6|0.0|0.0|1\n"
            "2|sale|Kassir Kamal|4.0|0.0|4.0|0.0|1\n"
            "3|sale|Kassir Kamal|8.0|0.0|0.0|8.0|1\n"
            "4|refund|Kassir Kamal|0.8|0.8|0.0|0.0|1\n");
  // The transfer to the safe is two rows with opposite signs; only the drawer's side carries the
  // shift id, the safe's shows '-'.
  EXPECT_EQ(sqlcipher("SELECT account, delta, kind, note, who, COALESCE(shift_id, '-'), status FROM money ORDER BY id;"),
            "vuvov|50.0|in|Xırda|Kassir Kamal|1|done\n"
            "vuvov|-20.0|out||Kassir Kamal|1|done\n"
            "vuvov|-45.8|transfer|Z — növbə №1|Kassir Kamal|1|done\n"
            "seyf|45.8|transfer|Z — növbə №1|Kassir Kamal|-|done\n");
  // Four rows but three refs, because both sides of the transfer share one.
  EXPECT_EQ(sqlcipher("SELECT COUNT(DISTINCT ref), MIN(length(ref)) FROM money;"), "3|12\n");
  EXPECT_EQ(sqlcipher("SELECT id, cashier, closed_at IS NOT NULL FROM shifts;"), "1|Kassir Kamal|1\n");
  EXPECT_EQ(sqlcipher("SELECT code, delta FROM cust_debt;"), "C1|8.0\n");
  // The blank second line is a cart_restore row that exists with nothing in it; a missing row
  // would print no line at all.
  EXPECT_EQ(sqlcipher("SELECT COUNT(*) FROM held; SELECT value FROM meta WHERE key = 'cart_restore';"), "0\n\n");
  // No call above opens a shift explicitly, yet its opening is logged first. Approvals stay under
  // the cashier's name with the approver in the text, and the attempts refused for want of a PIN
  // add no line here.
  EXPECT_EQ(sqlcipher("SELECT what FROM log WHERE who = 'Kassir Kamal' AND (what LIKE '%təsdiq%' OR what LIKE "
                      "'Pul:%' OR what LIKE 'Növbə%') ORDER BY id;"),
            "Növbə №1 açıldı\n"
            "Qaytarma — təsdiq: Admin Aynur\n"
            "Pul: Kassaya pul qoyuldu 50.00 ₼ — Xırda\n"
            "Kassadan pul götürmək — təsdiq: Admin Aynur\n"
            "Pul: Kassadan pul götürüldü 20.00 ₼\n"
            "Növbəni bağlamaq — təsdiq: Admin Aynur\n"
            "Növbə №1 bağlandı\n"
            "Növbə №1: 45.80 ₼ seyfə keçirildi\n");
}

}  // namespace
}  // namespace zp::testing
