// Customer look-ups with their bonus and debt, bonus changes, on real files.
#include <gtest/gtest.h>

#include "core/pyvalue.h"
#include "store/zp_store.h"
#include "tests/testutil.h"

using zp::Rec;
using zp::testing::TempDir;

namespace {

// Members are built in the order they stand: the folder, the store on a file inside it, then a
// connection from that store, which the constructor needs for its inserts. Moving one above what
// it uses breaks this.
struct Store {
  TempDir dir{"zpcust"};
  zp::DataStore s{dir.file("zelmoplus.db")};
  zp::Conn c = s.db();

  Store() {
    // The rows differ on purpose: 400 has NULL in card, fold and phone, while 800 has empty texts
    // there. The card of 300 and the phone of 100 both begin with 050, so one query can hit two
    // columns.
    c.exec_script(R"SQL(
      INSERT INTO customers (code, name, card, fold, phone) VALUES
        ('100', 'Çay evi', '4001', 'cay evi', '0501234567'),
        ('200', 'ali', '', 'ali', NULL),
        ('300', 'Zəfər', '0509', 'zefer', NULL),
        ('400', 'Gizli', NULL, NULL, NULL),
        ('500', 'Bəy', 'B5', 'bey', '070'),
        ('600', 'Ayaz', NULL, 'ayaz', NULL),
        ('700', NULL, '777', NULL, NULL),
        ('800', '', '', '', '');
    )SQL");
  }
  // A code without a bonus row gives an empty Rec, which compares equal to nullptr; the rollback
  // check below relies on it.
  Rec balance(const std::string& code) {
    auto r = c.one("SELECT balance, pct FROM bonus WHERE code = ?", {code});
    return r ? *r : Rec();
  }
};

std::vector<std::string> codes(const std::vector<Rec>& rows) {
  std::vector<std::string> out;
  for (auto& r : rows) out.push_back(r["code"]);
  return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(StoreCustomers, ByCardFindsCardOrCodeExactly) {
  Store t;
  t.c.exec_script("INSERT INTO bonus VALUES ('100', 3.25, 2); INSERT INTO cust_debt (code, delta) VALUES ('100', 4);");
  auto rec = t.s.customer_by_card("4001");
  ASSERT_TRUE(rec);
  EXPECT_EQ(zp::to_json(*rec),
            R"({"code": "100", "name": "Çay evi", "card": "4001", "discount": 0.0, "group_code": null, )"
            R"("fold": "cay evi", "phone": "0501234567", "note": null, "source": "1c", "wholesale": 0, "syn": 1, )"
            R"("bonus": 3.25, "bonus_pct": 2.0, "debt": 4.0})");
  EXPECT_EQ(t.s.customer_by_card("100"), rec);
  // Without bonus row or debt rows: bonus 0, no percent, debt 0.
  auto plain = t.s.customer_by_card("B5").value();
  // Compared as text so that the integer 0 stays distinct from 0.0; the debt above, summed from a
  // real row, prints as 4.0.
  EXPECT_EQ(zp::to_json(Rec{{"b", plain["bonus"]}, {"p", plain["bonus_pct"]}, {"d", plain["debt"]}}),
            R"({"b": 0, "p": null, "d": 0})");
  // The look-up neither trims nor folds case, unlike customer_search, where " 4001" does find
  // customer 100.
  for (const char* miss : {" 4001", "4001 ", "40", "b5", "999"}) EXPECT_FALSE(t.s.customer_by_card(miss)) << miss;
  // The empty text finds nobody, though customers 200 and 800 have an empty card.
  EXPECT_FALSE(t.s.customer_by_card(""));
}

TEST(StoreCustomers, SearchByFoldedNameCardOrPhone) {
  Store t;
  // The lists also fix the order, by name in bytes: NULL, empty, Ayaz, Bəy, Zəfər, ali, Çay.
  // Customer 400 is absent even for an empty query, and "_" drops 800, whose searched fields are
  // all empty.
  const std::vector<std::pair<Rec, V>> cases = {
      {"", {"700", "800", "600", "500", "300", "200", "100"}},  // NULL name first, then binary order
      {"   ", {"700", "800", "600", "500", "300", "200", "100"}},
      {nullptr, {"700", "800", "600", "500", "300", "200", "100"}},
      {"_", {"700", "600", "500", "300", "200", "100"}},  // at least one character somewhere
      {"ÇAY", {"100"}},
      {"çay EV", {"100"}},
      {" 4001", {"100"}},
      {"050", {"300", "100"}},  // card 0509, phone 050...
      {"ZƏF", {"300"}},
      {"gizli", {}},  // a customer without fold, card and phone is never found
      {"%", {"700", "800", "600", "500", "300", "200", "100"}},
  };
  for (const auto& [q, want] : cases) EXPECT_EQ(codes(t.s.customer_search(q)), want) << q;
  EXPECT_EQ(codes(t.s.customer_search("", 5)), (V{"700", "800", "600", "500", "300"}));
  // A negative limit means no limit: eight customers less 400 leaves seven.
  EXPECT_EQ(t.s.customer_search("", -1).size(), 7u);
  EXPECT_EQ(t.s.customer_search("ÇAY")[0]["debt"], 0);
}

TEST(StoreCustomers, DebtSumsEveryRowToHundredths) {
  Store t;
  const std::vector<std::tuple<std::string, std::vector<std::pair<double, int>>, double>> cases = {
      {"100", {{10.0, 0}, {-2.5, 0}}, 7.5},
      {"200", {{0.1, 0}, {0.2, 0}}, 0.3},
      {"300", {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 5}}, 15.0},  // every syn counts
      {"500", {{-5, 0}}, -5.0},
      {"600", {{1.004, 0}, {1.0, 0}}, 2.0},
      {"800", {}, 0.0},
  };
  // Every row goes in before the first check, so a sum that mixed up codes would show.
  for (const auto& [code, rows, _] : cases)
    for (auto [delta, syn] : rows)
      t.c.execute("INSERT INTO cust_debt (code, delta, syn) VALUES (?, ?, ?)", {code, delta, syn});
  for (const auto& [code, rows, want] : cases) {
    EXPECT_DOUBLE_EQ(t.s.debt_of(code), want) << code;
    // This comparison is exact, so it needs the rounding: 0.1 + 0.2 unrounded is slightly more
    // than 0.3, which EXPECT_DOUBLE_EQ above would let pass.
    EXPECT_EQ(t.s.customer_by_card(code).value()["debt"], want) << code;
  }
  EXPECT_EQ(t.s.debt_of("nobody"), 0.0);

  // On the caller's connection the open transaction's rows count; elsewhere not yet.
  zp::Conn w = t.s.db();
  {
    zp::Tx tx(w);
    w.execute("INSERT INTO cust_debt (code, delta) VALUES ('800', 9.99)");
    EXPECT_EQ(t.s.debt_of("800", &w), 9.99);
    EXPECT_EQ(t.s.debt_of("800"), 0.0);
    // Without this commit, leaving the block would undo the row and the last check would read 0.
    tx.commit();
  }
  EXPECT_EQ(t.s.debt_of("800"), 9.99);
}

TEST(StoreCustomers, BonusAddAndPercent) {
  Store t;
  // Empty code or amount: nothing, and no row.
  t.s.bonus_add("100", 0);
  t.s.bonus_add("100", 0.0);
  t.s.bonus_add("100", nullptr);
  t.s.bonus_add("", 5);
  t.s.bonus_add(nullptr, 5);
  EXPECT_EQ(t.c.scalar("SELECT COUNT(*) FROM bonus"), 0);

  t.s.bonus_add("100", 5);
  EXPECT_EQ(t.balance("100"), Rec::parse(R"({"balance": 5.0, "pct": null})"));
  t.s.bonus_add("100", -7);
  EXPECT_EQ(t.balance("100")["balance"], -2.0);  // no lower bound
  // -2 + 3.004 = 1.004, stored as 1.0. The next 0.004 is rounded away in the same manner.
  t.s.bonus_add("100", 3.004);
  EXPECT_EQ(t.balance("100")["balance"], 1.0);
  t.s.bonus_add("100", 0.004);
  EXPECT_EQ(t.balance("100")["balance"], 1.0);
  t.s.bonus_add("100", 0.333);
  // 1.333 is stored as 1.33, then 1.663 as 1.66; rounding only the final sum, 1.666, would give
  // 1.67.
  t.s.bonus_add("100", 0.333);
  EXPECT_EQ(t.balance("100")["balance"], 1.66);  // rounded at every change
  EXPECT_EQ(t.s.customer_by_card("4001").value()["bonus"], 1.66);

  // Inside the caller's transaction: undone with it.
  zp::Conn w = t.s.db();
  {
    // Never committed, so the end of the block rolls back both the changed balance and the new
    // row.
    zp::Tx tx(w);
    t.s.bonus_add("100", 10, &w);
    t.s.bonus_add("NEW", 1, &w);
    EXPECT_EQ(w.scalar("SELECT balance FROM bonus WHERE code = '100'"), 11.66);
  }
  EXPECT_EQ(t.balance("100")["balance"], 1.66);
  EXPECT_EQ(t.balance("NEW"), nullptr);

  // Customer 200 has no bonus row yet; setting a percent creates one with balance 0.0.
  t.s.bonus_set_pct("200", 3);
  EXPECT_EQ(t.balance("200"), Rec::parse(R"({"balance": 0.0, "pct": 3.0})"));
  t.s.bonus_add("200", 2.5);
  // A null percent clears only the percent; the balance of 2.5 stays.
  t.s.bonus_set_pct("200", nullptr);
  EXPECT_EQ(t.balance("200"), Rec::parse(R"({"balance": 2.5, "pct": null})"));
  t.s.bonus_set_pct("100", 12.5);
  EXPECT_EQ(t.s.customer_by_card("100").value()["bonus_pct"], 12.5);
  EXPECT_EQ(t.s.customer_by_card("100").value()["bonus"], 1.66);
}
