// The close of a till shift right after a slow sale that has refunds queued
// behind it, in each protocol: the register's Z comes after those refunds,
// each on the register shift whose Z the close took, once.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "fiscal/fiscal_manager.h"
#include "store/zp_store.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/gate.h"
#include "tests/fiscal/py_register.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

// A fake register whose documents can be held before they are answered; its
// calls as letters: D a document, O an opening of its shift, Z a Z report.
class HeldRegister {
 public:
  virtual ~HeldRegister() = default;
  virtual int port() = 0;
  // The next document waits until release().
  virtual void hold() = 0;
  // Waits until the document held last has come; false after a long wait.
  virtual bool held() = 0;
  // Lets the oldest held document go on.
  virtual void release() = 0;
  virtual std::string calls() = 0;
};

class HeldOmnitech : public HeldRegister {
 public:
  HeldOmnitech() {
    reg_.on_document = [this](Rec&) {
      Gate* g = nullptr;
      {
        std::lock_guard<std::mutex> l(mu_);
        if (next_ < gates_.size()) g = gates_[next_++].get();
      }
      if (g) g->hold();
    };
  }
  int port() override { return reg_.port(); }
  void hold() override {
    std::lock_guard<std::mutex> l(mu_);
    gates_.push_back(std::make_unique<Gate>());
  }
  bool held() override { return last()->entered(); }
  void release() override {
    std::lock_guard<std::mutex> l(mu_);
    gates_[released_++]->release();
  }
  std::string calls() override {
    std::string out;
    for (int c : reg_.checks()) out += c == 1 || c == 100 ? "D" : c == 15 ? "O" : c == 13 ? "Z" : "";
    // Every document in the register shift open from the start.
    for (int s : reg_.document_shifts()) out += s == 0 ? "" : "!";
    return out;
  }

 private:
  Gate* last() {
    std::lock_guard<std::mutex> l(mu_);
    return gates_.back().get();
  }
  FakeRegister reg_;
  std::mutex mu_;
  std::deque<std::unique_ptr<Gate>> gates_;
  size_t next_ = 0, released_ = 0;
};

class HeldPy : public HeldRegister {
 public:
  explicit HeldPy(bool azs) : azs_(azs), reg_(azs ? std::vector<std::string>{"azsmart", "M-1"}
                                                : std::vector<std::string>{"mpos", "kassir", "pw"}) {}
  int port() override { return reg_.port(); }
  void hold() override {
    reg_.hold();
    ++armed_;
  }
  bool held() override {
    // Polled with a deadline no loaded machine reaches.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reg_.held() < armed_ - released_) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  void release() override {
    reg_.release();
    ++released_;
  }
  std::string calls() override {
    std::string out;
    for (const Rec& e : reg_.log()) {
      const std::string path = e["path"];
      const std::string op = azs_ ? path : e.value("obj", Rec::object()).value("operation", "");
      out += op == "/Sale" || op == "/Refund" || op == "sale" || op == "moneyBack" ? "D"
             : op == "/Open_shift" || op == "openShift"                          ? "O"
             : op == "/Close_shift" || op == "closeShift"                        ? "Z"
                                                                                 : "?";
    }
    return out;
  }

 private:
  bool azs_;
  PyRegister reg_;
  int armed_ = 0, released_ = 0;
};

class CloseRace : public ::testing::TestWithParam<std::string> {
 protected:
  TempDir dir{"zp-close-race"};
  DataStore store{dir.file("zelmoplus.db")};
  // The register is waited for longer than any answer here takes.
  FiscalManager fm{store, dir.path().string(), 10000, 10};
  std::unique_ptr<HeldRegister> reg = GetParam() == "omnitech" ? std::unique_ptr<HeldRegister>(new HeldOmnitech)
                                                               : std::make_unique<HeldPy>(GetParam() == "azsmart");

  void SetUp() override {
    ASSERT_GT(reg->port(), 0);
    switch_on(store, static_cast<uint16_t>(reg->port()));
    if (GetParam() != "omnitech") store.set_meta("fiscal_type", GetParam());
    store.set_meta("fiscal_merchant", "M-1");
    store.set_meta("fiscal_user", "kassir");
  }
};

const Rec ITEM = {{"name", "Şəkər"}, {"product_id", "9"}, {"quantity", 1}, {"price", 2.5}, {"net", 2.5}};

TEST_P(CloseRace, TheZComesAfterTheRefundsQueuedBehindASlowSale) {
  Rec item = ITEM;
  item["quantity"] = 5;
  item["net"] = 12.5;
  const Rec sale{{"id", "s1"}, {"total", 12.5}, {"cash_part", 12.5}, {"card_part", 0}, {"credit_part", 0},
                 {"cashier", "Aysel"}, {"items", Rec::array({item})}};
  reg->hold();
  Outcome sold;
  std::thread selling([&] { sold = fm.send_sale(sale, fm.cfg()); });
  ASSERT_TRUE(reg->held());
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(fm.send_refund("r" + std::to_string(i), sale, Rec::array({ITEM}), fm.cfg(), ""),
              (Outcome{false, FiscalLink::REFUND_QUEUED}));
  // The first refund is held in its turn: the close comes while it is out.
  reg->hold();
  reg->release();
  selling.join();
  EXPECT_TRUE(sold.first) << sold.second;
  Outcome closed;
  std::thread closing([&] { closed = fm.close_shift(fm.cfg()); });
  ASSERT_TRUE(reg->held());
  reg->release();
  closing.join();
  EXPECT_EQ(closed, (Outcome{true, "Vergi kassasında növbə bağlandı (Z-hesabat)"}));
  // The sale and its five refunds, once each, then the Z; no shift opened after it.
  EXPECT_EQ(reg->calls(), "DDDDDDZ");
  EXPECT_EQ(fm.pending().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Protocols, CloseRace, ::testing::Values("omnitech", "azsmart", "mpos"));

}  // namespace
}  // namespace zp::testing
