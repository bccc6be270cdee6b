// The dashboard on one fixture shop: a refund today, a phone sale in an extra
// till's range, named and unnamed tills, a history copy, stock warnings,
// suppliers and customers in debt, expenses.
#include "core/timeutil.h"
#include "mobile/dash.h"
#include "tests/mobile/mobile_fixture.h"

namespace zp::testing {
namespace {

// Seeds one small shop through row helpers, so each test reads the same known figures from
// build_dash or dash_sig. Dates are counted from the current day because the dashboard splits its
// sums into today, yesterday and earlier.
class DashTest : public MobileTest {
 protected:
  // Taken once per test object, so the seeded rows and the expected texts share one date.
  std::string today = now_text().substr(0, 10);
  static std::string now_text() { return zp::now(); }
  std::string day(int delta) {
    std::time_t t = std::time(nullptr) + delta * 86400;
    return local_time_text(t, "%Y-%m-%d");
  }
  // An empty date means today. The one sale given syn 2, h1, must add its 100 to none of the
  // expected sums.
  void sale(const std::string& id, int64_t no, const char* kind, const std::string& cashier, double total, double cash,
            double card, double disc = 0, int syn = 0, std::string date = "") {
    insert("sales", Rec{{"id", id}, {"no", no}, {"kind", kind}, {"created_at", (date.empty() ? today : date) + "T10:00:00"},
                        {"cashier", cashier}, {"total", total}, {"cash", cash}, {"card", card}, {"discount", disc},
                        {"syn", syn}});
  }
  // The line copies its time from the sale row by a query, so the sale has to be inserted first.
  void line(const std::string& sid, const std::string& unit, const std::string& name, double qty, double net, double cost) {
    insert("sale_items", Rec{{"sale_id", sid}, {"unit_code", unit}, {"name", name}, {"qty", qty}, {"net", net}, {"cost", cost},
                             {"created_at", store.db().scalar("SELECT created_at FROM sales WHERE id = ?", {sid})}});
  }
  void SetUp() override {
    MobileTest::SetUp();
    insert("nodes", Rec{{"no", 3}, {"name", "Bar"}});
    insert("nodes", Rec{{"no", 4}, {"name", "VUVOV-4"}});
    insert("groups", Rec{{"code", "G1"}, {"name", "İçki"}});
    // Products with stock above zero make up the stock block: A, B, L1 and L2 cost 150 + 60 + 9 +
    // 1 = 220 and sell for 250 + 100 + 18 + 2 = 370.
    product(Rec{{"unit_code", "A"}, {"name", "Ayran"}, {"group_code", "G1"}, {"stock", 50}, {"cost", 3}, {"price", 5}});
    product(Rec{{"unit_code", "B"}, {"name", "Bal"}, {"stock", 5}, {"cost", 12}, {"price", 20}});
    product(Rec{{"unit_code", "L1"}, {"name", "Limon"}, {"stock", 9}, {"min_stock", 10}, {"cost", 1}, {"price", 2}, {"unit_name", "kq"}});
    product(Rec{{"unit_code", "L2"}, {"name", "Lobya"}, {"stock", 1}, {"min_stock", 1.5}, {"cost", 1}, {"price", 2}});
    // All three are out of stock and n_out counts them, but Sabun, with neither a minimum nor a
    // sale line, is missing from the listed rows.
    product(Rec{{"unit_code", "O1"}, {"name", "Duz"}, {"stock", 0}, {"min_stock", 5}});
    product(Rec{{"unit_code", "O2"}, {"name", "Çay"}, {"stock", -1}, {"min_stock", 0}, {"unit_name", "qutu"}});
    product(Rec{{"unit_code", "O3"}, {"name", "Sabun"}, {"stock", 0}});

    // The till follows from the sale number in steps of ten million: 5 falls to till 1, 30000001
    // to till 3, 100000001 to till 10. Sale s3 is also in till 3's range, but its cashier's phone
    // mark moves it to the phone row.
    sale("s1", 5, "sale", "Aynur", 10, 10, 0);
    sale("s2", 30000001, "sale", "Bəxtiyar", 20, 0, 20, 2.5);
    sale("s3", 30000002, "sale", "📱 Orxan", 7.5, 7.5, 0);
    sale("r1", 6, "refund", "Aynur", 4, 4, 0);
    sale("s4", 40000001, "sale", "Aynur", 1, 1, 0);
    sale("s5", 100000001, "sale", "", 3, 0, 3);
    sale("h1", 50000001, "sale", "Köhnə", 100, 100, 0, 0, 2);
    sale("y1", 7, "sale", "Aynur", 50, 50, 0, 0, 0, day(-1));
    // Profit is net less quantity times cost: 4 + 8 + 4.5, minus 1 for the refund, gives 15.5.
    // Sales s4 and s5 have no lines and add nothing to it.
    line("s1", "A", "Ayran", 2, 10, 3);
    line("s2", "B", "Bal", 1, 20, 12);
    line("s3", "A", "Ayran", 1, 7.5, 3);
    line("r1", "A", "Ayran", 1, 4, 3);
    line("h1", "O2", "Çay", 1, 100, 0);

    for (int i = 1; i <= 40; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "F%02d", i);
      insert("suppliers", Rec{{"name", name}, {"opening", i}});
    }
    // Neither row counts as a debt: 0.004 rounds to nothing in money, and -5 is a balance the
    // other way. The count stays at 40.
    insert("suppliers", Rec{{"name", "Az"}, {"opening", 0.004}});
    insert("suppliers", Rec{{"name", "Mənfi"}, {"opening", -5}});
    insert("customers", Rec{{"code", "C1"}, {"name", "Kamal"}});
    // The first pair spells out its type so that the plain braces after it can convert. C1 nets to
    // 3, C2 has no customer row and shows as a dash, and C3 is too small to list.
    for (auto [code, d] : {std::pair{"C1", 5.0}, {"C1", -2.0}, {"C2", 1.0}, {"C3", 0.004}})
      insert("cust_debt", Rec{{"code", code}, {"delta", d}});

    auto money = [&](const std::string& at, const char* account, double delta, const Rec& cat, const char* status) {
      insert("money", Rec{{"at", at}, {"account", account}, {"delta", delta}, {"kind", "expense"}, {"category", cat},
                          {"note", "qeyd"}, {"who", "Admin"}, {"status", status}});
    };
    money(today + "T09:00:00", "vuvov", -10, "İcarə", "done");
    money(today + "T09:30:00", "kart", -5, nullptr, "done");
    // The cancelled 7 stays out of the sums, and so does the 9 from a hundred days back, which
    // lies before the start date of the expense list.
    money(today + "T09:40:00", "vuvov", -7, "Maaş", "cancelled");
    money(day(-100) + "T09:00:00", "vuvov", -9, "Vergi", "done");
  }
};

TEST_F(DashTest, ExactSnapshot) {
  Rec d = mobile::build_dash(store);
  EXPECT_TRUE(d["ts"].is_number_integer());
  d.erase("ts");
  const Rec days = d["days"];
  d.erase("days");
  ASSERT_EQ(days.size(), 7u);
  // The last entry is today, so index 5 is yesterday and index 0 is six days ago.
  EXPECT_EQ(days[6][1], 37.5);
  EXPECT_EQ(days[5][1], 50.0);
  EXPECT_EQ(days[0][1], 0.0);
  // Entries open with a weekday number; adding 6 modulo 7 steps one day back even across the wrap,
  // so 0 gives 6.
  EXPECT_EQ((days[6][0].get<int>() + 6) % 7, days[5][0].get<int>());
  const Rec exp = d["exp"];
  d.erase("exp");

  Rec rows = Rec::array();
  // The supplier list stops at the 30 largest debts, F40 down to F11, while total and n still
  // cover all 40.
  for (int i = 40; i > 10; --i) rows.push_back(Rec{"F" + std::string(i < 10 ? "0" : "") + std::to_string(i), double(i)});
  // Revenue is 10 + 20 + 7.5 + 1 + 3 less the refund of 4, which is 37.5. The refund also lowers
  // the till and cashier sums, but it counts as a document in terms (Vuvov 1 has 2) and not in n
  // or race. The top and cats lists leave it out: Ayran keeps 3 pieces and 17.5.
  Rec want = Rec::parse(R"({
    "rev": 37.5, "profit": 15.5, "yest": 50.0, "n": 5, "cash": 14.5, "card": 23.0,
    "terms": [["Vuvov 1", 6.0, 2], ["Vuvov 10", 3.0, 1], ["Vuvov 3 · Bar", 20.0, 1], ["Vuvov 4", 1.0, 1],
              ["📱 Telefon", 7.5, 1]],
    "ret": [4.0, 1],
    "top": [["Bal", 1.0, 20.0], ["Ayran", 3.0, 17.5]],
    "race": [["Bəxtiyar", 20.0, 1], ["📱 Orxan", 7.5, 1], ["Aynur", 7.0, 2], ["—", 3.0, 1]],
    "low": [["Lobya", 1.0, 1.5, "ədəd"], ["Limon", 9.0, 10.0, "kq"]],
    "out": [["Duz", 0.0, "ədəd"], ["Çay", -1.0, "qutu"]],
    "n_low": 2, "n_out": 3,
    "stock": {"n": 4, "cost": 220.0, "price": 370.0, "profit": 150.0},
    "sup_debt": {"total": 820.0, "n": 40, "rows": []},
    "cus_debt": {"total": 4.0, "n": 2, "rows": [["Kamal", 3.0], ["—", 1.0]]},
    "disc": {"total": 2.5, "n": 1},
    "cats": [["Qrupsuz", 1.0, 20.0, 8.0], ["İçki", 3.0, 17.5, 8.5]]})");
  want["sup_debt"]["rows"] = rows;
  EXPECT_EQ(d, want);

  EXPECT_EQ(exp["today"], 15.0);
  EXPECT_EQ(exp["month"], 15.0);
  EXPECT_EQ(exp["n"], 2);
  // Newest first, with times cut to the minute. A missing category stays null here but becomes
  // empty text in the "all" list, which also shortens the account to one letter.
  EXPECT_EQ(exp["rows"], (Rec{Rec{today + "T09:30", nullptr, 5.0, "Kart", "qeyd", "Admin"},
                              Rec{today + "T09:00", "İcarə", 10.0, "Nağd", "qeyd", "Admin"}}));
  EXPECT_EQ(exp["all"], (Rec{Rec{today + "T09:30", "", 5.0, "K", "qeyd", "Admin"},
                             Rec{today + "T09:00", "İcarə", 10.0, "N", "qeyd", "Admin"}}));
  EXPECT_EQ(exp["from"], day(-92));
}

TEST_F(DashTest, StockKeptIn1CHasNoWarnings) {
  // The lock empties the warning lists and their counts, while the stock totals are still worked
  // out.
  store.set_meta("onec_lock", "1");
  const Rec d = mobile::build_dash(store);
  EXPECT_EQ(d["low"], Rec::array());
  EXPECT_EQ(d["out"], Rec::array());
  EXPECT_EQ(d["n_low"], 0);
  EXPECT_EQ(d["n_out"], 0);
  EXPECT_EQ(d["stock"]["n"], 4);
}

TEST_F(DashTest, SignatureMovesWithSalesMoneyAndDocuments) {
  // Order matters: each UPDATE works on the row that the INSERT before it added.
  const char* changes[] = {
      "INSERT INTO sales (id, no, kind, created_at, total) VALUES ('n1', 99, 'sale', '2099-01-01T00:00:00', 1)",
      "INSERT INTO money (at, account, delta, kind, status) VALUES ('x', 'seyf', 1, 'in', 'done')",
      "UPDATE money SET status = 'cancelled' WHERE account = 'seyf'",
      "INSERT INTO docs (kind, no, created_at, status) VALUES ('receipt', 1, '2024-01-01', 'draft')",
      "UPDATE docs SET status = 'done', posted_at = '2024-01-02'",
  };
  for (const char* sql : changes) {
    const std::string before = mobile::dash_sig(store);
    Conn c = store.db();
    c.execute(sql);
    c.close();
    EXPECT_NE(mobile::dash_sig(store), before) << sql;
  }
  const std::string before = mobile::dash_sig(store);
  Conn c = store.db();
  // Renaming a customer or a supplier must leave the signature as it was.
  c.execute("UPDATE customers SET name = 'Kamil'");
  c.execute("UPDATE suppliers SET name = 'X' WHERE id = 1");
  c.close();
  EXPECT_EQ(mobile::dash_sig(store), before);
}

}  // namespace
}  // namespace zp::testing
