// The comparing side of a shop day: each reply's figures against the shop
// model, the printed receipts and reports, and the ledger read back at the
// end. A difference fails the day with one line that reproduces it.
#pragma once
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "print/labels.h"
#include "tests/app/test_ops_fixture.h"
#include "tests/shopday/shop_model.h"
#include "tests/shopday/signed_zero.h"

namespace zp::testing {

using shopday::Cart;
using shopday::CartLine;
using shopday::Customer;
using shopday::Line;
using shopday::money;
using shopday::Priced;
using shopday::Product;
using shopday::qty3;
using shopday::Record;

// splitmix64: the same day from the same seed on every build.
struct Rng {
  // The whole state: equal values of `s` give equal sequences from there on.
  uint64_t s;
  uint64_t next() {
    // `s` only steps by a constant and wraps around at 64 bits; the mixing below works on the
    // copy.
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Both ends are included: in(1, 100) takes next() % 100, which is 0 to 99, and adds 1. `hi` must
  // not be below `lo`; with hi = lo - 1 the divisor would be zero.
  int64_t in(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1)); }
  // Uses up one draw even for 0 (never true) and 100 (always true), so changing a percentage does
  // not shift the draws within this call.
  bool chance(int pct) { return in(1, 100) <= pct; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    // `v` must not be empty, since in(0, -1) would divide by zero. The result refers into `v` and
    // lasts only as long as that element does.
    return v[static_cast<size_t>(in(0, static_cast<int64_t>(v.size()) - 1))];
  }
};

inline std::string num_text(const Rec& v) { return v.is_string() ? "\"" + v.get<std::string>() + "\"" : v.dump(); }

// Runs API operations and holds the replies against the model in `shop`. An operation goes through
// send(), its envelope through expect() together with the refusal the model foresees, and the
// data, if any, to the compare functions; ledger() then reads everything back at the end. The
// model must already include an operation when its results are compared. Differences are recorded
// without stopping, so one run can show several.
class ShopLedger : public OpsTest {
 protected:
  std::string admin, kassir;
  shopday::Shop shop;
  Rng rng{0};
  // Only printed by differ(). `rng` has to be started from the same value, or the reported line
  // would not reproduce the day.
  uint64_t seed = 0;
  int64_t op_no = 0;
  std::string op_text;  // the operation as sent
  int differences = 0;
  int64_t figures = 0;  // compared figures

  void SetUp() override {
    OpsTest::SetUp();
    admin = login("1111");
    kassir = login("3333");
  }

  // ---- comparing -------------------------------------------------------

  void differ(const std::string& what, const std::string& reply, const std::string& model) {
    // ADD_FAILURE marks the test as failed but lets it go on; `differences` lets a test decide for
    // itself when to stop.
    ++differences;
    ADD_FAILURE() << "ShopDay seed=" << seed << " op=" << op_no << " " << op_text << " | " << what << ": reply "
                  << reply << ", model " << model;
  }
  void same(const std::string& what, const Rec& got, double want) {
    ++figures;
    // Exact comparison without a tolerance, so the model has to round just as the program does. A
    // null or a number sent as text is a difference too. Since -0.0 equals 0.0 here, a signed zero
    // would pass; send() looks for it separately.
    if (!got.is_number() || got.get<double>() != want) differ(what, num_text(got), py_float(want));
  }
  void same_text(const std::string& what, const Rec& got, const std::string& want) {
    ++figures;
    if (!got.is_string() || got.get<std::string>() != want) differ(what, num_text(got), "\"" + want + "\"");
  }

  // POST one operation; the reply envelope, scanned for a signed zero.
  Rec send(const std::string& token, const std::string& name, const Rec& body) {
    // Set before the call, so that differences found in the reply are reported with the request
    // that caused them.
    op_text = name + " " + body.dump();
    if (op_text.size() > 300) op_text = op_text.substr(0, 300) + "…";
    Rec r = call(token, name, body);
    if (std::getenv("ZP_SHOPDAY_TRACE"))
      std::printf("TRACE %" PRId64 " %" PRId64 " %s => %s\n", op_no, figures, op_text.c_str(),
                  r.dump().substr(0, 3000).c_str());
    // The scan covers the whole reply, including fields that no comparison reads.
    if (auto f = negative_zero(r); !f.empty()) differ("signed zero", f, "0");
    return r;
  }
  // The reply's data when the model expects success, else the refusal compared.
  std::optional<Rec> expect(const Rec& r, const std::string& refusal) {
    // A reply without "ok" counts as a refusal.
    const bool ok = r.value("ok", false);
    // An empty `refusal` means the model accepts the operation. Success then yields the data,
    // while a refusal is reported and yields nothing.
    if (refusal.empty()) {
      if (!ok) differ("refused", r.value("error", Rec("")).dump(), "accepted");
      return ok ? std::optional<Rec>(r["data"]) : std::nullopt;
    }
    if (ok)
      differ("accepted", "ok", "\"" + refusal + "\"");
    else
      same_text("refusal", r["error"], refusal);
    // Nothing is returned even when the refusal matches, so callers compare figures only if they
    // get a value.
    return std::nullopt;
  }

  void compare_priced(const Rec& got, const Priced& want) {
    // Replies and model share these names except for disc_pct, which is `disc` in the model. The
    // std::string in each test makes it compare text and not pointers.
    for (const char* k : {"subtotal", "discount", "goods_total", "total", "disc_pct"})
      same(std::string("calc ") + k, got[k],
           k == std::string("subtotal")      ? want.subtotal
           : k == std::string("discount")    ? want.discount
           : k == std::string("goods_total") ? want.goods_total
           : k == std::string("total")       ? want.total
                                             : want.disc);
    same("calc count", got["count"], static_cast<double>(want.lines.size()));
    if (got["wholesale"] != want.wholesale)
      differ("calc wholesale", got["wholesale"].dump(), want.wholesale ? "true" : "false");
    const Rec& b = got["bonus"];
    same("calc bonus.pct", b["pct"], want.pct);
    same("calc bonus.balance", b["balance"], want.balance);
    same("calc bonus.used", b["used"], want.used);
    same("calc bonus.earn", b["earn"], want.earn);
    // Leaves before the loop, which indexes both lists by the model's count.
    if (!got["lines"].is_array() || got["lines"].size() != want.lines.size())
      return differ("calc lines", std::to_string(got["lines"].size()), std::to_string(want.lines.size()));
    for (size_t i = 0; i < want.lines.size(); ++i) {
      const Rec& g = got["lines"][i];
      const Line& w = want.lines[i];
      const std::string at = "calc line " + std::to_string(i) + " ";
      same_text(at + "unit_code", g["unit_code"], w.unit_code);
      same(at + "qty", g["qty"], w.qty);
      same(at + "price", g["price"], w.price);
      same(at + "gross", g["gross"], w.gross);
      same(at + "disc_pct", g["disc_pct"], w.disc);
      same(at + "net", g["net"], w.net);
      same(at + "boxes", g["boxes"], static_cast<double>(w.boxes));
      same(at + "stock", g["stock"], w.stock);
      if (g["wholesale"] != w.wholesale)
        differ(at + "wholesale", g["wholesale"].dump(), w.wholesale ? "true" : "false");
    }
  }

  // Reads what the model cannot know: the new record's time.
  std::string created_at(const Rec& id) {
    Conn c = store.db();
    return py_str(c.scalar("SELECT created_at FROM sales WHERE id = ?", {id}));
  }

  // The sums, and the report's printed lines made from the program's sums.
  void compare_report(const std::string& what, const Rec& shift_rec, const Rec& rep, int64_t shift, bool z) {
    for (const auto& [k, v] : shop.shifts[shift].report()) same(what + " " + k, rep[k], v);
    // Printed from the program's sums, so a wrong sum shows up here as well as in the loop above.
    std::vector<ReceiptLine> got = Labels::report_lines(shift_rec, rep, z, 48, "2026-12-19 12:00");
    // The model has no row for the time; the size check keeps the erase valid when there are fewer
    // than two lines.
    if (got.size() > 1) got.erase(got.begin() + 1);  // the time line
    // The model's rows are one column narrower than the layout, 47 for 48, just as receipt()
    // passes cols - 1.
    const auto want = shopday::report_rows(shop.shifts[shift], shift, z, 47);
    ++figures;
    // Runs to the longer of the two, so a surplus line on either side is a difference, shown
    // against "none". The first difference ends the comparison, as later lines may merely be
    // shifted.
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i)
      if (i >= got.size() || i >= want.size() || got[i].text != want[i].first || got[i].style != want[i].second)
        return differ(what + " printed line " + std::to_string(i), i < got.size() ? "[" + got[i].text + "]" : "none",
                      i < want.size() ? "[" + want[i].first + "]" : "none");
  }

  // ---- the ledger read back -------------------------------------------

  // The stored record's receipt holds the model's amount rows, in order.
  void receipt(const Rec& stored, const Record& r) {
    NoFiscal fm{store};
    Labels labels{store, fm};
    const ReceiptLayout got = labels.receipt_lines(stored, MetaView(store, Rec()));
    // Moves only forward, so the model's rows must come in their order while other receipt lines
    // are passed over: for rows A, B and lines x, A, y, B it stops at 1 and then at 3.
    size_t at = 0;
    for (const auto& [text, style] : shopday::receipt_rows(r, static_cast<size_t>(got.cols - 1))) {
      ++figures;
      while (at < got.lines.size() && !(got.lines[at].text == text && got.lines[at].style == style)) ++at;
      if (at == got.lines.size()) {
        // A missing row has no counterpart to show, so the whole receipt goes into the message.
        std::string all;
        for (const ReceiptLine& l : got.lines) all += "[" + l.text + "|" + l.style + "] ";
        return differ("receipt no " + std::to_string(r.no), all, "[" + text + "|" + style + "]");
      }
    }
  }

  void ledger() {
    op_text = "ledger";
    for (const Record& r : shop.records) {
      auto d = expect(send(admin, "sale_view", {{"id", r.id}}), "");
      if (!d) continue;
      const std::string at = "sale_view no " + std::to_string(r.no) + " ";
      same_text(at + "kind", (*d)["kind"], r.refund ? "refund" : "sale");
      for (const auto& [k, v] : std::vector<std::pair<const char*, double>>{{"total", r.total},
                                                                            {"cash", r.cash},
                                                                            {"card", r.card},
                                                                            {"debt", r.debt},
                                                                            {"change", r.change},
                                                                            {"paid", r.paid},
                                                                            {"bonus_used", r.bonus_used},
                                                                            {"bonus_earned", r.bonus_earned}})
        same(at + k, (*d)[k], v);
      const Rec& items = (*d)["items"];
      if (!items.is_array() || items.size() != r.lines.size()) {
        differ(at + "items", std::to_string(items.size()), std::to_string(r.lines.size()));
        // Skips the receipt too, which would only repeat the same mismatch.
        continue;
      }
      for (size_t i = 0; i < r.lines.size(); ++i) {
        same(at + "item qty " + std::to_string(i), items[i]["qty"], r.lines[i].qty);
        same(at + "item net " + std::to_string(i), items[i]["net"], r.lines[i].net);
      }
      receipt(*d, r);
    }
    for (const Customer& k : shop.customers) {
      op_text = "ledger customer " + k.code;
      auto d = expect(send(admin, "adm_customer", {{"code", k.code}}), "");
      if (!d) continue;
      // The model's running sums go through money() first, because same() accepts no rounding
      // remainder.
      same(k.code + " debt", (*d)["debt"], money(k.debt));
      same(k.code + " bonus", (*d)["bonus"], money(k.bonus));
    }
    for (const Product& p : shop.products) {
      Conn c = store.db();
      // Stock is read straight from the database, not through send(), so the text for a failure is
      // set by hand.
      op_text = "ledger stock " + p.unit_code;
      same(p.unit_code + " stock", c.scalar("SELECT stock FROM products WHERE unit_code = ?", {p.unit_code}), p.stock);
    }
    if (auto d = expect(send(admin, "adm_money", Rec::object()), "")) {
      same("adm_money vuvov", (*d)["vuvov"], shop.drawer());
      same("adm_money seyf", (*d)["seyf"], shop.safe);
    }
    // Totals are summed afresh from the model's records, independent of its shifts and drawer.
    double s = 0, rf = 0, disc = 0, debt = 0;
    int64_t n = 0;
    for (const Record& r : shop.records) {
      // A refund lowers the debt but neither the sales, the discount nor the number of checks. A
      // sale of 10 with debt 4 and a refund of 3 with debt 1 give sales 10, refunds 3, net 7, debt
      // 3 and one check.
      if (r.refund)
        rf += r.total, debt -= r.debt;
      else
        s += r.total, disc += r.discount, debt += r.debt, ++n;
    }
    if (auto d =
            expect(send(admin, "adm_report", {{"kind", "day"}, {"from", "2020-01-01"}, {"to", "2099-12-31"}}), "")) {
      const Rec& k = (*d)["kpi"];
      same("report sales", k["sales"], money(s));
      same("report refunds", k["refunds"], money(rf));
      same("report net", k["net"], money(s - rf));
      same("report discount", k["discount"], money(disc));
      same("report debt", k["debt"], money(debt));
      same("report checks", k["checks"], static_cast<double>(n));
    }
    // The back office's shift list: count, sales, refunds and the drawer's cash of every shift.
    if (auto d = expect(send(admin, "adm_report", {{"kind", "shifts"}, {"from", "2020-01-01"}, {"to", "2099-12-31"}}),
                        "")) {
      const Rec& rows = (*d)["rows"];
      same("report shifts", static_cast<double>(rows.size()), static_cast<double>(shop.shifts.size()));
      for (const Rec& row : rows) {
        // The first column names the shift, so rows are matched by number and may come in any
        // order.
        const int64_t id = std::atoll(py_str(row[0]).c_str());
        const auto want = shop.shifts[id].report();
        const std::string at = "report shift " + std::to_string(id) + " ";
        // Columns are read by position; a change in the report's column order has to be followed
        // here.
        same(at + "sales_n", row[4], want.at("sales_n"));
        same(at + "sales", row[5], want.at("sales"));
        same(at + "refunds", row[6], want.at("refunds"));
        same(at + "cash_in_box", row[7], want.at("cash_in_box"));
      }
    }
  }
};

}  // namespace zp::testing
