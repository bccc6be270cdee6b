// A refund of a sale whose document is out: the cashier is answered at once,
// and the refund goes after the sale's answer, from a sender of its own or a
// retry; a settle while it waits holds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/app/fiscal_ops_fixture.h"
#include "tests/fiscal/fiscal_manager_probe.h"
#include "tests/fiscal/gate.h"

namespace zp::testing {
namespace {

// The register waited for up to 10 s: longer than any answer here may take.
class HeldRegisterOps : public FiscalOps {
 protected:
  void add_ops() override {
    vuvov.fm = std::make_unique<FiscalManager>(store, dir.path().string(), 200, 10);
    vuvov.printer = std::make_unique<Labels>(store, *vuvov.fm);
  }
  // Until the refunds queued behind sales have gone out.
  void drain() { FiscalManagerProbe::_drain_behind(dynamic_cast<FiscalManager&>(*vuvov.fm)); }
  std::string last_sale() { return store.db().scalar("SELECT id FROM sales ORDER BY no DESC LIMIT 1").get<std::string>(); }
  Rec refund(const std::string& token, const std::string& sale_id) {
    return ok(token, "refund", {{"sale_id", sale_id}, {"lines", {{{"unit_code", "P"}, {"qty", 1}}}}});
  }
  int refund_documents() {
    const std::vector<int> c = reg.checks();
    return static_cast<int>(std::count(c.begin(), c.end(), 100));
  }
};

// The register holds a sale's answer (sold at the till, or sent again by a
// retry after a refusal) while the sale is refunded: the refund answers at
// once, queued, and goes right after the sale, once; nothing stays unsent.
TEST_F(HeldRegisterOps, RefundOfASaleInFlightAnswersAtOnce) {
  const std::string admin = login("1111");
  up(true);
  EXPECT_EQ(sell(admin)["fiscal"], "S1");
  for (const bool by_retry : {false, true}) {
    SCOPED_TRACE(by_retry);
    std::string id;
    if (by_retry) {
      up(false);
      id = sell(admin)["id"];
      up(true);
    }
    Gate gate;
    reg.on_document = [&](Rec&) { gate.hold(); };
    Rec sent;
    std::thread send([&] { sent = by_retry ? ok(admin, "fiscal_retry") : sell(admin); });
    ASSERT_TRUE(gate.entered());
    if (!by_retry) id = store.db().scalar("SELECT id FROM sales ORDER BY no DESC LIMIT 1").get<std::string>();
    const auto asked = std::chrono::steady_clock::now();
    const Rec rf = ok(admin, "refund", {{"sale_id", id}, {"lines", {{{"unit_code", "P"}, {"qty", 1}}}}});
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_EQ(rf["warnings"], Rec::array({FiscalLink::REFUND_QUEUED}));
    EXPECT_TRUE(store.sale(rf["id"]).value()["fiscal_id"].is_null());
    gate.release();
    send.join();
    drain();
    reg.on_document = nullptr;
    if (by_retry) {
      EXPECT_EQ(sent, (Rec{{"ok", 1}, {"failed", 0}, {"error", ""}}));
    }
    EXPECT_TRUE(truthy(store.sale(id).value()["fiscal_id"]));
    EXPECT_TRUE(truthy(store.sale(rf["id"]).value()["fiscal_id"]));
    EXPECT_EQ(ok(admin, "fiscal_pending")["list"], Rec::array());
    EXPECT_EQ(ok(admin, "fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  }
  std::vector<int> docs = reg.checks();
  std::erase_if(docs, [](int c) { return c == 40 || c == 13 || c == 15; });
  EXPECT_EQ(docs, (std::vector<int>{1, 1, 100, 1, 100}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_due"), 0);
}

// Five refunds queued behind a sale whose answer is held, the register slow
// on each refund: the sale's call returns while the register still holds
// the first refund. Two of them settled while they wait (never to be sent,
// typed on the register by hand) are never sent; the others go once each.
TEST_F(HeldRegisterOps, TheSaleAnswersBeforeTheRefundsQueuedBehindIt) {
  const std::string admin = login("1111");
  up(true);
  Gate sale_gate, refund_gate;
  std::atomic<int> docs{0};
  reg.on_document = [&](Rec&) { (docs++ == 0 ? sale_gate : refund_gate).hold(); };
  Rec sold;
  std::jthread send([&] {
    sold = ok(admin, "sell", {{"cart", Rec{{"lines", {{{"unit_code", "P"}, {"qty", 5}}}}}}, {"pay", {{"cash", 12.5}}}});
  });
  ASSERT_TRUE(sale_gate.entered());
  const std::string id = last_sale();
  std::vector<std::string> refunds;
  for (int i = 0; i < 5; ++i) {
    const Rec rf = refund(admin, id);
    EXPECT_EQ(rf["warnings"], Rec::array({FiscalLink::REFUND_QUEUED}));
    refunds.push_back(rf["id"]);
  }
  EXPECT_EQ(ok(admin, "fiscal_settle", {{"sale_id", refunds[3]}, {"kind", "refund"}, {"not_to_send", true}})["ok"],
            true);
  EXPECT_EQ(ok(admin, "fiscal_settle", {{"sale_id", refunds[4]}, {"kind", "refund"}, {"fiscal_id", "R-HAND"}})["ok"],
            true);
  sale_gate.release();
  send.join();
  EXPECT_EQ(sold["fiscal"], "S1");
  // The register has the first refund and holds its answer: the sale did not wait for it.
  ASSERT_TRUE(refund_gate.entered());
  EXPECT_TRUE(refund_gate.holding());
  refund_gate.release();
  drain();
  reg.on_document = nullptr;
  EXPECT_EQ(refund_documents(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(truthy(store.sale(refunds[i]).value()["fiscal_id"])) << i;
  EXPECT_TRUE(store.sale(refunds[3]).value()["fiscal_id"].is_null());
  EXPECT_EQ(store.sale(refunds[4]).value()["fiscal_id"], "R-HAND");
  EXPECT_EQ(ok(admin, "fiscal_pending")["list"], Rec::array());
  EXPECT_EQ(ok(admin, "fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(refund_documents(), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_due"), 0);
}

// The cashier closes the shift as soon as a slow sale answers, with two
// refunds of it queued behind it: the register's Z comes after them, and the
// close counts only what is left, the refused ones, which the retries send.
TEST_F(HeldRegisterOps, TheCloseCountsWhatIsLeftAfterTheRefundsBeforeItsZ) {
  const std::string admin = login("1111");
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    up(true);
    Gate sale_gate, refund_gate;
    std::atomic<int> docs{0};
    reg.on_document = [&](Rec&) { (docs++ == 0 ? sale_gate : refund_gate).hold(); };
    if (refused)
      for (int i = 0; i < 2; ++i) reg.script_for(100, 200, R"({"status": 5, "message": "Kağız qurtarıb"})");
    std::jthread send([&] { sell(admin); });
    ASSERT_TRUE(sale_gate.entered());
    const std::string id = last_sale();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(refund(admin, id)["warnings"], Rec::array({FiscalLink::REFUND_QUEUED}));
    const size_t z_before = reg.checks().size();
    sale_gate.release();
    send.join();
    Rec closed;
    std::jthread close([&] { closed = ok(admin, "shift_close"); });
    if (!refused) {
      ASSERT_TRUE(refund_gate.entered());
      refund_gate.release();
    }
    close.join();
    reg.on_document = nullptr;
    std::vector<int> calls = reg.checks();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(z_before));
    std::erase(calls, 40);
    EXPECT_EQ(calls, (std::vector<int>{100, 100, 13}));
    EXPECT_FALSE(reg.shift_open);
    Rec want = Rec::array();
    if (refused) want.push_back("Diqqət: 2 vurulmamış çek var");
    want.push_back("Vergi kassasında növbə bağlandı (Z-hesabat)");
    Rec said = Rec::array();
    for (size_t i = 0; i < want.size() && i < closed["messages"].size(); ++i) said.push_back(closed["messages"][i]);
    EXPECT_EQ(said, want);
    EXPECT_EQ(ok(admin, "fiscal_retry")["ok"], refused ? 2 : 0);
  }
}

}  // namespace
}  // namespace zp::testing
