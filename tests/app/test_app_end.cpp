// Calls once an end has begun: refused at once in the cashier's words,
// nothing stored, while the work already under way keeps its grace; a
// restore shuts the gate before it holds the database for good.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/app/fiscal_ops_fixture.h"
#include "tests/fiscal/gate.h"

namespace zp::testing {
namespace {

using namespace std::chrono_literals;

class EndOps : public FiscalOps {
 protected:
  // The register waited for up to 10 s: longer than any answer here may take.
  void add_ops() override {
    vuvov.fm = std::make_unique<FiscalManager>(store, dir.path().string(), 200, 10);
    vuvov.printer = std::make_unique<Labels>(store, *vuvov.fm);
  }
  bool gate_shut() {
    try {
      const InFlight::Hold h(app->in_flight);
      return false;
    } catch (const EndingError&) {
      return true;
    }
  }
  // Each call that would store something, all refused at once and
  // storing nothing.
  void all_refused(const std::string& token, const std::string& sale_id) {
    const int64_t sales = count("SELECT COUNT(*) FROM sales");
    const int64_t closed = count("SELECT COUNT(*) FROM shifts WHERE closed_at IS NOT NULL");
    const struct {
      const char* op;
      Rec body;
    } calls[] = {
        {"sell", {{"cart", Rec{{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}}, {"pay", {{"cash", 5}}}}},
        {"refund", {{"sale_id", sale_id}, {"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}},
        {"refund_free", {{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}},
        {"shift_close", Rec::object()},
    };
    for (const auto& c : calls) {
      SCOPED_TRACE(c.op);
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_EQ(call(token, c.op, c.body),
                (Rec{{"ok", false}, {"error", "Proqram bağlanır — proqram yenidən açılandan sonra təkrar edin"}}));
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales);
    EXPECT_EQ(count("SELECT COUNT(*) FROM shifts WHERE closed_at IS NOT NULL"), closed);
  }
};

// A sale held at the register when the end comes: the end waits for it,
// and every call meanwhile is answered at once with the refusal; the held
// sale is answered and stored whole.
TEST_F(EndOps, ACallDuringTheEndIsRefusedAtOnceWhileTheSaleUnderWayFinishes) {
  const std::string admin = login("1111");
  up(true);
  const std::string first = sell(admin)["id"];
  Gate gate;
  reg.on_document = [&](Rec&) { gate.hold(); };
  Rec held;
  std::thread selling([&] { held = sell(admin); });
  ASSERT_TRUE(gate.entered());
  std::thread ending([&] { app->end_sends(); });
  ASSERT_TRUE(wait_until([&] { return gate_shut(); }));
  all_refused(admin, first);
  EXPECT_TRUE(gate.holding()) << "the sale under way keeps its grace";
  gate.release();
  selling.join();
  ending.join();
  reg.on_document = nullptr;
  EXPECT_EQ(held["fiscal"], "S2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 2);
}

// After a restore's answer the old process only waits for its end: a sale
// then is refused at once instead of waiting for the database the restore
// holds; the end comes all the same.
TEST_F(EndOps, ASaleAfterARestoresAnswerIsRefusedAtOnce) {
  const std::string admin = login("1111");
  up(true);
  const std::string first = sell(admin)["id"];
  std::atomic<int> ended{0};
  app->exit_process = [&](int) { ++ended; };
  const std::string copy = ok(admin, "backup_now")["path"];
  const Rec r = ok(admin, "backup_restore",
                   {{"name", std::filesystem::path(copy).filename().string()}, {"admin_pin", "1111"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  all_refused(admin, first);
  EXPECT_TRUE(wait_until([&] { return ended.load() == 1; }));
}

}  // namespace
}  // namespace zp::testing
