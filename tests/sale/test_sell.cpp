// Selling: the payment split and its refusals, the stored record with its
// effects, the tax register's answer and the receipt or drawer.
#include "tests/sale/ops_fixture.h"

namespace zp::testing {
namespace {

class SellTest : public OpsTest {
 protected:
  void SetUp() override {
    product({{"unit_code", "P"}, {"name", "Un"}, {"barcode", "4760001"}, {"price", 2.5}, {"stock", 100}});
    product({{"unit_code", "Q"}, {"name", "Yağ"}, {"barcode", "4760002"}, {"price", 10.0}, {"stock", 10}});
    product({{"unit_code", "R"}, {"name", "Pendir"}, {"barcode", "4760003"}, {"price", 20.0}, {"stock", 10}, {"vat", 0}});
    // The customer is looked up by card 111 but stored under code C1; the 30 is the opening bonus
    // balance.
    customer({{"code", "C1"}, {"card", "111"}}, 30);
  }

  // P costs 2.5, so a quantity of 8 makes a total of 20.00, 5 makes 12.50 and 2 makes 5.00.
  static Rec cart(double qty_p, const char* customer = nullptr) {
    Rec c{{"lines", {line("P", qty_p)}}};
    if (customer) c["customer_code"] = customer;
    return c;
  }
};

TEST_F(SellTest, PaymentSplitAndRefusals) {
  // The card is taken first, then debt up to what remains, and cash is the rest. For a total of 20
  // with card 5 and debt 30, debt is cut to 15 and cash is 0. Missing, null or empty cash_given
  // means the exact amount was handed over, whereas 0 is a real amount and is refused as too
  // little.
  struct Case {
    const char* name;
    Rec cart, pay;
    // Only "0" switches debt off; the rows with an empty value and "no" both still allow it.
    const char* debt_on;
    // "card debt cash paid change customer" of the stored sale, or the refusal.
    const char* want;
  } cases[] = {
      {"card above total is bounded", cart(8), {{"card", 25}}, "1", "20.0 0.0 0.0 0.0 0.0 "},
      {"negative card is 0", cart(8), {{"card", -5}}, "1", "0.0 0.0 20.0 20.0 0.0 "},
      {"debt takes at most the rest", cart(8, "111"), {{"card", 5}, {"debt", 30}}, "1", "5.0 15.0 0.0 0.0 0.0 C1"},
      {"one qepik short", cart(5), {{"cash_given", 12.49}}, "1", "Nağd pul azdır: 12.50 ₼ lazımdır"},
      {"exact cash", cart(5), {{"cash_given", 12.5}}, "1", "0.0 0.0 12.5 12.5 0.0 "},
      {"change", cart(5), {{"cash_given", 20}}, "1", "0.0 0.0 12.5 20.0 7.5 "},
      {"cash as text", cart(5), {{"cash_given", "12.5"}}, "1", "0.0 0.0 12.5 12.5 0.0 "},
      {"empty cash given", cart(5), {{"cash_given", ""}}, "1", "0.0 0.0 12.5 12.5 0.0 "},
      {"null cash given", cart(5), {{"cash_given", nullptr}}, "1", "0.0 0.0 12.5 12.5 0.0 "},
      {"zero cash given", cart(2), {{"cash_given", 0}}, "1", "Nağd pul azdır: 5.00 ₼ lazımdır"},
      {"card covers all, cash handed", cart(2), {{"card", 5}, {"cash_given", 10}}, "1", "5.0 0.0 0.0 10.0 10.0 "},
      {"debt without customer", cart(2), {{"debt", 10}}, "1", "Nisyə üçün müştəri seçin"},
      {"unknown customer", cart(2, "ZZZ"), {{"debt", 10}}, "1", "Nisyə üçün müştəri seçin"},
      {"unknown customer, no debt", cart(2, "ZZZ"), Rec::object(), "1", "0.0 0.0 5.0 5.0 0.0 "},
      {"debt switched off", cart(2, "111"), {{"debt", 10}}, "0", "Nisyə satış söndürülüb (Parametrlər → Satış)"},
      {"debt_on empty allows", cart(2, "111"), {{"debt", 10}}, "", "0.0 5.0 0.0 0.0 0.0 C1"},
      {"debt_on no allows", cart(2, "111"), {{"debt", "3"}}, "no", "0.0 3.0 2.0 2.0 0.0 C1"},
      {"empty cart", Rec::object(), Rec::object(), "1", "Səbət boşdur"},
      {"only unknown goods", Rec{{"lines", {line("NOPE", 1)}}}, Rec::object(), "1", "Səbət boşdur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.set_meta("debt_on", c.debt_on);
    // The store is shared by all rows, so a refusal is checked against the count just before it,
    // not against zero.
    const int64_t before = count("sales");
    std::string got;
    try {
      Rec r = e.sell(c.cart, c.pay, kassir);
      auto s = store.sale(r["id"]);
      ASSERT_TRUE(s);
      got = py_str((*s)["card"]) + " " + py_str((*s)["debt"]) + " " + py_str((*s)["cash"]) + " " +
            py_str((*s)["paid"]) + " " + py_str((*s)["change"]) + " " + py_str((*s)["customer_code"]);
      // The change told to the cashier must equal the change saved with the sale.
      EXPECT_EQ(r["change"], (*s)["change"]);
    } catch (const VuvovError& err) {
      // A refusal's text goes into the same string as a stored result, so one comparison at the
      // end serves both kinds of row.
      got = err.what();
      EXPECT_EQ(count("sales"), before);
    }
    EXPECT_EQ(got, c.want);
  }
  // Refusals before the first stored sale opened no shift; the first sale did.
  EXPECT_EQ(count("shifts"), 1);
}

TEST_F(SellTest, UnreadableAmountIsAnOrdinaryErrorAndStoresNothing) {
  // Each amount is tried alone, with plain text and with "nan", which many number parsers would
  // accept and which would then spoil every sum.
  for (const char* key : {"card", "debt", "cash_given"}) {
    SCOPED_TRACE(key);
    EXPECT_THROW(e.sell(cart(2, "111"), Rec{{key, "abc"}}, kassir), ValueError);
    EXPECT_THROW(e.sell(cart(2, "111"), Rec{{key, "nan"}}, kassir), ValueError);
  }
  EXPECT_EQ(count("sales"), 0);
  // Amounts must be read before a shift is opened, or a typing mistake would leave an empty shift
  // behind.
  EXPECT_EQ(count("shifts"), 0);
}

TEST_F(SellTest, StoredRecordEffectsAndRegisterRequest) {
  store.set_meta("bonus_pct", "5");
  // 10.00 + 20.00, 5.00 of bonus spread over them, 5% earned on 25.00.
  Rec c{{"lines", {line("Q", 1), line("R", 1)}}, {"customer_code", "111"}, {"bonus_use", 5}};
  // Card 10 and debt 5 leave 10 in cash; 20 was handed over, so the change is 10.
  Rec r = e.sell(c, Rec{{"card", 10}, {"debt", 5}, {"cash_given", 20}}, kassir);

  const std::string id = r["id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(r, (Rec{{"id", id},
                    {"no", 1},
                    {"total", 25.0},
                    {"change", 10.0},
                    {"fiscal", "FS-1"},
                    {"warnings", Rec::array()},
                    {"bonus_used", 5.0},
                    {"bonus_earned", 1.25}}));

  Rec s = *store.sale(id);
  // These fields must all be filled in, including discount and disc_pct, whose values are not
  // compared below.
  for (const char* k : {"kind", "shift_id", "cashier", "customer_code", "subtotal", "discount", "total", "cash",
                        "card", "paid", "change", "disc_pct", "bonus_used", "bonus_earned", "debt", "fiscal_id"})
    EXPECT_FALSE(s[k].is_null()) << k;
  EXPECT_EQ(py_str(s["kind"]) + " " + py_str(s["shift_id"]) + " " + py_str(s["cashier"]) + " " +
                py_str(s["customer_code"]) + " " + py_str(s["subtotal"]) + " " + py_str(s["total"]) + " " +
                py_str(s["cash"]) + " " + py_str(s["card"]) + " " + py_str(s["debt"]) + " " + py_str(s["paid"]) +
                " " + py_str(s["bonus_used"]) + " " + py_str(s["bonus_earned"]) + " " + py_str(s["fiscal_id"]),
            "sale 1 Aysel C1 30.0 25.0 10.0 10.0 5.0 20.0 5.0 1.25 FS-1");
  ASSERT_EQ(s["items"].size(), 2u);
  // The rounded nets must still add up to the total, 8.33 + 16.67 = 25.00.
  EXPECT_EQ(s["items"][0]["net"], 8.33);
  EXPECT_EQ(s["items"][1]["net"], 16.67);

  // Effects: stock, bonus balance (30 - 5 + 1.25) and the debt row.
  EXPECT_EQ(scalar("SELECT stock FROM products WHERE unit_code = 'Q'"), 9.0);
  EXPECT_EQ(scalar("SELECT balance FROM bonus WHERE code = 'C1'"), 26.25);
  // The debt row holds the 5.00 on credit and names the receipt it came from.
  EXPECT_EQ(py_str(scalar("SELECT delta || ' ' || note FROM cust_debt WHERE code = 'C1'")), "5.0 Çek №1");

  // The register got the lines after bonus spreading, then the token was kept.
  EXPECT_EQ(fm->calls, (std::vector<std::string>{"open_shift", "send_sale", "flush_token"}));
  ASSERT_EQ(fm->sent.size(), 1u);
  // The register is told the cash kept, 10.0, not the 20 handed over, so the three parts add up to
  // the total. Each line carries its full price beside the reduced net.
  EXPECT_EQ(fm->sent[0], (Rec{{"id", id},
                              {"total", 25.0},
                              {"cash_part", 10.0},
                              {"card_part", 10.0},
                              {"credit_part", 5.0},
                              {"cashier", "Aysel"},
                              {"items",
                               {{{"name", "Yağ"}, {"barcode", "4760002"}, {"product_id", "Q"}, {"quantity", 1.0},
                                 {"price", 10.0}, {"net", 8.33}, {"vat", 1}},
                                {{"name", "Pendir"}, {"barcode", "4760003"}, {"product_id", "R"}, {"quantity", 1.0},
                                 {"price", 20.0}, {"net", 16.67}, {"vat", 0}}}}}));
  EXPECT_EQ(e.fiscal_state()["level"], "ok");

  // The receipt is printed from the stored record, fiscal id included, with the drawer.
  ASSERT_EQ(pr->receipts.size(), 1u);
  // Finding the fiscal id here shows that printing comes after the register's answer has been
  // stored.
  EXPECT_EQ(pr->receipts[0].first["fiscal_id"], "FS-1");
  EXPECT_TRUE(pr->receipts[0].second);
  // The log holds only the shift opening; an ordinary sale adds no entry of its own.
  EXPECT_EQ(py_str(scalar("SELECT GROUP_CONCAT(who || ': ' || what, ' | ') FROM log")), "Aysel: Növbə №1 açıldı");
}

TEST_F(SellTest, RegisterRefusalAndPrinterFaultBecomeWarnings) {
  fm->sale = {false, "Şəbəkə xətası"};
  pr->fail = "Printer cavab vermir";
  Rec r = e.sell(cart(2), Rec::object(), kassir);
  EXPECT_EQ(r["fiscal"], nullptr);
  // Warnings follow the order of the steps, register first and printer second. The register's text
  // is passed on as it is, while the printer's gets a prefix.
  EXPECT_EQ(r["warnings"], (Rec{"Şəbəkə xətası",
                                "Çek çap olunmadı: Printer cavab vermir"}));
  // The sale stays stored with its full total, only without a fiscal id.
  Rec s = *store.sale(r["id"]);
  EXPECT_EQ(s["fiscal_id"], nullptr);
  EXPECT_EQ(s["total"], 5.0);
  // The token is flushed even when the register refused the sale.
  EXPECT_EQ(fm->calls.back(), "flush_token");
  EXPECT_EQ(e.fiscal_state(), (Rec{{"level", "err"}, {"text", "Şəbəkə xətası"}}));

  // Register switched off: nothing asked, no warning, no fiscal id.
  fm->on = false;
  // Cleared so that the empty list below speaks only for the sale made with the register off.
  fm->calls.clear();
  pr->fail.clear();
  r = e.sell(cart(2), Rec::object(), kassir);
  EXPECT_EQ(r["warnings"], Rec::array());
  EXPECT_EQ(r["fiscal"], nullptr);
  EXPECT_TRUE(fm->calls.empty());
}

TEST_F(SellTest, ReceiptOrDrawerOnly) {
  // With the register off, any warning counted below can come only from the printer or the drawer.
  fm->on = false;
  // Only a literal false suppresses the receipt; 0 and empty text still print. Without a receipt
  // the drawer is kicked separately, and only if cash is due, the setting is on and a printer is
  // set. A card payment of 5 covers the whole cart of 2 x 2.5, so the drawer stays shut.
  struct Case {
    const char* name;
    Rec pay;
    const char* printer;
    const char* drawer;
    bool fail;
    // receipts printed, drawer flag of the receipt (or -1), drawer kicks, warnings
    int receipts, drawer_flag, kicks, warnings;
  } cases[] = {
      {"print false, cash, drawer on", {{"print", false}}, "POS-80", "1", false, 0, -1, 1, 0},
      {"print false, all by card", {{"print", false}, {"card", 5}}, "POS-80", "1", false, 0, -1, 0, 0},
      {"print false, drawer setting off", {{"print", false}}, "POS-80", "0", false, 0, -1, 0, 0},
      {"print false, no printer", {{"print", false}}, "", "1", false, 0, -1, 0, 0},
      {"print false, drawer fails", {{"print", false}}, "POS-80", "1", true, 0, -1, 0, 1},
      {"print 0 still prints", {{"print", 0}}, "POS-80", "1", false, 1, 1, 0, 0},
      {"print empty text prints", {{"print", ""}}, "POS-80", "1", false, 1, 1, 0, 0},
      {"card only: receipt without drawer", {{"card", 5}}, "POS-80", "1", false, 1, 0, 0, 0},
      {"no printer set: nothing, no warning", Rec::object(), "", "1", false, 0, -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Records from the previous row would otherwise be counted again.
    pr->receipts.clear();
    pr->drawers = 0;
    pr->fail = c.fail ? "kağız bitib" : "";
    store.set_meta("printer", c.printer);
    store.set_meta("drawer", c.drawer);
    Rec r = e.sell(cart(2), c.pay, kassir);
    EXPECT_EQ(static_cast<int>(pr->receipts.size()), c.receipts);
    // A flag of -1 means no receipt is expected, so there is no drawer flag to compare.
    if (c.drawer_flag >= 0 && !pr->receipts.empty()) {
      EXPECT_EQ(pr->receipts[0].second, c.drawer_flag == 1);
    }
    // When a receipt is printed, the drawer request travels as its flag and the separate kick
    // count stays 0.
    EXPECT_EQ(pr->drawers, c.kicks);
    EXPECT_EQ(static_cast<int>(r["warnings"].size()), c.warnings);
    if (c.warnings) {
      // A drawer fault is reported with the same wording as a failed receipt.
      EXPECT_EQ(r["warnings"][0], "Çek çap olunmadı: kağız bitib");
    }
  }
}

}  // namespace
}  // namespace zp::testing
