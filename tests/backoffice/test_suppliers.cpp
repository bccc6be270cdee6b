// Suppliers through the real API: the scenario, the reorder list, and
// drawer payments racing each other.
#include <atomic>
#include <barrier>
#include <thread>

#include "tests/scenario.h"

namespace zp::testing {
namespace {

std::string codes_of(const Rec& data) {
  std::string out;
  for (const Rec& row : data["list"]) out += py_str(row["unit_code"]) + " ";
  return out;
}

TEST_F(ScenarioTest, Suppliers) { run_scenario(ZP_FIXTURES "/backoffice/suppliers.scn"); }

class ReorderTest : public OpsTest {
 protected:
  std::string admin;
  int sale_no = 0;
  void SetUp() override {
    OpsTest::SetUp();
    admin = login("1111");
  }
  void goods(const std::string& u, Rec extra) {
    Rec row{{"unit_code", u}, {"code", u}, {"name", "Mal " + u}, {"price", 2.0}, {"cost", 1.0}, {"unit_name", "əd"}};
    row.update(extra);
    product(row);
  }
  // A sale (or refund) of `qty` of `u` dated inside any period.
  void sold(const std::string& u, double qty, const char* kind = "sale") {
    const std::string id = "s" + std::to_string(++sale_no);
    insert("sales", Rec{{"id", id}, {"no", sale_no}, {"kind", kind}, {"created_at", "2099-01-01T00:00:00"}});
    insert("sale_items", Rec{{"sale_id", id}, {"unit_code", u}, {"qty", qty}, {"price", 2.0}, {"net", 2.0 * qty},
                             {"created_at", "2099-01-01T00:00:00"}});
  }
  void received(int doc, int supplier, const std::string& u) {
    insert("docs", Rec{{"id", doc}, {"kind", "receipt"}, {"status", "done"}, {"supplier_id", supplier}});
    insert("doc_items", Rec{{"doc_id", doc}, {"unit_code", u}, {"qty", 1}});
  }
};

TEST_F(ReorderTest, QuantitiesSuppliersOrderAndBounds) {
  insert("suppliers", Rec{{"id", 1}, {"name", "Alfa"}});
  insert("suppliers", Rec{{"id", 2}, {"name", "Beta"}});
  goods("BOX", {{"stock", 1}, {"box_qty", 12}});           // 30 a month, 14 days: need 13, two boxes
  goods("KG", {{"weighted", 1}, {"min_stock", 0.04}});      // need 0.04 rounds to nothing
  goods("RET", {{"min_stock", 2}});                         // refunds above sales: no daily need
  goods("DUST", {{"stock", 0.0004}, {"min_stock", 1}});     // counts as out of stock
  goods("FULL", {{"stock", 100}});
  goods("HUGE", {{"min_stock", 1e20}, {"cost", 0}});        // past 64 bits: not wrapped to a negative
  for (int i = 0; i < 30; ++i) sold("BOX", 1);
  sold("RET", 5);
  sold("RET", 8, "refund");
  received(5, 1, "BOX");
  received(3, 2, "BOX");  // made later, yet the highest document id names the supplier
  received(4, 2, "KG");

  const Rec r = ok(admin, "adm_order_list");
  std::string got;
  for (const Rec& row : r["list"])
    got += py_str(row["unit_code"]) + ":" + row["qty"].dump() + ":" + py_str(row["supplier"]) + " ";
  EXPECT_EQ(got, "KG:0.0:Beta RET:2: DUST:1: HUGE:1e+20: BOX:24:Alfa ");
  EXPECT_EQ(r["days"], 14);
  EXPECT_EQ(r["period"], 30);
  EXPECT_EQ(r["total"], 27.0);  // 24 + 1 + 2 (+ 0) at cost 1.00
  EXPECT_EQ(codes_of(ok(admin, "adm_order_list", {{"supplier_id", 2}})), "KG ");

  const struct {
    Rec days, period;
    int64_t want_days, want_period;
  } bounds[] = {{0, 3, 1, 7}, {500, 365, 90, 180}, {"2,9", 7.9, 2, 7}, {Rec(), "x", 14, 30}};
  for (const auto& b : bounds) {
    Rec body = Rec::object();
    if (!b.days.is_null()) body["days"] = b.days;
    body["period"] = b.period;
    const Rec got_b = ok(admin, "adm_order_list", body);
    EXPECT_EQ(got_b["days"], b.want_days) << body.dump();
    EXPECT_EQ(got_b["period"], b.want_period) << body.dump();
  }
}

// A record whose time names no day is past the period's start, as text, so
// it counts; the days after it are not walked one by one to the year 9999.
TEST_F(ReorderTest, ASaleWhoseTimeNamesNoDayCountsAndTheListAnswers) {
  goods("ODD", Rec::object());
  for (const char* at : {"2099-01-01T24:30:00", "bilinmir"}) {
    const std::string id = "odd-" + std::to_string(++sale_no);
    insert("sales", Rec{{"id", id}, {"no", sale_no}, {"kind", "sale"}, {"created_at", at}});
    insert("sale_items",
           Rec{{"sale_id", id}, {"unit_code", "ODD"}, {"qty", 15.0}, {"price", 2.0}, {"net", 30.0}, {"created_at", at}});
  }
  const Rec r = ok(admin, "adm_order_list");
  ASSERT_EQ(r["list"].size(), 1u);
  EXPECT_EQ(r["list"][0]["per_day"], 1.0);  // 30 over the 30 days
}

// The catalogue is read in pieces: the total takes in every active product
// across their bounds, with inactive ones between them.
TEST_F(ReorderTest, AThousandRowsAtMostWithTheTotalOfAll) {
  Conn c = store.db();
  Tx tx(c);
  int active = 0;
  for (int i = 0; i < 12001; ++i) {
    const int on = i % 7 != 3;
    active += on;
    c.execute("INSERT INTO products (unit_code, code, name, price, cost, min_stock, active) VALUES (?, ?, ?, 1, 0.5, 2, ?)",
              {"U" + std::to_string(i), std::to_string(i), "Mal", on});
  }
  tx.commit();
  const Rec r = ok(admin, "adm_order_list");
  EXPECT_EQ(r["list"].size(), 1000u);
  EXPECT_EQ(r["total"], static_cast<double>(active));
}

// An extra till's sync writes products anew (a new row each, at a new
// rowid) while lists read the catalogue in pieces: every list counts each
// product once.
TEST_F(ReorderTest, ASyncWritingProductsMeanwhileCountsEachProductOnce) {
  constexpr int N = 12001;
  const char* const put =
      "INSERT OR REPLACE INTO products (unit_code, code, name, price, cost, min_stock, active) "
      "VALUES (?, ?, 'Mal', 1, 0.5, 2, 1)";
  store.write([&](Conn& c) {
    for (int i = 0; i < N; ++i) c.execute(put, {"U" + std::to_string(i), std::to_string(i)});
  });
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::barrier go(2);
  std::thread sync([&] {
    go.arrive_and_wait();
    for (int i = 0; !stop; ++writes)
      store.write([&](Conn& c) {
        for (int k = 0; k < 50; ++k, i = (i + 7919) % N) c.execute(put, {"U" + std::to_string(i), std::to_string(i)});
      });
  });
  go.arrive_and_wait();
  for (int round = 0; round < 12; ++round) EXPECT_EQ(ok(admin, "adm_order_list")["total"], N) << round;
  stop = true;
  sync.join();
  EXPECT_GT(writes, 12);
}

TEST_F(ReorderTest, TwoDrawerPaymentsAtOnceNeverOverdrawTheDrawer) {
  insert("suppliers", Rec{{"id", 1}, {"name", "Alfa"}});
  ok(admin, "adm_money_op", {{"op", "vuvov_in"}, {"amount", 100}});
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> ts;
    std::atomic<int> accepted{0};
    for (int i = 0; i < 2; ++i)
      ts.emplace_back([&] {
        if (call(admin, "adm_supplier_pay", {{"id", 1}, {"amount", 60}, {"source", "vuvov"}})["ok"] == true) ++accepted;
      });
    for (auto& t : ts) t.join();
    EXPECT_LE(accepted, 1);
    const Rec st = ok(admin, "cash_state");
    EXPECT_GE(st["vuvov"].get<double>(), 0.0);
    ok(admin, "adm_money_op", {{"op", "vuvov_in"}, {"amount", 60 * accepted.load()}});
  }
}

}  // namespace
}  // namespace zp::testing
