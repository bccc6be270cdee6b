// Refund without a receipt: linked to a recent sale that still holds the
// goods, else stored at today's catalogue prices with no sale behind it.
#include <mutex>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "sale/zp_logic.h"
#include "sale/zp_logic_ops.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

Rec Vuvov::refund_free(const Rec& lines, const Rec& pay, const Rec& user) {
  const std::string cashier = ops::user_name(user);
  // Unit code -> quantity in first-seen order; repeated codes add up.
  Rec want = Rec::object();
  if (lines.is_array()) {
    for (const Rec& l : lines) {
      if (!l.is_object()) throw field_type_error("lines");
      const double q = r3(field_number(ops::get(l, "qty"), "qty"));
      if (q <= 0) continue;
      if (q > MAX_QTY) throw VuvovError("Say düzgün deyil: " + ops::text(ops::get(l, "qty")));
      const Rec& u = ops::get(l, "unit_code");
      if (u.is_null()) throw ValueError("'unit_code'");
      if (u.is_structured()) throw field_type_error("unit_code");
      const std::string code = ops::text(u);
      want[code] = r3(ops::number(want.value(code, Rec(0))) + q);
    }
  }
  if (want.empty()) throw VuvovError("Qaytarılacaq mal seçilməyib");

  // The search runs unlocked; refund() checks the quantities again under the lock.
  if (std::optional<Rec> parent = store.find_parent_sale(want)) {
    Rec asked = Rec::array();
    for (auto it = want.begin(); it != want.end(); ++it) asked.push_back(Rec{{"unit_code", it.key()}, {"qty", it.value()}});
    Rec res = refund((*parent)["id"], asked, user);
    res["linked_no"] = (*parent)["no"];
    return res;
  }

  Rec rlines = Rec::array();
  double sum = 0;
  for (auto it = want.begin(); it != want.end(); ++it) {
    std::optional<Rec> p = store.product(it.key());
    if (!p) throw VuvovError("Mal tapılmadı: " + it.key());
    const double qty = it.value().get<double>();
    const double price = ops::number(ops::get(*p, "price"));
    Rec line{{"unit_code", it.key()},
             {"code", ops::get(*p, "code")},
             {"name", ops::get(*p, "name")},
             {"barcode", ops::get(*p, "barcode")},
             {"qty", qty},
             {"price", r2(price)},
             {"disc_pct", 0},
             {"net", r2(price * qty)}};
    sum += line["net"].get<double>();
    rlines.push_back(std::move(line));
  }
  const double total = r2(sum);
  const double card = pay == "card" ? total : 0.0;
  const double cash = r2(total - card);

  // Read before it is stored, as everything else the answer needs.
  const bool fiscal_on = fm->enabled(fm->cfg());
  Rec res;
  {
    MutexLock g(_lock);
    const Rec sh = ensure_shift(cashier);
    const Rec rec{{"kind", "refund"}, {"parent_id", nullptr}, {"shift_id", sh["id"]}, {"cashier", cashier},
                  {"subtotal", total},  {"discount", 0},        {"total", total},        {"cash", cash},
                  {"card", card},       {"paid", cash},         {"change", 0}};
    const auto [id, no] = store.write([&](Conn& k) {
      const auto stored = store.save_sale(k, rec, rlines);
      DataStore::put_log(k, cashier, "Çeksiz qaytarma №" + sale_label(stored.second) + " " + ops::fixed2(total) + " ₼");
      return stored;
    });
    res = Rec{{"id", id}, {"no", no}, {"total", total}, {"cash", cash}, {"card", card}, {"warnings", Rec::array()}};
  }
  const std::string id = res["id"];

  if (fiscal_on) {
    res["warnings"].push_back("Çeksiz qaytarma vergi kassasına göndərilmədi: satış çeki tapılmadı");
    try {
      fm->mark_skip(id, total);
    } catch (const std::exception&) {
      // Kept in memory by the journal, which says so.
      if (std::string w = fm->journal_warning(id); !w.empty()) res["warnings"].push_back(w);
    }
  }
  ops::print_stored(*this, id, cash > 0, res["warnings"]);
  res["linked_no"] = nullptr;
  return res;
}

}  // namespace zp
