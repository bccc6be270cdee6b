/*
 * Checks the shift side of the store on a fresh database file: which ids a till may use, what may
 * be changed in a shift, how the money report adds up, and how parked carts come and go. Rows are
 * often written straight through SQL beside the store's own calls, so that states those calls
 * would not produce on demand can be read back. The report tests save sales first, add debt and
 * cash rows under the same shift id, then compare the sums. The last test looks at the query plans
 * of the report's statements instead of their results.
 */
#include <gtest/gtest.h>

#include "core/pyvalue.h"
#include "store/zp_store.h"
#include "store/zp_store_schema.h"
#include "store/zp_store_values.h"
#include "tests/testutil.h"

using zp::Rec;

namespace {

class Shifts : public ::testing::Test {
 protected:
  // Must stay declared before the store, whose initializer takes its path from here; members are
  // also destroyed in reverse order, so the store goes before its directory.
  zp::testing::TempDir dir{"zp-shifts"};
  zp::DataStore st{dir.file("zelmoplus.db")};

  // Bypasses start_shift, so a test can pick any id, leave several shifts open at once or preset
  // syn. An open shift is one whose closed_at is NULL.
  void shift_row(int64_t id, bool open, int syn = 0) {
    st.db().execute("INSERT INTO shifts (id, opened_at, closed_at, cashier, syn) VALUES (?, 'x', ?, 'k', ?)",
                    {id, open ? Rec(nullptr) : Rec("y"), syn});
  }
  Rec open_id() {
    auto s = st.open_shift();
    return s ? (*s)["id"] : Rec(nullptr);
  }
};

// A till owns the ids strictly between node_base and node_base + NODE_BASE, and a new shift takes
// the highest id in that range plus one.
TEST_F(Shifts, IdsAndTheOpenShiftStayInsideTheTillsRange) {
  EXPECT_EQ(open_id(), nullptr);
  EXPECT_EQ(st.start_shift("Kassir"), 1);
  auto s = st.open_shift();
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["cashier"], "Kassir");
  EXPECT_EQ((*s)["closed_at"], nullptr);
  EXPECT_EQ((*s)["fiscal_open"], 0);
  EXPECT_EQ((*s)["syn"], 0);
  EXPECT_EQ((*s)["opened_at"].get<std::string>().size(), 19u);

  // Shifts of another till and rows on the range's bounds are not ours.
  st.db().execute("UPDATE shifts SET closed_at = 'y'");
  for (int64_t id = 20000001; id <= 20000009; ++id) shift_row(id, id == 20000005);
  // Both bounds are left open on purpose: if either were counted as inside the range, open_id()
  // below would return it instead of null.
  shift_row(0, true);
  shift_row(zp::NODE_BASE, true);
  EXPECT_EQ(open_id(), nullptr);
  for (int64_t id = 2; id <= 7; ++id) shift_row(id, false);
  EXPECT_EQ(st.start_shift("A"), 8);
  EXPECT_EQ(open_id(), 8);
  st.db().execute("UPDATE shifts SET closed_at = NULL WHERE id IN (5, 6)");  // the highest open one counts
  EXPECT_EQ(open_id(), 8);
  st.db().execute("DELETE FROM shifts WHERE id = 8");
  EXPECT_EQ(open_id(), 6);

  // The same table seen as another till: 20000005 is open although 20000006 to 20000009 are
  // closed, and the next id follows the highest row, 20000009, not the open one.
  st.node_base = 2 * zp::NODE_BASE;
  EXPECT_EQ(open_id(), 20000005);
  EXPECT_EQ(st.start_shift("B"), 20000010);
  // No row lies in this range yet, so numbering starts at the base plus one.
  st.node_base = 3 * zp::NODE_BASE;
  EXPECT_EQ(open_id(), nullptr);
  EXPECT_EQ(st.start_shift("C"), 30000001);
}

TEST_F(Shifts, SetShiftWritesOnlyItsThreeColumns) {
  // Only a syn of 1 falls back to 0 when the shift changes; 0, 2 and 3 stay as they were.
  struct Case {
    int before, after;
  } cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 3}};
  int64_t id = 1;
  for (const auto& c : cases) {
    shift_row(id, true, c.before);
    // The last key would rewrite the id if names were pasted into the statement unchecked; the row
    // must still be found under its old id with cashier 'k'.
    st.set_shift(id, {{"closed_at", "2024-05-01T20:00:00"}, {"cashier", "X"}, {"id = 99, cashier", "Y"}});
    auto row = st.db().one("SELECT * FROM shifts WHERE id = ?", {id});
    EXPECT_EQ((*row)["closed_at"], "2024-05-01T20:00:00");
    EXPECT_EQ((*row)["cashier"], "k");
    EXPECT_EQ((*row)["syn"], c.after) << c.before;
    ++id;
  }
  // Names outside the list alone change nothing, not even syn.
  shift_row(10, true, 1);
  st.set_shift(10, {{"opened_at", "z"}});
  EXPECT_EQ(st.db().scalar("SELECT syn || opened_at FROM shifts WHERE id = 10"), "1x");
  st.set_shift(10, {{"fiscal_open", 1}, {"fiscal_z", 1}});
  // Reads as fiscal_open 1, fiscal_z 1, syn 0: an allowed column did change, so syn dropped from
  // 1.
  EXPECT_EQ(st.db().scalar("SELECT fiscal_open || fiscal_z || syn FROM shifts WHERE id = 10"), "110");
  EXPECT_NO_THROW(st.set_shift(555, {{"closed_at", "y"}}));
}

// No shift 42 exists: the report is built from sums over other tables' rows and needs no shift
// row.
TEST_F(Shifts, ReportOfAnEmptyShiftIsAllZeros) {
  Rec r = st.shift_report(42);
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) {
    keys.push_back(k);
    // The number type is checked along with the value: the two counts are integers, and the sums
    // stay floats even when nothing was added up.
    if (k == "sales_n" || k == "refunds_n") EXPECT_TRUE(v.is_number_integer() && v == 0) << k;
    else EXPECT_TRUE(v.is_number_float() && v == 0.0) << k;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"cash_ops_in", "cash_ops_out", "cash_exp", "debt", "debt_in_cash",
                                            "debt_in_card", "sales_n", "sales", "cash", "card", "discount",
                                            "refunds_n", "refunds", "refund_cash", "refund_card", "net",
                                            "cash_in_box"}));
}

TEST_F(Shifts, ReportSumsOfASmallShift) {
  const int64_t sh = st.start_shift("Kassir");
  st.db().exec_script("INSERT INTO customers (code, name) VALUES ('C1', 'Əli');");
  // Saves a sale without lines and returns its id. The subtotal is rebuilt as total plus discount,
  // and a customer is named only when part of the total is left as debt.
  auto sale = [&](int64_t shift, double total, double cash, double card, double disc, double debt,
                  const char* kind = "sale") {
    Rec s = {{"kind", kind},  {"shift_id", shift}, {"subtotal", total + disc}, {"discount", disc},
             {"total", total}, {"cash", cash},      {"card", card},            {"debt", debt}};
    if (debt) s["customer_code"] = "C1";
    return st.save_sale(s, Rec::array()).first;
  };
  sale(sh, 50, 50, 0, 2, 0);
  sale(sh, 30, 10, 20, 0, 0);
  const std::string with_debt = sale(sh, 15, 5, 0, 0, 10);
  sale(sh, 12, 12, 0, 0, 0, "refund");
  // Another shift's records count nowhere here.
  sale(sh + 1, 99, 99, 0, 9, 0);
  sale(sh + 1, 7, 7, 0, 0, 0, "refund");
  auto c = st.db();
  // Payments are the negative rows: 8 in cash and 4 by card for this shift. The row of +5 raises
  // the debt and carries no money, and the -6 belongs to the next shift.
  c.execute_many("INSERT INTO cust_debt (code, delta, sale_id, cash, card, shift_id) VALUES ('C1', ?, ?, ?, ?, ?)",
                 {{-8, nullptr, 8, 0, sh}, {-4, nullptr, 0, 4, sh}, {-6, nullptr, 6, 0, sh + 1},
                  {5, nullptr, 0, 0, sh}});
  // Only finished rows of the 'vuvov' account count. Out is 5 + 30, as a transfer leaves the
  // drawer too; expenses are 7.5 + 3, as 'sup_pay' joins them; 'other' enters neither sum.
  c.execute_many("INSERT INTO money (account, delta, kind, shift_id, status) VALUES (?, ?, ?, ?, ?)",
                 {{"vuvov", 20, "in", sh, "done"},
                  {"vuvov", -5, "out", sh, "done"},
                  {"vuvov", -30, "transfer", sh, "done"},
                  {"vuvov", -7.5, "expense", sh, "done"},
                  {"vuvov", -3, "sup_pay", sh, "done"},
                  {"vuvov", -2, "other", sh, "done"},
                  {"vuvov", -100, "out", sh, "cancelled"},
                  {"seyf", 30, "safe_in", sh, "done"},
                  {"vuvov", 40, "in", sh + 1, "done"}});
  EXPECT_EQ(zp::to_json(st.shift_report(sh)),
            zp::to_json(Rec{{"cash_ops_in", 20.0}, {"cash_ops_out", 35.0}, {"cash_exp", 10.5}, {"debt", 10.0},
                            {"debt_in_cash", 8.0}, {"debt_in_card", 4.0}, {"sales_n", 3}, {"sales", 95.0},
                            {"cash", 65.0}, {"card", 20.0}, {"discount", 2.0}, {"refunds_n", 1},
                            {"refunds", 12.0}, {"refund_cash", 12.0}, {"refund_card", 0.0}, {"net", 83.0},
                            // 65 - 12 + 8 + 20 - 35 - 10.5
                            {"cash_in_box", 35.5}}));
  // The sale's own debt row is no payment and stays out of debt_in_*.
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM cust_debt WHERE sale_id = ?", {with_debt}), 1);
}

// Raw net is 10.004 - 5.005 = 4.999, which rounds to 5.0; subtracting the rounded sums would give
// 10.0 - 5.01 = 4.99. The cash in the box follows the same rule.
TEST_F(Shifts, NetIsRoundedOnceFromTheRawSums) {
  for (auto [kind, total] : {std::pair{"sale", 10.004}, std::pair{"refund", 5.005}})
    st.save_sale({{"kind", kind}, {"shift_id", 3}, {"subtotal", total}, {"discount", 0}, {"total", total},
                  {"cash", total}},
                 Rec::array());
  Rec r = st.shift_report(3);
  EXPECT_EQ(r["sales"], 10.0);
  EXPECT_EQ(r["refunds"], 5.01);
  EXPECT_EQ(r["net"], 5.0);
  EXPECT_EQ(r["cash_in_box"], 5.0);
}

TEST(Held, ParkListAndTakeBack) {
  zp::testing::TempDir dir("zp-held");
  zp::DataStore st(dir.file("zelmoplus.db"));
  EXPECT_TRUE(st.held().empty());
  Rec cart = {{"lines", {{{"unit_code", "U1"}, {"name", "Çörək şəkərli"}, {"qty", 2}}, {{"unit_code", "U2"}}}},
              {"total", 3.4},
              {"customer_code", nullptr}};
  st.hold("Kassir", cart);
  st.hold("Admin", {{"lines", Rec::array()}, {"note", "ə"}});
  st.hold("Admin", Rec::object());
  // A null list must count as no lines, just like a missing or an empty one.
  st.hold("Admin", {{"lines", nullptr}, {"total", 0}});
  {
    auto c = st.db();
    // Stored as readable JSON, letters unescaped, keys in order.
    EXPECT_EQ(c.scalar("SELECT data FROM held WHERE id = 1"),
              "{\"lines\": [{\"unit_code\": \"U1\", \"name\": \"Çörək şəkərli\", \"qty\": 2}, {\"unit_code\": \"U2\"}], "
              "\"total\": 3.4, \"customer_code\": null}");
    // Rows 5 to 7 hold what hold() does not write here: NULL, empty text and broken JSON. Each
    // must still be listed, with zero lines and a zero total.
    c.execute("INSERT INTO held (created_at, cashier, data) VALUES ('t', 'K', NULL), ('t', 'K', ''), ('t', 'K', '{bad')");
  }
  auto list = st.held();
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0]["cashier"], "Kassir");
  EXPECT_EQ(list[0]["created_at"].get<std::string>().size(), 19u);
  EXPECT_EQ(list[0]["data"], cart);
  std::vector<std::string> keys;
  for (auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_at", "cashier", "lines", "total", "data"}));
  // Lines is the number of entries in the cart, not the sum of quantities: the first cart has 2
  // entries, one of them with qty 2.
  struct Want {
    int64_t lines;
    double total;
  } want[] = {{2, 3.4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]["id"], static_cast<int64_t>(i + 1));
    EXPECT_EQ(list[i]["lines"], want[i].lines) << i;
    EXPECT_EQ(list[i]["total"], want[i].total) << i;
  }
  EXPECT_EQ(list[4]["data"], Rec::object());
  EXPECT_EQ(list[6]["data"], Rec::object()) << "a damaged row does not hide the others";

  auto back = st.unhold(1);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list[0]["data"]);
  EXPECT_FALSE(st.unhold(1)) << "a cart is handed out once";
  EXPECT_FALSE(st.unhold(99));
  EXPECT_EQ(st.held().size(), 6u);
  // Removes the highest id, leaving 2 to 6. Numbering by the highest remaining row would hand out
  // 7 again, so this shows that used ids are remembered.
  st.unhold(7);
  st.hold("K", Rec::object());
  EXPECT_EQ(st.held().back()["id"], 8) << "ids are never given again";
}

}  // namespace

// The report must cost what the shift holds, not what the shop ever wrote: a
// table scan here grows with every sale, debt row and cash move of the past.
TEST_F(Shifts, ReportStatementsGoThroughIndexes) {
  zp::Conn c = st.db();
  for (const char* sql : zp::SHIFT_REPORT_SQL) {
    const std::vector<std::string> plan = zp::query_plan(c, sql, {1});
    // An empty plan would let the loop below pass without checking anything.
    ASSERT_FALSE(plan.empty()) << sql;
    for (const std::string& step : plan) {
      EXPECT_FALSE(step.starts_with("SCAN")) << step << "\n" << sql;
      // Stricter than refusing scans: a lookup by integer primary key, a covering index or a
      // temporary b-tree for sorting is worded differently in the plan and fails here too.
      EXPECT_NE(step.find("USING INDEX"), std::string::npos) << step << "\n" << sql;
    }
  }
}

