// The close of a till shift right after a slow sale that has refunds queued
// behind it, in each protocol: the register's Z comes after those refunds,
// each on the register shift whose Z the close took, once; its mark right
// before the Z's request; an end during its wait; its wait's bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <algorithm>
#include <atomic>
#include <map>

#include "fiscal/fiscal_manager.h"
#include "tests/fiscal/fiscal_manager_probe.h"
#include "store/zp_store.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/held_register.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

class CloseRace : public ::testing::TestWithParam<std::string> {
 protected:
  TempDir dir{"zp-close-race"};
  DataStore store{dir.file("zelmoplus.db")};
  // The register is waited for longer than any answer here takes.
  FiscalManager fm{store, dir.path().string(), 10000, 10};
  std::unique_ptr<HeldRegister> reg = held_register(GetParam());

  void SetUp() override {
    ASSERT_GT(reg->port(), 0);
    switch_on(store, GetParam(), *reg);
  }
};

const Rec ITEM = {{"name", "Şəkər"}, {"product_id", "9"}, {"quantity", 1}, {"price", 2.5}, {"net", 2.5}};

Rec item5() {
  Rec item = ITEM;
  item["quantity"] = 5;
  item["net"] = 12.5;
  return item;
}
const Rec SALE{{"id", "s1"},         {"total", 12.5},   {"cash_part", 12.5},
               {"card_part", 0},     {"credit_part", 0}, {"cashier", "Aysel"},
               {"items", Rec::array({item5()})}};

// The sale held at the register, `n` refunds queued behind it.
void sale_out(FiscalManager& fm, HeldRegister& reg, std::thread& selling, Outcome& sold, int n) {
  reg.hold();
  selling = std::thread([&] { sold = fm.send_sale(SALE, fm.cfg()); });
  ASSERT_TRUE(reg.held());
  for (int i = 1; i <= n; ++i)
    EXPECT_EQ(fm.send_refund("r" + std::to_string(i), SALE, Rec::array({ITEM}), fm.cfg(), ""),
              (Outcome{false, FiscalLink::REFUND_QUEUED}));
}

// Then the sale answered and the first refund behind it held in its turn.
void refund_out(FiscalManager& fm, HeldRegister& reg, int n) {
  Outcome sold;
  std::thread selling;
  sale_out(fm, reg, selling, sold, n);
  reg.hold();
  reg.release();
  selling.join();
  ASSERT_TRUE(sold.first) << sold.second;
}

TEST_P(CloseRace, TheZComesAfterTheRefundsQueuedBehindASlowSale) {
  // The close comes while the first refund is out.
  refund_out(fm, *reg, 5);
  Outcome closed;
  int marks = 0;
  std::thread closing([&] { closed = fm.close_shift(fm.cfg(), [&] { ++marks; }); });
  ASSERT_TRUE(reg->held());
  reg->release();
  closing.join();
  EXPECT_EQ(closed, (Outcome{true, "Vergi kassasında növbə bağlandı (Z-hesabat)"}));
  EXPECT_EQ(marks, 1);
  // The sale and its five refunds, once each, then the Z; no shift opened after it.
  EXPECT_EQ(reg->calls(), "DDDDDDZ");
  EXPECT_EQ(fm.pending().size(), 0u);
}

// A sale stored before the close's sums and not yet at its sender (the
// engine lock let go, its send not begun): the Z waits for it, and it goes
// on the register shift the Z closes.
TEST_P(CloseRace, TheZWaitsForADocumentStoredAndOwed) {
  auto owed = std::make_unique<FiscalLink::Owed>(fm);
  Outcome closed;
  std::atomic<bool> done{false};
  std::thread closing([&] {
    closed = fm.close_shift(fm.cfg());
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done);
  EXPECT_EQ(reg->calls(), "");
  EXPECT_TRUE(fm.send_sale(SALE, fm.cfg()).first);
  owed.reset();
  closing.join();
  EXPECT_EQ(closed, (Outcome{true, "Vergi kassasında növbə bağlandı (Z-hesabat)"}));
  EXPECT_EQ(reg->calls(), "DZ");
}

// The end comes while a close waits for a sale at the register: the close
// stops waiting, writes no mark and takes no Z; so does an opening that
// owes a Z first. The sale is still answered and its refunds sent after it.
TEST_P(CloseRace, AnEndDuringTheWaitTakesNoZ) {
  Outcome sold;
  std::thread selling;
  sale_out(fm, *reg, selling, sold, 2);
  Outcome closed;
  int marks = 0;
  std::thread closing([&] { closed = fm.close_shift(fm.cfg(), [&] { ++marks; }); });
  fm.ending();
  closing.join();
  EXPECT_EQ(closed, (Outcome{false, FiscalLink::Z_ENDING}));
  EXPECT_FALSE(fm.before_z());
  EXPECT_EQ(fm.open_shift(fm.cfg(), true),
            (Outcome{false, FiscalLink::Z_FIRST_REFUSED + std::string(FiscalLink::Z_FIRST_ENDING)}));
  reg->release();
  selling.join();
  EXPECT_TRUE(sold.first) << sold.second;
  FiscalManagerProbe::_drain_behind(fm);
  EXPECT_EQ(marks, 0);
  // The opening's try of its shift, refused as open, is no Z.
  EXPECT_EQ(reg->calls(), "DODD");
}

// The close's wait runs out while a refund is at the register and more
// wait behind it: the Z goes, and those not sent stay for the retries,
// saying so; none goes to the register after the Z.
TEST_P(CloseRace, TheRefundsLeftWhenTheWaitRunsOutStayForTheNextShift) {
  FiscalManagerProbe::z_most(fm, std::chrono::seconds(1));
  refund_out(fm, *reg, 3);
  ASSERT_TRUE(reg->held());
  EXPECT_EQ(fm.close_shift(fm.cfg()), (Outcome{true, "Vergi kassasında növbə bağlandı (Z-hesabat)"}));
  reg->release();
  FiscalManagerProbe::_drain_behind(fm);
  std::map<std::string, Rec> errors;
  for (const Rec& r : fm.pending()) errors[r["sale_id"]] = r["error"];
  EXPECT_EQ(errors.count("r1"), 0u);
  EXPECT_EQ(errors["r2"], FiscalLink::REFUND_AFTER_Z);
  EXPECT_EQ(errors["r3"], FiscalLink::REFUND_AFTER_Z);
  EXPECT_EQ(errors.size(), 2u);
  // The sale, the refund out when the Z went (answered in whichever shift
  // the register holds by then: the py fakes take it after the Z), the Z.
  EXPECT_EQ(reg->calls(), GetParam() == "omnitech" ? "DDZ" : "DDZOD");
}

// The longest exchange a document may take with each protocol's client is
// within the requests its bound counts: with Omnitech a token refused at
// each step and the shift closed, with the others the shift closed.
TEST_P(CloseRace, TheLongestDocumentExchangeIsWithinItsBound) {
  reg->close_own_shift();
  const std::string refused = R"({"code": 401, "message": "Invalid token"})";
  int most = GetParam() == "azsmart" ? fiscal::AzSmartClient::MOST_REQUESTS : fiscal::MposClient::MOST_REQUESTS;
  if (auto* o = dynamic_cast<HeldOmnitech*>(reg.get())) {
    most = fiscal::OmnitechClient::MOST_REQUESTS;
    o->fake().script_for(1, 200, refused);
    o->fake().script_for(1, 200, R"({"status": 1, "message": "Növbə açılmayıb"})");
    o->fake().script_for(1, 200, refused);
    o->fake().script_for(15, 200, refused);
  }
  const Outcome sold = fm.send_sale(SALE, fm.cfg());
  EXPECT_TRUE(sold.first) << sold.second;
  EXPECT_EQ(reg->requests(), static_cast<size_t>(most));
}

class CloseRaceOmnitech : public ::testing::Test {
 protected:
  TempDir dir{"zp-close-omnitech"};
  DataStore store{dir.file("zelmoplus.db")};
  FiscalManager fm{store, dir.path().string(), 10000, 10};
  HeldOmnitech reg;
  void SetUp() override { switch_on(store, "omnitech", reg); }
};

// Omnitech refunds whose token expired while their sale was out: each
// refused, a login, the document again, while the close waits; every
// refund once, before the Z, on the register shift the till shift had.
TEST_F(CloseRaceOmnitech, ARefundThatNeedsALoginDuringTheClose) {
  // A token the sale goes with, and its refunds after it.
  ASSERT_TRUE(fm.test(fm.cfg()).first);
  fm.flush_token();
  Outcome sold;
  std::thread selling;
  sale_out(fm, reg, selling, sold, 3);
  reg.fake().expire_tokens();
  reg.hold();
  reg.release();
  selling.join();
  ASSERT_TRUE(sold.first) << sold.second;
  // The first refund's second try is held: the close comes while it is out.
  ASSERT_TRUE(reg.held());
  Outcome closed;
  std::thread closing([&] { closed = fm.close_shift(fm.cfg()); });
  reg.release();
  closing.join();
  EXPECT_EQ(closed, (Outcome{true, "Vergi kassasında növbə bağlandı (Z-hesabat)"}));
  // The close read the token its refunds found expired: its Z takes a login too.
  EXPECT_EQ(reg.fake().checks(), (std::vector<int>{40, 1, 100, 40, 100, 100, 40, 100, 100, 40, 100, 13, 40, 13}));
  EXPECT_EQ(reg.fake().document_shifts(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(fm.pending().size(), 0u);
}

// The end comes while the register holds the Z's answer: it waits for it,
// so the process never ends between the Z's mark and its answer.
TEST_F(CloseRaceOmnitech, AnEndWaitsForTheZItsMarkWasWrittenFor) {
  Gate z;
  reg.fake().on_z = [&] { z.hold(); };
  Outcome closed;
  int marks = 0;
  std::thread closing([&] { closed = fm.close_shift(fm.cfg(), [&] { ++marks; }); });
  ASSERT_TRUE(z.entered());
  std::atomic<bool> ended{false};
  std::thread ending([&] {
    fm.end();
    ended = true;
  });
  // However slow the machine, an end that does not wait is over by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(ended);
  z.release();
  ending.join();
  closing.join();
  EXPECT_EQ(closed, (Outcome{true, "Vergi kassasında növbə bağlandı (Z-hesabat)"}));
  EXPECT_EQ(marks, 1);
}

INSTANTIATE_TEST_SUITE_P(Protocols, CloseRace, ::testing::Values("omnitech", "azsmart", "mpos"));

}  // namespace
}  // namespace zp::testing
