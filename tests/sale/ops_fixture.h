// The engine with a scripted tax register, a recording receipt printer and a
// 1C link, for the sale, refund and shift tests; the database is real.
#pragma once
#include <deque>
#include <mutex>
#include <stdexcept>

#include "core/pyvalue.h"
#include "tests/sale/sale_fixture.h"

namespace zp::testing {

class FakeFiscal : public FiscalLink {
 public:
  bool on = true;
  Outcome sale{true, "FS-1"}, refund{true, "FR-1"}, open{true, "Vergi kassasında növbə açıldı"},
      close{true, "Vergi kassasında növbə bağlandı (Z-hesabat)"};
  std::vector<Rec> waiting;          // what pending() lists
  std::deque<Outcome> retries;       // answers of retry(), in order
  std::vector<std::string> calls;    // "send_sale", "flush_token", ...
  std::vector<Rec> sent;             // send_sale requests / send_refund {id, parent, items, cashier}
  std::vector<std::pair<std::string, double>> skipped;

  Rec cfg() override { return Rec{{"fiscal_on", on ? "1" : "0"}}; }
  bool enabled(const Rec&) override { return on; }
  Outcome send_sale(const Rec& s, const Rec&) override {
    calls.push_back("send_sale");
    sent.push_back(s);
    return sale;
  }
  Outcome send_refund(const std::string& id, const Rec& parent, const Rec& items, const Rec&,
                      const std::string& cashier) override {
    calls.push_back("send_refund");
    sent.push_back(Rec{{"id", id}, {"parent", parent}, {"items", items}, {"cashier", cashier}});
    return refund;
  }
  void mark_skip(const std::string& id, double total) override {
    calls.push_back("mark_skip");
    skipped.emplace_back(id, total);
  }
  void flush_token() override { calls.push_back("flush_token"); }
  Outcome open_shift(const Rec&, bool) override {
    calls.push_back("open_shift");
    return open;
  }
  using FiscalLink::close_shift;
  Outcome close_shift(const Rec&, const std::function<void()>& mark) override {
    calls.push_back("close_shift");
    if (mark) mark();
    return close;
  }
  std::vector<Rec> pending() override { return waiting; }
  Outcome retry(const Rec& rec, const Rec&) override {
    calls.push_back("retry " + py_str(rec["sale_id"]));
    Outcome o = retries.front();
    retries.pop_front();
    return o;
  }
};

class FakePrinter : public ReceiptPrinter {
 public:
  std::string fail;  // when set, every print and drawer kick raises this
  std::vector<std::pair<Rec, bool>> receipts;
  std::vector<Rec> reports;  // {shift, rep, z}
  int drawers = 0;

  bool loaded() const override { return true; }
  void set_feed_source(std::function<std::string()>) override {}
  void print_sale(const Rec& s, bool drawer) override {
    if (!fail.empty()) throw std::runtime_error(fail);
    receipts.emplace_back(s, drawer);
  }
  void print_report(const Rec& sh, const Rec& rep, bool z) override {
    if (!fail.empty()) throw std::runtime_error(fail);
    reports.push_back(Rec{{"shift", sh}, {"rep", rep}, {"z", z}});
  }
  void open_drawer(const std::string&) override {
    if (!fail.empty()) throw std::runtime_error(fail);
    ++drawers;
  }
};

class FakeOneC : public OneCLink {
 public:
  std::string dir;
  Outcome result{true, "3 çek 1C-yə ötürüldü (sales.xml)"};
  int exports = 0;
  std::string folder() override { return dir; }
  Outcome export_sales() override {
    ++exports;
    return result;
  }
};

class OpsTest : public SaleTest {
 protected:
  FakeOneC onec;
  FakeFiscal* fm = new FakeFiscal;
  FakePrinter* pr = new FakePrinter;
  Vuvov e{store, dir.path().string(), &onec, std::unique_ptr<FiscalLink>(fm), std::unique_ptr<ReceiptPrinter>(pr)};
  const Rec kassir{{"name", "Aysel"}, {"role", "kassir"}};

  OpsTest() { store.set_meta("printer", "POS-80"); }

  static Rec line(const char* unit, const Rec& qty) { return Rec{{"unit_code", unit}, {"qty", qty}}; }

  Rec scalar(const std::string& sql, const Params& p = {}) {
    Conn c = store.db();
    return c.scalar(sql, p);
  }
  std::vector<Rec> rows(const std::string& sql, const Params& p = {}) {
    Conn c = store.db();
    return c.query(sql, p);
  }
  int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table).get<int64_t>(); }
  std::string last_log() { return py_str(scalar("SELECT who || ': ' || what FROM log ORDER BY id DESC LIMIT 1")); }
};

}  // namespace zp::testing
