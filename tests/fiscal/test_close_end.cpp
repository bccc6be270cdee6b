// The real till program, its register in each protocol, and a close that
// waits for the documents out at the register: ended inside the wait (kill
// -9, SIGTERM) and started again, the till and the register agree, with one
// Z per register shift; other cashiers sell while it waits; a retry beside
// an admin's settle counts nothing it did not send.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include "core/pyvalue.h"
#include "sale/collaborators.h"
#include "store/db_file.h"
#include "store/zp_store.h"
#include "tests/fiscal/held_register.h"
#include "tests/fiscal/till_proc.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

const char* const Z_TAKEN = "Vergi kassasında növbə bağlandı (Z-hesabat)";

// A data folder with one product, the register switched on.
void folder(const TempDir& dir, const std::string& protocol, HeldRegister& reg) {
  DataStore store(dir.file("zelmoplus.db"));
  store.db().execute("INSERT INTO products (unit_code, code, name, price, active, fold, stock) "
                     "VALUES ('P', '7', 'Un', 2.5, 1, 'un', 100)");
  switch_on(store, protocol, reg);
}

// The shifts as (closed, fiscal_z).
Rec shifts(const TempDir& dir) {
  Rec out = Rec::array();
  for (const Rec& s : db_connect(dir.file("zelmoplus.db")).query("SELECT closed_at, fiscal_z FROM shifts ORDER BY id"))
    out.push_back(Rec::array({!s["closed_at"].is_null(), s["fiscal_z"]}));
  return out;
}

std::string last_sale(const TempDir& dir) {
  Conn db = db_connect(dir.file("zelmoplus.db"));
  return db.scalar("SELECT id FROM sales ORDER BY no DESC LIMIT 1").get<std::string>();
}

bool has(const Rec& list, const std::string& text) {
  for (const Rec& m : list)
    if (m == text) return true;
  return false;
}

class CloseEnd : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

// A sale held at the register with two refunds queued behind it; the close
// asked meanwhile waits for them, and the program is ended inside that
// wait. Started again: the shift is still open and unmarked, the register
// took no Z; the close then takes one, and the next till shift's sale
// opens a register shift of its own.
TEST_P(CloseEnd, EndedDuringTheWaitTheTillAndTheRegisterAgree) {
  const auto [protocol, sig] = GetParam();
  TempDir dir{"zp-close-end"};
  auto reg = held_register(protocol);
  ASSERT_GT(reg->port(), 0);
  folder(dir, protocol, *reg);
  Till till(dir.path().string());
  till.start();
  reg->hold();
  const Rec cart{{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 3}}}}}}, {"pay", {{"cash", 10}}}};
  std::future<Rec> sold = std::async(std::launch::async, [&] { return till.reply("sell", cart); });
  ASSERT_TRUE(reg->held());
  const std::string sale = last_sale(dir);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(till.call("refund", Rec{{"sale_id", sale}, {"lines", {{{"unit_code", "P"}, {"qty", 1}}}}})["warnings"],
              Rec::array({FiscalLink::REFUND_QUEUED}));
  std::future<Rec> closed =
      std::async(std::launch::async, [&] { return till.reply("shift_close", Rec::object(), 120000); });
  // Long enough for the close to be inside its wait on any machine that
  // runs this; a close that had not begun it would end the same way.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (sig == SIGKILL) {
    till.kill();
    reg->release();
  } else {
    till.signal(SIGTERM);
    // Answered before the sale it waited for: not closed, and why.
    const Rec r = closed.get();
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_EQ(r["error"], FiscalLink::Z_ENDING) << r.dump();
    // The end lets the sale at the register finish.
    reg->release();
    EXPECT_EQ(till.wait(120), 0);
  }
  EXPECT_EQ(shifts(dir), Rec::array({Rec::array({false, 0})}));
  EXPECT_EQ(reg->calls().find('Z'), std::string::npos) << reg->calls();

  till.start();
  // What the end left is sent on the register shift it belongs to, before its Z.
  till.call("fiscal_retry");
  const Rec r = till.call("shift_close");
  EXPECT_TRUE(has(r["messages"], Z_TAKEN)) << r.dump();
  EXPECT_TRUE(till.sell()["fiscal"].is_string());
  EXPECT_EQ(shifts(dir), Rec::array({Rec::array({true, 1}), Rec::array({false, 0})}));
  // The first sale's try of an opening (the shift open), the sale and, sent
  // after the end, its refunds; the one Z; the next shift's opening and sale,
  // the only document on a register shift opened since.
  const std::string calls = reg->calls();
  const std::string expect = sig == SIGKILL ? "ODZOD" : "ODDDZOD";
  EXPECT_EQ(calls, protocol == "omnitech" ? expect + "!" : expect);
  till.kill();
}

INSTANTIATE_TEST_SUITE_P(ProtocolsAndEnds, CloseEnd,
                         ::testing::Combine(::testing::Values("omnitech", "azsmart", "mpos"),
                                            ::testing::Values(SIGKILL, SIGTERM)));

// A close waits for refunds the register holds; meanwhile another cashier
// sells twice, each answered within a generous bound, and both count in
// the closing shift on the till and before the Z on the register.
TEST(CloseWait, OtherCashiersSellWhileTheCloseWaits) {
  TempDir dir{"zp-close-sell"};
  HeldOmnitech reg;
  folder(dir, "omnitech", reg);
  Till till(dir.path().string());
  till.start();
  reg.hold();
  std::future<Rec> sold = std::async(std::launch::async, [&] { return till.sell(); });
  ASSERT_TRUE(reg.held());
  const std::string sale = last_sale(dir);
  for (int i = 0; i < 2; ++i)
    till.call("refund", Rec{{"sale_id", sale}, {"lines", {{{"unit_code", "P"}, {"qty", 1}}}}});
  reg.hold();
  reg.release();
  EXPECT_EQ(sold.get()["fiscal"], "S1");
  ASSERT_TRUE(reg.held());
  std::future<Rec> closed = std::async(std::launch::async, [&] { return till.call("shift_close"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 2; ++i) {
    const auto at = std::chrono::steady_clock::now();
    EXPECT_TRUE(till.sell()["fiscal"].is_string());
    // The refund stays held all along: a sale waiting for the close's lock
    // would wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(10));
  }
  reg.release();
  const Rec r = closed.get();
  EXPECT_TRUE(has(r["messages"], Z_TAKEN)) << r.dump();
  EXPECT_EQ(r["report"]["sales_n"], 3) << r.dump();
  EXPECT_EQ(r["report"]["refunds_n"], 2) << r.dump();
  // The first sale, the refund held, the two sales, the other refund, the Z:
  // all on the register shift open from the start.
  EXPECT_EQ(reg.calls(), "ODDDDDZ");
  till.kill();
}

// A retry goes through the unsent list while an admin settles two of its
// documents, one as never to be sent and one as on the register: those
// count as neither sent nor failed, and the status line stays clear.
TEST(CloseWait, ARetryBesideASettleCountsOnlyWhatItSent) {
  TempDir dir{"zp-retry-settle"};
  HeldOmnitech reg;
  FakeRegister dead;
  dead.stop();
  folder(dir, "omnitech", reg);
  Till till(dir.path().string());
  till.start();
  till.call("settings_save", Rec{{"meta", {{"fiscal_port", std::to_string(dead.port())}}}});
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(till.sell()["id"]);
  till.call("settings_save", Rec{{"meta", {{"fiscal_port", std::to_string(reg.port())}}}});
  reg.hold();
  std::future<Rec> retried = std::async(std::launch::async, [&] { return till.call("fiscal_retry"); });
  ASSERT_TRUE(reg.held());
  till.call("fiscal_settle", Rec{{"docs",
                                  {{{"sale_id", ids[1]}, {"kind", "sale"}, {"not_to_send", true}},
                                   {{"sale_id", ids[2]}, {"kind", "sale"}, {"fiscal_id", "EL-3"}}}}});
  reg.release();
  EXPECT_EQ(retried.get(), (Rec{{"ok", 1}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(till.call("state")["fiscal"]["level"], "ok");
  EXPECT_EQ(till.listed(), Rec::array());
  EXPECT_EQ(reg.fake().documents(), 1);
  till.kill();
}

}  // namespace
}  // namespace zp::testing
