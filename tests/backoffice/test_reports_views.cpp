// The dashboard, receipt search and view, and the action journal through
// the real API, over rows written straight into the database.
#include <chrono>

#include "backoffice/zp_admin2.h"
#include "store/zp_store_values.h"
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Adds whole days on the day count, not on the date's fields, so a shift that crosses the end of a
// month or a year still gives a real date.
std::string day(int shift) { return iso_text(std::chrono::year_month_day(sys_days(today()) + days(shift))); }

// Rows go straight into the database while the replies come through the API, so each test controls
// times and odd values that a real sale could not produce. SetUp logs in once, and what login
// returned is handed to every ok and err call.
class ViewsTest : public OpsTest {
 protected:
  std::string a;
  void SetUp() override {
    OpsTest::SetUp();
    a = login("1111");
  }
  // Stores one receipt row. `more` is taken by value and the fixed fields are written last, so
  // they win over a key of the same name in it; a column in neither is left for the table to fill.
  void sale(const std::string& id, int64_t no, const std::string& kind, const std::string& at, double total,
            Rec more = Rec::object()) {
    more["id"] = id;
    more["no"] = no;
    more["kind"] = kind;
    more["created_at"] = at;
    more["total"] = total;
    insert("sales", more);
  }
};

TEST_F(ViewsTest, DashboardOfToday) {
  sale("s1", 1, "sale", day(0) + "T09:15:00", 10, {{"cash", 7}, {"card", 3}});
  sale("r1", 2, "refund", day(0) + "T09:40:00", 4, {{"cash", 3}, {"card", 1}});
  // The last second of yesterday: out of today's figures, but still in the week's chart as 5.0.
  sale("s2", 3, "sale", day(-1) + "T23:59:59", 5, {{"cash", 5}});
  // Seven days back is one day too far for the chart, which runs from day -6 to day 0, so these
  // 100 may show up in no figure.
  sale("s3", 4, "sale", day(-7) + "T12:00:00", 100, {{"cash", 100}});
  // Midnight of tomorrow is the first moment after today and must not count. This row and the one
  // a second before today hold both ends of the range.
  sale("s4", 5, "sale", day(1) + "T00:00:00", 50, {{"cash", 50}});
  // Each line takes its time from the receipt it belongs to. In the best sellers Çay stays at 2
  // pieces and 6.0, so the refund line r1 is not taken off, and the 9 pieces of Duz from
  // yesterday's s2 are left out.
  for (const auto& [sid, uc, name, qty, net] :
       {std::tuple{"s1", "P1", "Çay", 2.0, 6.0}, {"s1", "P2", "Duz", 1.0, 4.0}, {"r1", "P1", "Çay", 1.0, 4.0},
        {"s2", "P2", "Duz", 9.0, 5.0}})
    insert("sale_items", {{"sale_id", sid}, {"unit_code", uc}, {"name", name}, {"qty", qty}, {"net", net},
                          {"created_at", store.db().scalar("SELECT created_at FROM sales WHERE id = ?", {sid})}});
  // Stock: one below zero, one at its minimum, one inactive, two in stock.
  product({{"unit_code", "A"}, {"name", "Mənfi"}, {"stock", -2}, {"cost", 9}});
  // Stock value is B 5 * 1 plus D 3 * 2 = 11. A, below zero, takes nothing away, and the inactive
  // C would have added 100. B also shows that stock equal to the minimum already counts as low.
  product({{"unit_code", "B"}, {"name", "Həddə"}, {"stock", 5}, {"min_stock", 5}, {"cost", 1}});
  product({{"unit_code", "C"}, {"name", "Köhnə"}, {"stock", 10}, {"cost", 10}, {"active", 0}, {"min_stock", 50}});
  product({{"unit_code", "D"}, {"name", "Var"}, {"stock", 3}, {"cost", 2}});
  // Nine products at zero with minimums 1 to 9. With B they make ten low ones, with A ten at or
  // below zero, and with A, B and D twelve active ones.
  for (int i = 1; i <= 9; ++i)
    product({{"unit_code", "L" + std::to_string(i)}, {"name", "Az " + std::to_string(i)}, {"stock", 0},
             {"min_stock", i}});
  insert("suppliers", {{"id", 7}, {"name", "Bakı Ərzaq"}});
  insert("docs", {{"id", 1}, {"kind", "receipt"}, {"no", 3}, {"status", "draft"}, {"supplier_id", 7},
                  {"reopened_at", "2026-03-02T10:00:00"}});
  // Supplier 99 has no row, so the reply must carry a null supplier instead of dropping the
  // document. It was reopened a day before document 1 and is therefore listed first.
  insert("docs", {{"id", 2}, {"kind", "receipt"}, {"no", 4}, {"status", "draft"}, {"supplier_id", 99},
                  {"reopened_at", "2026-03-01T10:00:00"}});
  // A draft that was never reopened has no reopened_at and stays out of the reopened list.
  insert("docs", {{"id", 3}, {"kind", "receipt"}, {"no", 5}, {"status", "draft"}});
  insert("docs", {{"id", 4}, {"kind", "count"}, {"no", 1}, {"status", "draft"}, {"created_at", "2026-03-03T10:00:00"},
                  {"note", "📱 Telefon sayımı: Anbar • Kassir"}});
  // Documents 5 and 6 must both stay out of the phone counts: the first is already done, and the
  // second has the marker inside its note, not at the start.
  insert("docs", {{"id", 5}, {"kind", "count"}, {"no", 2}, {"status", "done"}, {"note", "📱 Telefon sayımı: Zal • K"}});
  insert("docs", {{"id", 6}, {"kind", "count"}, {"no", 3}, {"status", "draft"}, {"note", "Sayım 📱 Telefon sayımı"}});
  // Two lines for document 1 and one for document 4 give the `n` of 2 and 1; document 2 has none
  // and must show 0.
  for (int doc : {1, 1, 4}) insert("doc_items", {{"doc_id", doc}, {"unit_code", "A"}});

  const Rec d = ok(a, "adm_dashboard");
  Rec hours = Rec::array();
  // Hour 9 nets the sale of 10 against the refund of 4. The empty hours are the integer 0, unlike
  // the empty days of the week, which are 0.0.
  for (int h = 0; h < 24; ++h) hours.push_back(h == 9 ? Rec(6.0) : Rec(0));
  Rec week = Rec::array();
  for (int i = -6; i <= 0; ++i) week.push_back({{"date", day(i)}, {"total", i == 0 ? 6.0 : i == -1 ? 5.0 : 0.0}});
  Rec low = Rec::array();
  // The list holds eight products, the largest shortage first. L1 and B, short by 1 and 0, are
  // counted in low_n but do not fit.
  for (int i = 9; i >= 2; --i)
    low.push_back({{"unit_code", "L" + std::to_string(i)}, {"name", "Az " + std::to_string(i)}, {"stock", 0.0},
                   {"min_stock", static_cast<double>(i)}});
  const Rec want = {
      {"sales", 10.0}, {"refunds", 4.0}, {"net", 6.0}, {"checks", 1}, {"card", 3.0}, {"card_net", 2.0},
      {"cash_net", 4.0}, {"debt", 0.0}, {"card_n", 1}, {"hours", hours}, {"days", week},
      {"top", {{{"name", "Çay"}, {"qty", 2.0}, {"total", 6.0}}, {{"name", "Duz"}, {"qty", 1.0}, {"total", 4.0}}}},
      {"stock_value", 11.0}, {"low_n", 10}, {"zero_n", 10}, {"products_n", 12}, {"low", low},
      {"reopened",
       {{{"id", 2}, {"kind", "receipt"}, {"no", 4}, {"reopened_at", "2026-03-01T10:00:00"}, {"supplier", nullptr}, {"n", 0}},
        {{"id", 1}, {"kind", "receipt"}, {"no", 3}, {"reopened_at", "2026-03-02T10:00:00"}, {"supplier", "Bakı Ərzaq"},
         {"n", 2}}}},
      {"phone_counts",
       {{{"id", 4}, {"no", 1}, {"note", "📱 Telefon sayımı: Anbar • Kassir"}, {"created_at", "2026-03-03T10:00:00"},
         {"n", 1}}}},
      {"onec", false}};
  // Compares the JSON texts, so numbers must also be written alike and not just be equal in value.
  EXPECT_EQ(to_json(d), to_json(want));
  // The till's state counts the same list.
  EXPECT_EQ(ok(a, "state")["mb_counts"], 1);
}

// Stock figures over the odd rows too: a product without a stock figure is
// still counted, and one without a cost adds nothing to the value.
TEST_F(ViewsTest, DashboardStockFiguresCountEveryActiveProduct) {
  product({{"unit_code", "A"}, {"name", "Var"}, {"stock", 2}, {"cost", 1.5}});
  product({{"unit_code", "B"}, {"name", "Dəyərsiz"}, {"stock", 7}, {"cost", nullptr}});
  product({{"unit_code", "C"}, {"name", "Sıfır"}, {"stock", 0}, {"cost", 3}});
  product({{"unit_code", "D"}, {"name", "Mənfi"}, {"stock", -1.5}, {"cost", 3}});
  product({{"unit_code", "E"}, {"name", "Qalıqsız"}, {"stock", nullptr}, {"cost", 4}});
  product({{"unit_code", "F"}, {"name", "Köhnə"}, {"stock", nullptr}, {"cost", 4}, {"active", 0}});
  product({{"unit_code", "G"}, {"name", "Köhnə 2"}, {"stock", 5}, {"cost", 4}, {"active", 0}});
  const Rec d = ok(a, "adm_dashboard");
  // Only A adds value, 2 * 1.5 = 3.0: B has no cost and D is below zero. C and D make the zero
  // count; E, with no stock figure, is not among them but is one of the five active products.
  EXPECT_EQ(to_json(Rec{{"v", d["stock_value"]}, {"zero", d["zero_n"]}, {"n", d["products_n"]}}),
            to_json(Rec{{"v", 3.0}, {"zero", 2}, {"n", 5}}));
}

TEST_F(ViewsTest, ReceiptSearch) {
  // Times sit on the edges of 10 March: a at its first second, b at its last, c at the first
  // second of the next day.
  sale("a", 15, "sale", "2026-03-10T00:00:00", 10, {{"cashier", "Ali Veli"}, {"debt", nullptr}});
  sale("b", 15 + NODE_BASE, "refund", "2026-03-10T23:59:59", 4, {{"cashier", "Kamal"}});
  sale("c", 15 + 2 * NODE_BASE, "sale", "2026-03-11T00:00:00", 7, {{"cashier", "12345"}});
  // d and e have the first and the last number of node 3, from 3 * NODE_BASE to 4 * NODE_BASE - 1,
  // so a range off by one loses one of them.
  sale("d", 3 * NODE_BASE, "sale", "2026-03-09T12:00:00", 1, {{"cashier", "Rauf"}});
  sale("e", 4 * NODE_BASE - 1, "refund", "2026-03-09T13:00:00", 2, {{"cashier", "Rauf"}});
  // Packs a reply into one text: the ids in list order, then count and sum. An empty list
  // therefore starts with the space.
  auto ids = [&](const Rec& req) {
    const Rec r = ok(a, "adm_sales_find", req);
    std::string s;
    for (const Rec& x : r["list"]) s += x["id"].get<std::string>();
    return s + " " + std::to_string(r["count"].get<int64_t>()) + " " + py_str(r["sum"]);
  };
  // The sum takes refunds off: 10 - 4 + 7 + 1 - 2 = 12.0. Only the date part of `from` counts, so
  // 10:30 still finds a at midnight. An unknown kind or a node that is no number filters nothing,
  // while numbers too large for 64 bits find nothing. In a cashier search `_` and `%` act as
  // wildcards, so "r_u%" finds Rauf.
  const std::pair<Rec, std::string> cases[] = {
      {Rec::object(), "cbaed 5 12.0"},
      {{{"from", "2026-03-10"}, {"to", "2026-03-10"}}, "ba 2 6.0"},
      {{{"from", "2026-03-10T10:30"}, {"to", "2026-03-10"}}, "ba 2 6.0"},
      {{{"from", "2026-03-11"}, {"to", "2026-03-10"}}, " 0 0.0"},
      {{{"to", "31.12.2026"}}, " 0 0.0"},
      {{{"kind", "refund"}}, "be 2 -6.0"},
      {{{"kind", "Sale"}}, "cbaed 5 12.0"},
      {{{"node", "1"}}, "a 1 10.0"},
      {{{"node", 3}}, "ed 2 -1.0"},
      {{{"node", "x"}}, "cbaed 5 12.0"},
      {{{"node", "922337203684"}}, " 0 0.0"},
      {{{"node", "922337203685"}}, " 0 0.0"},
      {{{"node", "99999999999999999999999"}}, " 0 0.0"},
      {{{"q", "15"}}, "a 1 10.0"},
      {{{"q", "K2-15"}}, "c 1 7.0"},
      {{{"q", " k2 - 15 "}}, "c 1 7.0"},
      {{{"q", "ZP20000015"}}, "c 1 7.0"},
      {{{"q", "K1-15"}, {"kind", "refund"}}, "b 1 -4.0"},
      {{{"q", "99999999999999999999999"}}, " 0 0.0"},
      {{{"q", "VELI"}}, "a 1 10.0"},
      {{{"q", "r_u%"}}, "ed 2 -1.0"},
      {{{"q", "12345"}}, " 0 0.0"},  // digits search by number, never by cashier
  };
  for (const auto& [req, want] : cases) EXPECT_EQ(ids(req), want) << req.dump();
  // The debt was stored as null and reads as 0, while the discount, never given, stays null.
  EXPECT_EQ(ok(a, "adm_sales_find", {{"q", "15"}})["list"][0],
            (Rec{{"id", "a"}, {"no", 15}, {"kind", "sale"}, {"created_at", "2026-03-10T00:00:00"},
                 {"cashier", "Ali Veli"}, {"total", 10.0}, {"cash", 0.0}, {"card", 0.0}, {"debt", 0},
                 {"discount", nullptr}, {"fiscal_id", nullptr}, {"exported", 0}, {"customer_code", nullptr}}));
}

TEST_F(ViewsTest, SearchCapsTheListButCountsEveryMatch) {
  Conn c = store.db();
  // Each receipt gets a second of its own, number 1500 falling at 00:25:00, so the newest-first
  // order has no ties.
  c.exec_script(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
      "INSERT INTO sales (id, no, kind, created_at, total) "
      "SELECT 'x' || i, i, 'sale', printf('2026-03-10T%02d:%02d:%02d', i / 3600, i / 60 % 60, i % 60), 1 FROM n");
  const Rec r = ok(a, "adm_sales_find");
  EXPECT_EQ(r["list"].size(), 1000u);
  EXPECT_EQ(r["list"][0]["id"], "x1500");
  // Count and sum cover all 1500 matches, though the list stops at 1000.
  EXPECT_EQ(r["count"], 1500);
  EXPECT_EQ(r["sum"], 1500.0);
}

TEST_F(ViewsTest, ReceiptView) {
  sale("s1", 1, "sale", "2026-03-10T09:00:00", 3);
  sale("s2", 2, "sale", "2026-03-10T09:00:00", 0);
  // The line with id 9 is stored before the one with id 4, so A coming first shows that lines are
  // ordered by id, not by insertion.
  insert("sale_items", {{"id", 9}, {"sale_id", "s1"}, {"name", "B"}});
  insert("sale_items", {{"id", 4}, {"sale_id", "s1"}, {"name", "A"}});
  const Rec r = ok(a, "adm_sale", {{"id", "s1"}});
  EXPECT_EQ(r["total"], 3.0);
  ASSERT_EQ(r["items"].size(), 2u);
  EXPECT_EQ(r["items"][0]["name"], "A");
  // A receipt without lines answers with an empty array, not with null or a missing key.
  EXPECT_EQ(ok(a, "adm_sale", {{"id", "s2"}})["items"], Rec::array());
  for (const Rec& req : {Rec::object(), Rec{{"id", ""}}, Rec{{"id", "zz"}}})
    EXPECT_EQ(err(a, "adm_sale", req), "Çek tapılmadı");
}

TEST_F(ViewsTest, AuditJournal) {
  // The first and last rows lie one second outside 10 March, and two others sit exactly on its
  // edges. "Admin " with a trailing space is a different name from "Admin".
  for (const auto& [at, who, what] : {
           std::tuple{"2026-03-09T23:59:59", "Kamal", "Növbə №1 açıldı"},
           {"2026-03-10T00:00:00", "Admin", "Giriş: Admin"},
           {"2026-03-10T12:00:00", "Admin", "Mal qəbulu №3 təsdiqləndi"},
           {"2026-03-10T13:00:00", "", "Qaytarma — təsdiq: Admin"},
           {"2026-03-10T23:59:59", "Admin ", "Pul: Kassaya pul qoyuldu"},
           {"2026-03-11T00:00:00", "Admin", "Çıxış"},
       })
    insert("log", {{"at", at}, {"who", who}, {"what", what}});
  // Writes both dates over whatever the request holds, so each case below runs on 10 March alone.
  auto whats = [&](Rec req) {
    req["from"] = "2026-03-10";
    req["to"] = "2026-03-10";
    std::string s;
    const Rec r = ok(a, "adm_audit", req);
    for (const Rec& x : r["list"]) s += x["what"].get<std::string>() + "|";
    return s;
  };
  // `who` matches exactly, by case and trailing space, while `q` is trimmed, ignores case and
  // takes wildcards. "n_vb%" would fit the Növbə row, but that one is from the day before. The
  // approve kind takes in both "təsdiq:" and "təsdiqləndi".
  const std::pair<Rec, std::string> cases[] = {
      {Rec::object(), "Pul: Kassaya pul qoyuldu|Qaytarma — təsdiq: Admin|Mal qəbulu №3 təsdiqləndi|Giriş: Admin|"},
      {{{"who", "Admin"}}, "Mal qəbulu №3 təsdiqləndi|Giriş: Admin|"},
      {{{"who", "admin"}}, ""},
      {{{"q", " giriş "}}, "Giriş: Admin|"},
      {{{"q", "ADMIN"}, {"kind", "login"}}, "Giriş: Admin|"},
      {{{"kind", "approve"}}, "Qaytarma — təsdiq: Admin|Mal qəbulu №3 təsdiqləndi|"},
      {{{"kind", "docs"}}, "Mal qəbulu №3 təsdiqləndi|"},
      {{{"kind", "all"}}, "Pul: Kassaya pul qoyuldu|Qaytarma — təsdiq: Admin|Mal qəbulu №3 təsdiqləndi|Giriş: Admin|"},
      {{{"q", "n_vb%"}}, ""},
      {{{"q", "m_l%"}}, "Mal qəbulu №3 təsdiqləndi|"},
  };
  for (const auto& [req, want] : cases) EXPECT_EQ(whats(req), want) << req.dump();
  const Rec r = ok(a, "adm_audit", {{"from", "2026-03-10"}});
  // The names come from the whole journal, not from the period asked for: Kamal's only row is from
  // 9 March. The row with an empty name adds no entry.
  EXPECT_EQ(r["who"], (Rec{"Admin", "Admin ", "Admin Aynur", "Kamal"}));
  EXPECT_EQ(r["from"], "2026-03-10");
  // With only `from` given, the period ends on that same day.
  EXPECT_EQ(r["to"], "2026-03-10");
  // Without dates: today only.
  insert("log", {{"at", day(0) + "T08:00:00"}, {"who", "Admin"}, {"what", "Bu gün"}});
  const Rec t = ok(a, "adm_audit");
  EXPECT_EQ(t["from"], day(0));
  // At least one, because other rows of the journal may also be from today; the loop then holds
  // each of them to today's date.
  ASSERT_GE(t["list"].size(), 1u);
  EXPECT_EQ(t["list"][0]["what"], "Bu gün");
  for (const Rec& x : t["list"]) EXPECT_EQ(x["at"].get<std::string>().substr(0, 10), day(0));
}

TEST_F(ViewsTest, AuditListsTheLatestThousand) {
  Conn c = store.db();
  // All rows share one time, so only the order in which they were stored can tell the latest
  // apart.
  c.exec_script(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
      "INSERT INTO log (at, who, what) SELECT '2026-03-10T10:00:00', 'w', 'line ' || i FROM n");
  const Rec r = ok(a, "adm_audit", {{"from", "2026-03-10"}});
  ASSERT_EQ(r["list"].size(), 1000u);
  EXPECT_EQ(r["list"][0]["what"], "line 1500");
  EXPECT_EQ(r["list"][999]["what"], "line 501");
}

}  // namespace
}  // namespace zp::testing
