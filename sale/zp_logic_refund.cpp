// Refund by receipt: what is left of a sale, and taking chosen quantities
// back with the money split the way the sale was paid and the bonus moved in
// proportion.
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

Rec Vuvov::refund(const Rec& sale_id, const Rec& lines, const Rec& user) {
  const DataStore::MetaSnapshot settings(store, ops::sale_settings());
  const std::string cashier = ops::user_name(user);
  const std::string sid = ops::text(sale_id);
  Rec sale, rlines = Rec::array(), res;
  double total = 0, card = 0, cash = 0;
  {
    std::lock_guard<std::mutex> g(_lock);
    std::optional<Rec> s = store.sale(sid);
    if (!s || ops::get(*s, "kind") != "sale") throw VuvovError("Çek tapılmadı");
    sale = std::move(*s);
    const Rec& items = sale["items"];
    const Qty done = _qty_map(store.refunded_qty(sid));

    Qty want;
    if (lines.is_array())
      for (const Rec& l : lines) {
        if (!l.is_object()) throw field_type_error("lines");
        if (!l.contains("unit_code")) throw ValueError("'unit_code'");
        if (l["unit_code"].is_structured()) throw field_type_error("unit_code");
        want[ops::text(l["unit_code"])] = r3(field_number(ops::get(l, "qty"), "qty"));
      }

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
    // In the sale's order; each line takes what is left on it until the
    // product's asked quantity is used up.
    const std::vector<double> left = _left_per_item(items, done);
    Qty asked = want, taken;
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
      rlines.push_back(std::move(line));
    }
    if (rlines.empty()) throw VuvovError("Qaytarılacaq mal seçilməyib");

    double sum = 0;
    for (const Rec& l : rlines) sum += l["net"].get<double>();
    total = r2(sum);
    const double sale_total = ops::number(ops::get(sale, "total"));
    const double share = sale_total != 0 ? total / sale_total : 1.0;
    card = r2(std::min(total, ops::number(ops::get(sale, "card")) * share));
    const double debt = r2(std::min(total - card, ops::number(ops::get(sale, "debt")) * share));
    cash = r2(total - card - debt);

    const Rec prev = store.refunded_bonus(sid);
    bool last = true;
    for (const auto& [u, q] : held)
      if (r3(q - _at(done, u) - _at(taken, u)) > 0) last = false;
    const double s_used = ops::number(ops::get(sale, "bonus_used"));
    const double s_earned = ops::number(ops::get(sale, "bonus_earned"));
    const double used_back = last ? r2(s_used - ops::number(prev["used"])) : r2(s_used * share);
    const double earn_back = last ? r2(s_earned - ops::number(prev["earned"])) : r2(s_earned * share);

    const Rec sh = ensure_shift(cashier);
    const Rec rec{{"kind", "refund"},
                  {"parent_id", sid},
                  {"shift_id", sh["id"]},
                  {"cashier", cashier},
                  {"customer_code", ops::text(ops::get(sale, "customer_code"))},
                  {"subtotal", total},
                  {"discount", 0},
                  {"total", total},
                  {"cash", cash},
                  {"card", card},
                  {"paid", cash},
                  {"change", 0},
                  {"debt", debt},
                  {"bonus_used", -used_back},
                  {"bonus_earned", -earn_back}};
    const auto [id, no] = store.save_sale(rec, rlines);
    res = Rec{{"id", id}, {"no", no}, {"total", total}, {"cash", cash}, {"card", card}, {"warnings", Rec::array()}};
  }
  const std::string id = res["id"];

  Rec cfg = fm->cfg();
  if (fm->enabled(cfg)) {
    const Rec parent{{"id", sid},
                     {"total", ops::get(sale, "total")},
                     {"card_part", ops::get(sale, "card")},
                     {"credit_part", ops::number(ops::get(sale, "debt"))},
                     {"cashier", ops::get(sale, "cashier")}};
    const auto [ok, msg] = fm->send_refund(id, parent, ops::register_items(store, rlines), cfg, cashier);
    fm->flush_token();
    _fiscal(ok, ok ? "Vergi kassası: qoşulub" : msg);
    if (ok)
      ops::file_fiscal(store, id, msg, res["warnings"]);
    else
      res["warnings"].push_back(msg == FiscalLink::REFUND_QUEUED ? msg : "Qaytarma vergi kassasına getmədi: " + msg);
    if (std::string w = fm->journal_warning(id); !w.empty()) res["warnings"].push_back(w);
  }
  const std::string line = "Qaytarma №" + sale_label(res["no"]) + " (çek №" + sale_label(ops::get(sale, "no")) + ") " +
                           ops::fixed2(total) + " ₼";
  if (std::string w = store.log_committed(cashier, line); !w.empty()) res["warnings"].push_back(w);
  ops::print_stored(*this, id, cash > 0, res["warnings"]);
  return res;
}

}  // namespace zp
