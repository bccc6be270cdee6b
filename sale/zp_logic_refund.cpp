// Refund by receipt: what is left of a sale, and taking chosen quantities
// back with the money split the way the sale was paid and the bonus moved in
// proportion. A refund is planned from the stored rows first (plan_refund,
// no I/O) and then stored in one write; a phone's cancel takes a whole sale
// back the same way.
//
// A sale may hold several lines of one product (two packages of one weighed
// item). Refunds are stored per line but counted per unit code, so both what
// is left and a new refund are laid over the product's lines in their stored
// order: earlier refunds fill the first lines first, and so does the new one.
#include <algorithm>
#include <map>
#include <mutex>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "sale/zp_logic.h"
#include "sale/zp_logic_ops.h"
#include "sale/refund_plan.h"
#include "store/meta_snapshot.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

using Qty = std::map<std::string, double>;

Qty _qty_map(const Rec& m) {
  Qty out;
  if (m.is_object())
    for (auto it = m.begin(); it != m.end(); ++it) out[it.key()] = ops::number(it.value());
  return out;
}

double _at(const Qty& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? 0.0 : it->second;
}

// What is left on each item once `done` (per unit code) is laid over the
// items of that unit code in their order.
std::vector<double> _left_per_item(const Rec& items, Qty done) {
  std::vector<double> left;
  for (const Rec& it : items) {
    const std::string u = ops::text(ops::get(it, "unit_code"));
    const double qty = ops::number(ops::get(it, "qty"));
    double& d = done[u];
    const double took = std::clamp(d, 0.0, std::max(qty, 0.0));
    d = r3(d - took);
    left.push_back(r3(qty - took));
  }
  return left;
}

// The asked quantity per unit code of the request's {unit_code, qty} lines.
Qty _asked(const Rec& lines) {
  Qty want;
  if (lines.is_array())
    for (const Rec& l : lines) {
      if (!l.is_object()) throw field_type_error("lines");
      if (!l.contains("unit_code")) throw ValueError("'unit_code'");
      if (l["unit_code"].is_structured()) throw field_type_error("unit_code");
      want[ops::text(l["unit_code"])] = r3(field_number(ops::get(l, "qty"), "qty"));
    }
  return want;
}

// The refund's lines, in the sale's order: each line takes what is left on
// it until the product's asked quantity is used up. `taken` gets what was
// taken per unit code.
Rec _take(const Rec& items, const Qty& done, Qty asked, Qty& taken) {
  const std::vector<double> left = _left_per_item(items, done);
  Rec out = Rec::array();
  for (size_t i = 0; i < items.size(); ++i) {
    const Rec& it = items[i];
    const std::string u = ops::text(ops::get(it, "unit_code"));
    double& a = asked[u];
    if (a <= 0) continue;
    // The last line of a product also takes the sub-0.0005 noise the check lets through.
    bool last_of_u = true;
    for (size_t j = i + 1; j < items.size() && last_of_u; ++j)
      last_of_u = ops::text(ops::get(items[j], "unit_code")) != u;
    const double q = last_of_u ? a : std::min(a, std::max(left[i], 0.0));
    if (q <= 0) continue;
    a = r3(a - q);
    taken[u] = r3(taken[u] + q);
    const double qty = ops::number(ops::get(it, "qty"));
    Rec line = it;
    line["qty"] = q;
    line["net"] = r2(qty != 0 ? ops::number(ops::get(it, "net")) * q / qty : 0.0);
    out.push_back(std::move(line));
  }
  return out;
}

// The stored sale `sid` a refund by receipt is made of.
Rec _refundable(const DataStore& store, const std::string& sid) {
  std::optional<Rec> s = store.sale(sid);
  if (!s || ops::get(*s, "kind") != "sale") throw VuvovError("Çek tapılmadı");
  return std::move(*s);
}

}  // namespace

Rec Vuvov::refund_info(const Rec& ref) {
  std::string big;
  const std::optional<int64_t> no = parse_label(ref.is_null() ? Rec("") : ref, &big);
  if (!no && !big.empty()) throw VuvovError("№" + big + " çek tapılmadı");
  if (!no) throw VuvovError("Çekin nömrəsini və ya barkodunu oxudun");
  if (node_fetch) node_fetch(*no);
  std::optional<Rec> s = store.sale_by_no(*no);
  if (!s) throw VuvovError("№" + sale_label(*no) + " çek tapılmadı");
  Rec sale = std::move(*s);
  const std::vector<double> left = _left_per_item(sale["items"], _qty_map(store.refunded_qty(sale["id"])));
  for (size_t i = 0; i < left.size(); ++i) sale["items"][i]["left"] = left[i];
  return sale;
}

RefundPlan plan_refund(const Rec& sale, const Rec& refunded, const Rec& bonus, const Rec& lines) {
  const Rec& items = ops::get(sale, "items");
  const Qty done = _qty_map(refunded), want = _asked(lines);
  Qty held;  // per unit code, over all its lines
  for (const Rec& it : items) held[ops::text(ops::get(it, "unit_code"))] += ops::number(ops::get(it, "qty"));
  // The first product in the sale's order asking more than is left is named.
  for (const Rec& it : items) {
    const std::string u = ops::text(ops::get(it, "unit_code"));
    const double q = _at(want, u);
    if (q <= 0) continue;
    const double left = r3(held[u] - _at(done, u));
    if (q > left + 0.0005)
      throw VuvovError(ops::text(ops::get(it, "name")) + ": ən çox " + ops::general(left) + " qaytarmaq olar");
  }
  RefundPlan p;
  Qty taken;
  p.lines = _take(items, done, want, taken);
  if (p.lines.empty()) throw VuvovError("Qaytarılacaq mal seçilməyib");

  // The money goes back the way the sale was paid: card first, then debt, the rest cash.
  double sum = 0;
  for (const Rec& l : p.lines) sum += l["net"].get<double>();
  p.total = r2(sum);
  const double sale_total = ops::number(ops::get(sale, "total"));
  const double share = sale_total != 0 ? p.total / sale_total : 1.0;
  p.card = r2(std::min(p.total, ops::number(ops::get(sale, "card")) * share));
  p.debt = r2(std::min(p.total - p.card, ops::number(ops::get(sale, "debt")) * share));
  p.cash = r2(p.total - p.card - p.debt);

  // The last refund moves what earlier ones left of the bonus, not its share.
  bool last = true;
  for (const auto& [u, q] : held)
    if (r3(q - _at(done, u) - _at(taken, u)) > 0) last = false;
  const double s_used = ops::number(ops::get(sale, "bonus_used"));
  const double s_earned = ops::number(ops::get(sale, "bonus_earned"));
  p.used_back = last ? r2(s_used - ops::number(ops::get(bonus, "used"))) : r2(s_used * share);
  p.earned_back = last ? r2(s_earned - ops::number(ops::get(bonus, "earned"))) : r2(s_earned * share);
  return p;
}

std::pair<std::string, int64_t> Vuvov::_store_refund(const Rec& sale, const RefundPlan& p, const std::string& cashier,
                                                    const std::string& log_line, bool due, Rec* notes) {
  const Rec sh = ensure_shift(cashier, notes);
  const Rec rec{{"kind", "refund"},
                {"parent_id", ops::get(sale, "id")},
                {"shift_id", sh["id"]},
                {"cashier", cashier},
                {"customer_code", ops::text(ops::get(sale, "customer_code"))},
                {"subtotal", p.total},
                {"discount", 0},
                {"total", p.total},
                {"cash", p.cash},
                {"card", p.card},
                {"paid", p.cash},
                {"change", 0},
                {"debt", p.debt},
                {"bonus_used", -p.used_back},
                {"bonus_earned", -p.earned_back}};
  return store.write([&](Conn& k) {
    const auto stored = store.save_sale(k, rec, p.lines);
    if (due) DataStore::put_fiscal_due(k, stored.first, "refund");
    if (!log_line.empty()) DataStore::put_log(k, cashier, log_line);
    return stored;
  });
}

bool Vuvov::refund_all(const std::string& sid, const std::string& cashier) {
  MutexLock g(_lock);
  const Rec done = store.refunded_qty(sid);
  if (!done.empty()) return false;
  const Rec sale = _refundable(store, sid);
  Qty all;
  for (const Rec& it : ops::get(sale, "items")) all[ops::text(ops::get(it, "unit_code"))] += ops::number(ops::get(it, "qty"));
  Rec lines = Rec::array();
  for (const auto& [u, q] : all) lines.push_back(Rec{{"unit_code", u}, {"qty", q}});
  const std::string line = "Telefondan satış ləğvi: çek №" + sale_label(ops::get(sale, "no")) + " " +
                           ops::fixed2(ops::number(ops::get(sale, "total"))) + " ₼";
  _store_refund(sale, plan_refund(sale, done, store.refunded_bonus(sid), lines), cashier, line);
  return true;
}

Rec Vuvov::refund(const Rec& sale_id, const Rec& lines, const Rec& user) {
  const DataStore::MetaSnapshot settings(store, ops::sale_settings());
  const std::string cashier = ops::user_name(user);
  const std::string sid = ops::text(sale_id);
  Rec sale, res, items;
  RefundPlan p;
  // Counted as out before the lock goes, as a sale's (a close's Z waits for it).
  std::optional<FiscalLink::Owed> owed;
  // Read from the snapshot: the same answer as for the send below.
  const bool due = fm->enabled(fm->cfg());
  {
    MutexLock g(_lock);
    sale = _refundable(store, sid);
    p = plan_refund(sale, store.refunded_qty(sid), store.refunded_bonus(sid), lines);
    // Read before it is stored: after that a read failing on the disk could
    // only leave its document to the retry.
    if (due) items = ops::register_items(store, p.lines);
    Rec notes = Rec::array();
    const auto [id, no] = _store_refund(sale, p, cashier, "", due, &notes);
    res = Rec{{"id", id}, {"no", no}, {"total", p.total}, {"cash", p.cash}, {"card", p.card}, {"warnings", notes}};
    if (due) owed.emplace(*fm);
  }
  const std::string id = res["id"];

  // The refund is stored: nothing from here on answers it as failed.
  if (due) ops::send_after_stored(true, res["warnings"], [&] {
    if (!_z_again(cashier, fm->cfg(), res["warnings"])) {
      res["warnings"].push_back(ops::z_wait(true));
      return;
    }
    const auto [ok, msg] = fm->send_refund(id, ops::fiscal_parent(sale), items, fm->cfg(), cashier);
    fm->flush_token();
    // Queued behind its sale, it is waiting, not refused.
    if (msg != FiscalLink::REFUND_QUEUED) _fiscal(ok, ok ? "Vergi kassası: qoşulub" : msg);
    if (ok)
      ops::file_fiscal(store, id, msg, res["warnings"]);
    else
      res["warnings"].push_back(msg);
    for (const std::string& w : {fm->register_warning(id), fm->journal_warning(id)})
      if (!w.empty()) res["warnings"].push_back(w);
  });
  owed.reset();
  const std::string line = "Qaytarma №" + sale_label(res["no"]) + " (çek №" + sale_label(ops::get(sale, "no")) + ") " +
                           ops::fixed2(p.total) + " ₼";
  if (std::string w = store.log_committed(cashier, line); !w.empty()) res["warnings"].push_back(w);
  ops::print_stored(*this, id, p.cash > 0, res["warnings"]);
  return res;
}

}  // namespace zp
