// A fake register of each protocol whose documents can be held before they
// are answered, for the tests of a close beside documents out.
#pragma once
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/zp_store.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/gate.h"
#include "tests/fiscal/py_register.h"

namespace zp::testing {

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
  // Closes its shift, as a Z taken by hand would.
  virtual void close_own_shift() = 0;
  // The requests it has had.
  virtual size_t requests() = 0;
};

class HeldOmnitech : public HeldRegister {
 public:
  FakeRegister& fake() { return reg_; }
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
  void close_own_shift() override { reg_.shift_open = false; }
  size_t requests() override { return reg_.bodies().size(); }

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
  void close_own_shift() override { reg_.shift(false); }
  size_t requests() override { return reg_.log().size(); }

 private:
  bool azs_;
  PyRegister reg_;
  int armed_ = 0, released_ = 0;
};

// "omnitech", "azsmart" or "mpos".
inline std::unique_ptr<HeldRegister> held_register(const std::string& protocol) {
  if (protocol == "omnitech") return std::make_unique<HeldOmnitech>();
  return std::make_unique<HeldPy>(protocol == "azsmart");
}

// Its settings in a till's database: switched on at its port, with the
// merchant, user and password its fake takes.
inline void switch_on(DataStore& store, const std::string& protocol, HeldRegister& reg) {
  switch_on(store, static_cast<uint16_t>(reg.port()));
  if (protocol != "omnitech") store.set_meta("fiscal_type", protocol);
  store.set_meta("fiscal_merchant", "M-1");
  store.set_meta("fiscal_user", "kassir");
}

}  // namespace zp::testing
