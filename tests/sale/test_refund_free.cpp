// Refund without a receipt: linked to a recent sale that still holds all the
// goods, or stored at today's prices with no sale, customer or register.
#include <optional>

#include "tests/sale/ops_fixture.h"

namespace zp::testing {
namespace {

struct Sold {
  Rec lines;
  int days_ago;
  bool fiscal = false;
  bool by_card = false;
  Rec refunded = nullptr;  // lines refunded by receipt beforehand
};

// A fresh till for each case.
struct Till {
  // Members initialise in declaration order, and both store and v take their paths from dir, so
  // dir has to stay first.
  TempDir dir{"zp-free"};
  DataStore store{dir.file("zelmoplus.db")};
  Vuvov v{store, dir.path().string()};
  const Rec user{{"name", "Aysel"}};

  Till() {
    Conn c = store.db();
    c.execute("INSERT INTO products (unit_code, name, fold, price, stock) VALUES ('A', 'Alma', 'alma', 2, 10)");
    c.execute("INSERT INTO products (unit_code, name, fold, price, stock) VALUES ('B', 'Banan', 'banan', 3, 10)");
  }

  // The card part is bounded to the total, so 1000 pays any of these by card.
  Rec sell(const Sold& s) {
    Rec r = v.sell(Rec{{"lines", s.lines}}, s.by_card ? Rec{{"card", 1000}} : Rec::object(), user);
    Conn c = store.db();
    // Backdates the sale after the fact, since selling stamps the current time. With days_ago 20
    // the modifier is "-20 days", applied to local time.
    c.execute("UPDATE sales SET created_at = strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime', ?) WHERE id = ?",
              {"-" + std::to_string(s.days_ago) + " days", r["id"]});
    if (s.fiscal) c.execute("UPDATE sales SET fiscal_id = 'F1' WHERE id = ?", {r["id"]});
    // Runs after the date change, so the earlier refund is itself dated today while its sale is
    // old.
    if (!s.refunded.is_null()) v.refund(r["id"], s.refunded, user);
    return r;
  }
};

// The quantity is a Rec, not a number, so that tests can also pass text such as "2" or an empty
// string.
Rec line(const char* unit, const Rec& qty) { return Rec{{"unit_code", unit}, {"qty", qty}}; }

TEST(RefundFreeTest, LinkedToARecentSaleThatHoldsEverything) {
  // In the first two rows 5 of A were sold and 2 came back, leaving 3. Asking for 3 links to that
  // sale and gives 3 x 2 = 6.0; asking for 4 exceeds what is left, so the refund is unlinked at
  // 8.0. The pay rows show that only the exact text "card" sends unlinked money to the card:
  // "Card" and an empty string both give cash.
  struct Case {
    const char* name;
    std::vector<Sold> sales;
    Rec lines;
    const char* pay;
    int linked;        // index into `sales`, -1 for none
    const char* want;  // "total card cash"
  } cases[] = {
      {"enough left after an earlier refund", {{{line("A", 5)}, 20, false, false, {line("A", 2)}}}, {line("A", 3)},
       "cash", 0, "6.0 0.0 6.0"},
      {"not enough left", {{{line("A", 5)}, 20, false, false, {line("A", 2)}}}, {line("A", 4)}, "cash", -1,
       "8.0 0.0 8.0"},
      {"goods of two sales", {{{line("A", 1)}, 1}, {{line("B", 1)}, 1}}, {line("A", 1), line("B", 1)}, "cash", -1,
       "5.0 0.0 5.0"},
      {"31 days old", {{{line("A", 5)}, 31}}, {line("A", 1)}, "cash", -1, "2.0 0.0 2.0"},
      {"registered sale first, even older", {{{line("A", 1)}, 10, true}, {{line("A", 1)}, 1}}, {line("A", 1)},
       "cash", 0, "2.0 0.0 2.0"},
      {"newest first among equals", {{{line("A", 1)}, 10}, {{line("A", 1)}, 1}}, {line("A", 1)}, "cash", 1,
       "2.0 0.0 2.0"},
      {"repeated lines add up", {{{line("A", 3)}, 1}}, {line("A", 1), line("A", 2)}, "cash", 0, "6.0 0.0 6.0"},
      {"linked: money follows the sale, not pay", {{{line("A", 2)}, 1, false, true}}, {line("A", 1)}, "cash", 0,
       "2.0 2.0 0.0"},
      {"linked cash sale, pay card", {{{line("A", 2)}, 1}}, {line("A", 1)}, "card", 0, "2.0 0.0 2.0"},
      {"unlinked, pay card", {}, {line("A", 2)}, "card", -1, "4.0 4.0 0.0"},
      {"unlinked, pay Card", {}, {line("A", 2)}, "Card", -1, "4.0 0.0 4.0"},
      {"unlinked, pay empty", {}, {line("A", 2)}, "", -1, "4.0 0.0 4.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Till t;
    std::vector<Rec> sold;
    // Keeps the results in table order, because linked is an index into this list.
    for (const auto& s : c.sales) sold.push_back(t.sell(s));
    Rec r = t.v.refund_free(c.lines, c.pay, t.user);
    EXPECT_EQ(py_str(r["total"]) + " " + py_str(r["card"]) + " " + py_str(r["cash"]), c.want);
    Rec stored = *t.store.sale(r["id"]);
    if (c.linked < 0) {
      EXPECT_EQ(r["linked_no"], nullptr);
      EXPECT_EQ(stored["parent_id"], nullptr);
    } else {
      // The caller gets the sale's printed number, while the stored row points to its id.
      EXPECT_EQ(r["linked_no"], sold[c.linked]["no"]);
      EXPECT_EQ(stored["parent_id"], sold[c.linked]["id"]);
    }
    // Stock comes back either way.
    Conn conn = t.store.db();
    // Expected stock starts at 10, loses the net quantity sold and regains the refund. In the
    // first row that is 10 - (5 - 2) + 3 = 10.
    double want_a = 0;
    for (const Rec& l : c.lines)
      if (l["unit_code"] == "A") want_a += l["qty"].get<double>();
    double sold_a = 0;
    for (const auto& s : c.sales) {
      for (const Rec& l : s.lines)
        if (l["unit_code"] == "A") sold_a += l["qty"].get<double>();
      // Subtracts without looking at the unit code, which holds because the table's earlier
      // refunds contain only A.
      if (!s.refunded.is_null())
        for (const Rec& l : s.refunded) sold_a -= l["qty"].get<double>();
    }
    EXPECT_EQ(conn.scalar("SELECT stock FROM products WHERE unit_code = 'A'"), 10 - sold_a + want_a);
  }
}

class RefundFreeOpsTest : public OpsTest {
 protected:
  void SetUp() override {
    // The product is inactive, so the tests below also show that goods withdrawn from sale can
    // still be refunded.
    product({{"unit_code", "D"}, {"code", "0042"}, {"name", "Dəftər"}, {"barcode", "4760042"}, {"price", 3.35},
             {"stock", 1}, {"active", 0}});
  }
};

TEST_F(RefundFreeOpsTest, UnlinkedRefundAtTodaysPrice) {
  fm->calls.clear();
  // The quantity is text on purpose; the stored line further down must hold 2.0, and 2 x 3.35
  // gives 6.7.
  Rec r = e.refund_free(Rec{line("D", "2")}, "cash", kassir);
  // The id is generated, so it is copied from the result; every other key must match exactly, and
  // an extra key would fail the comparison.
  EXPECT_EQ(r, (Rec{{"id", r["id"]},
                    {"no", 1},
                    {"total", 6.7},
                    {"cash", 6.7},
                    {"card", 0.0},
                    {"warnings", {"Çeksiz qaytarma vergi kassasına göndərilmədi: satış çeki tapılmadı"}},
                    {"linked_no", nullptr}}));
  // Journalled as skipped, never sent; the register's state is not touched.
  EXPECT_EQ(fm->calls, (std::vector<std::string>{"open_shift", "mark_skip"}));
  ASSERT_EQ(fm->skipped.size(), 1u);
  EXPECT_EQ(fm->skipped[0].first, r["id"].get<std::string>());
  EXPECT_EQ(fm->skipped[0].second, 6.7);

  Rec s = *store.sale(r["id"]);
  EXPECT_EQ(py_str(s["kind"]) + " " + py_str(s["parent_id"]) + " [" + py_str(s["customer_code"]) + "] " +
                py_str(s["debt"]) + " " + py_str(s["bonus_used"]) + " " + py_str(s["paid"]) + " " +
                py_str(s["shift_id"]),
            "refund None [] 0.0 0.0 6.7 1");
  ASSERT_EQ(s["items"].size(), 1u);
  const Rec& it = s["items"][0];
  EXPECT_EQ(py_str(it["code"]) + " " + py_str(it["name"]) + " " + py_str(it["barcode"]) + " " + py_str(it["qty"]) +
                " " + py_str(it["price"]) + " " + py_str(it["net"]),
            "0042 Dəftər 4760042 2.0 3.35 6.7");
  // Stock was 1 and the two returned units make it 3.
  EXPECT_EQ(scalar("SELECT stock FROM products WHERE unit_code = 'D'"), 3.0);
  EXPECT_EQ(last_log(), "Aysel: Çeksiz qaytarma №1 6.70 ₼");
  ASSERT_EQ(pr->receipts.size(), 1u);
  // The second part of a recorded receipt is the drawer flag, set here because the money is paid
  // in cash.
  EXPECT_TRUE(pr->receipts[0].second);

  // Register off: no journal row, no warning; to the card: no drawer.
  fm->on = false;
  r = e.refund_free(Rec{line("D", 1)}, "card", kassir);
  EXPECT_EQ(r["warnings"], Rec::array());
  EXPECT_EQ(fm->skipped.size(), 1u);
  EXPECT_FALSE(pr->receipts.back().second);
}

TEST_F(RefundFreeOpsTest, RefusalsStoreNothing) {
  EXPECT_EQ(refusal([&] { e.refund_free(Rec::array(), "cash", kassir); }), "Qaytarılacaq mal seçilməyib");
  EXPECT_EQ(refusal([&] {
              // Zero, negative, missing and empty quantities are dropped, which leaves nothing to
              // refund and gives the same refusal as an empty list.
              e.refund_free(Rec{line("D", 0), line("D", -1), Rec{{"unit_code", "D"}}, line("D", "")}, "cash", kassir);
            }),
            "Qaytarılacaq mal seçilməyib");
  // One unknown product refuses the whole refund, even though the other line is valid.
  EXPECT_EQ(refusal([&] { e.refund_free(Rec{line("D", 1), line("ZZ", 1)}, "cash", kassir); }), "Mal tapılmadı: ZZ");
  // Malformed input ends in ValueError instead of a worded refusal.
  EXPECT_THROW(e.refund_free(Rec{Rec{{"qty", 1}}}, "cash", kassir), ValueError);
  EXPECT_THROW(e.refund_free(Rec{line("D", "bir")}, "cash", kassir), ValueError);
  EXPECT_EQ(count("sales"), 0);
  // No shift either, so the checks must run before a shift is opened on demand.
  EXPECT_EQ(count("shifts"), 0);
}

}  // namespace
}  // namespace zp::testing
