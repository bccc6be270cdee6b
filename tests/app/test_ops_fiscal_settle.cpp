// One settle of the thousands of documents an earlier version left to check,
// pressed while a cashier sells: the sales do not wait for it, and the
// retries after it send what it found missing on the register, once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/app/fiscal_ops_fixture.h"

namespace zp::testing {
namespace {

using std::chrono::steady_clock;

// The journal and the register are waited for longer than any answer here takes.
class SettleBeside : public FiscalOps {
 protected:
  void add_ops() override {
    vuvov.fm = std::make_unique<FiscalManager>(store, dir.path().string(), 10000, 10);
    vuvov.printer = std::make_unique<Labels>(store, *vuvov.fm);
  }
  // `n` documents whose answer was lost, as the journal lists them to check,
  // each with a document the register takes.
  std::vector<std::string> lost(int n, const std::string& tag) {
    Conn c = Conn::open(dir.file("fiscal.db"), 10000);
    const Rec params = c.scalar("SELECT params FROM docs WHERE kind = 'sale' AND status = 'ok' LIMIT 1");
    std::vector<std::string> ids;
    c.begin_immediate();
    for (int i = 0; i < n; ++i) {
      ids.push_back(tag + std::to_string(i));
      c.execute("INSERT INTO docs (sale_id, kind, status, params, error, total, created_at, updated_at)"
                " VALUES (?, 'sale', 'asking', ?, 'itdi', 5.0, '2026-12-29T10:00:00', '2026-12-29T10:00:00')",
                {ids.back(), params});
    }
    c.commit();
    return ids;
  }
  // Settles `ids` in one call (every tenth not on the register, the rest
  // never to be sent) while a cashier sells; the cashier's longest sale.
  steady_clock::duration settle_beside_seller(const std::string& admin, const std::vector<std::string>& ids) {
    Rec docs = Rec::array();
    for (size_t i = 0; i < ids.size(); ++i)
      docs.push_back(Rec{{"sale_id", ids[i]}, {"kind", "sale"}, {i % 10 == 0 ? "not_registered" : "not_to_send", true}});
    const std::string cashier = login("3333");
    std::atomic<bool> settled{false};
    steady_clock::duration longest{};
    int sales = 0;
    std::thread seller([&] {
      // At least one sale after the settle answered, so one stood beside all of it.
      for (bool last = false; !last;) {
        last = settled;
        const auto at = steady_clock::now();
        EXPECT_EQ(sell(cashier)["fiscal"].is_string(), true);
        longest = std::max(longest, steady_clock::now() - at);
        ++sales;
      }
    });
    EXPECT_EQ(ok(admin, "fiscal_settle", {{"docs", docs}}), (Rec{{"ok", true}, {"warnings", Rec::array()}}));
    settled = true;
    seller.join();
    EXPECT_GT(sales, 0);
    return longest;
  }
};

TEST_F(SettleBeside, ASettleOfThousandsKeepsTheTillSelling) {
  const std::string admin = login("1111");
  up(true);
  sell(admin);
  const auto one = settle_beside_seller(admin, lost(1, "one-"));
  const std::vector<std::string> many = lost(1500, "many-");
  const auto big = settle_beside_seller(admin, many);
  // Beside a settle of one, a sale takes what it takes on this machine now;
  // a settle that grew with the square of its list held sales for seconds.
  EXPECT_LT(big, 5 * one + std::chrono::seconds(2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(big).count() << " ms against "
      << std::chrono::duration_cast<std::chrono::milliseconds>(one).count() << " ms";
  // The retries send each one found missing on the register once, and none
  // of those never to be sent.
  const int before = reg.documents();
  EXPECT_EQ(ok(admin, "fiscal_retry"), (Rec{{"ok", 151}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(ok(admin, "fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(reg.documents(), before + 151);
  EXPECT_EQ(ok(admin, "fiscal_pending")["list"], Rec::array());
  const std::vector<std::array<std::string, 3>> rows = journal();
  for (size_t i = 0; i < many.size(); ++i) {
    const auto n = std::count(rows.begin(), rows.end(),
                              std::array<std::string, 3>{many[i], "sale", i % 10 == 0 ? "ok" : "skip"});
    EXPECT_EQ(n, 1) << many[i];
  }
}

// A list with one document that cannot be settled changes nothing.
TEST_F(SettleBeside, OneBadEntryInALongListSettlesNone) {
  const std::string admin = login("1111");
  up(true);
  sell(admin);
  const std::vector<std::string> ids = lost(2000, "d-");
  Rec docs = Rec::array();
  for (const std::string& id : ids) docs.push_back(Rec{{"sale_id", id}, {"kind", "sale"}, {"fiscal_id", "F-" + id}});
  docs[1999]["fiscal_id"] = "F-d-3";
  EXPECT_EQ(err(admin, "fiscal_settle", {{"docs", docs}}),
            "Bu fiskal ID artıq başqa çekə yazılıb — vergi kassasının bu çek üçün göstərdiyi ID-ni yazın");
  EXPECT_EQ(ok(admin, "fiscal_pending")["list"].size(), 2000u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM log WHERE what LIKE 'Vergi kassası yoxlandı%'"), 0);
  docs[1999]["fiscal_id"] = "F-d-1999";
  EXPECT_EQ(ok(admin, "fiscal_settle", {{"docs", docs}})["ok"], true);
  EXPECT_EQ(ok(admin, "fiscal_pending")["list"], Rec::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM log WHERE what LIKE 'Vergi kassası yoxlandı%'"), 2000);
  EXPECT_EQ(ok(admin, "fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  // A typed fiscal id is looked for among the sales by their index of fiscal
  // ids: on a shop of a million sales, a read of the table for each one.
  const std::vector<Rec> plan = store.db().query("EXPLAIN QUERY PLAN SELECT no FROM sales WHERE fiscal_id = ? AND id <> ? LIMIT 1",
                                                 {"F-d-1", "d-1"});
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_NE(plan[0]["detail"].get<std::string>().find("INDEX sales_fiscal"), std::string::npos) << plan[0];
}

}  // namespace
}  // namespace zp::testing
