// A sale: pricing again, the card / debt / cash split, the stored record in
// the open shift, then the tax register and the receipt or drawer.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "sale/zp_logic.h"
#include "sale/zp_logic_ops.h"
#include "store/meta_snapshot.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

// Nothing, an empty text or a missing key: the customer gave exactly the cash part.
bool _cash_unset(const Rec& pay) {
  const Rec& v = ops::get(pay, "cash_given");
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

// A payment field as a number, refused beyond the largest amount.
double _pay(const Rec& pay, const char* key) {
  const Rec& v = ops::get(pay, key);
  const double d = field_number(v, key);
  if (std::fabs(d) > MAX_AMOUNT) throw VuvovError("Məbləğ düzgün deyil: " + ops::text(v));
  return d;
}

}  // namespace

Rec Vuvov::sell(const Rec& cart, const Rec& pay, const Rec& user, bool clear_cart) {
  // Read inside the sale's write transaction, and kept for the register and
  // the receipt after it.
  std::optional<DataStore::MetaSnapshot> settings;
  const std::string cashier = ops::user_name(user);
  Rec res;
  Rec lines;
  double cash_part = 0, card_part = 0, debt_part = 0;
  bool due = false;  // the register is on: the sale's document is owed to it
  Rec items;         // the lines as the register takes them, read with the sale
  Rec notes = Rec::array();  // what the opening of its shift says
  // Counted as out before the lock goes: a close that takes it next sends
  // its Z only after this document.
  std::optional<FiscalLink::Owed> owed;
  {
    MutexLock g(_lock);
    // The settings, the pricing, the open shift and the record are one write
    // transaction: the reads take no lock of the file of their own. With no
    // shift open nothing is written; the shift opens (with the register's)
    // outside it, and the cart is priced again.
    std::optional<Rec> opened;
    for (bool stored = false; !stored;) {
      stored = store.write([&](Conn& k) {
        settings.emplace(store, ops::sale_settings(), k);
        Rec costs;
        Rec c = calc(cart, &costs, &k);
        if (c["lines"].empty()) throw VuvovError("Səbət boşdur");
        check_discount(c, user);
        const double total = ops::number(c["total"]);
        if (total > MAX_AMOUNT) throw VuvovError("Məbləğ düzgün deyil: " + ops::fixed2(total));
        const Rec bonus = c["bonus"];
        const double used = ops::number(bonus["used"]);
        lines = used > 0 ? spread_bonus(c["lines"], used) : c["lines"];
        // The cost as pricing read it: the line is written without reading the product again.
        for (size_t i = 0; i < lines.size(); ++i) lines[i]["cost"] = costs[i];

        card_part = r2(std::min(std::max(_pay(pay, "card"), 0.0), total));
        debt_part = r2(std::min(std::max(_pay(pay, "debt"), 0.0), r2(total - card_part)));
        const Rec& cust = c["customer"];
        if (debt_part > 0) {
          if (!cust.is_object()) throw VuvovError("Nisyə üçün müştəri seçin");
          if (store.meta("debt_on", "1") == "0") throw VuvovError("Nisyə satış söndürülüb (Parametrlər → Satış)");
        }
        cash_part = std::max(r2(total - card_part - debt_part), 0.0);
        // NaN would pass the comparison below and be stored as paid.
        const double given = _cash_unset(pay) ? cash_part : r2(_pay(pay, "cash_given"));
        if (given + 0.001 < cash_part)
          throw VuvovError("Nağd pul azdır: " + ops::fixed2(cash_part) + " ₼ lazımdır");

        std::optional<Rec> sh = store.open_shift(&k);
        if (!sh) sh = opened;
        if (!sh) return false;
        const Rec rec{{"shift_id", (*sh)["id"]},
                      {"cashier", cashier},
                      {"customer_code", cust.is_object() ? ops::text(ops::get(cust, "code")) : ""},
                      {"subtotal", c["subtotal"]},
                      {"discount", c["discount"]},
                      {"total", c["total"]},
                      {"cash", cash_part},
                      {"card", card_part},
                      {"paid", given},
                      {"change", r2(given - cash_part)},
                      {"disc_pct", c["disc_pct"]},
                      {"bonus_used", bonus["used"]},
                      {"bonus_earned", bonus["earn"]},
                      {"debt", debt_part}};
        if (clear_cart) DataStore::put_meta(k, "cart_restore", "");
        const auto [id, no] = store.save_sale(k, rec, lines);
        due = fm->enabled(fm->cfg());
        if (due) {
          DataStore::put_fiscal_due(k, id, "sale");
          // Read here: once the sale is committed, a read failing on the disk
          // could only leave its document to the retry.
          items = ops::register_items(k, lines);
        }
        res = Rec{{"id", id},
                  {"no", no},
                  {"total", rec["total"]},
                  {"change", rec["change"]},
                  {"fiscal", nullptr},
                  {"warnings", Rec::array()},
                  {"bonus_used", bonus["used"]},
                  {"bonus_earned", bonus["earn"]}};
        return true;
      });
      if (!stored) opened = ensure_shift(cashier, &notes);
    }
    if (due) owed.emplace(*fm);
  }
  const std::string id = res["id"];
  res["warnings"] = std::move(notes);

  // The sale is stored: nothing from here on answers it as failed.
  if (due) ops::send_after_stored(false, res["warnings"], [&] {
    if (!_z_again(cashier, fm->cfg(), res["warnings"])) {
      res["warnings"].push_back(ops::z_wait(false));
      return;
    }
    const Rec req = ops::fiscal_sale(Rec{{"id", id}, {"total", res["total"]}, {"cash", cash_part}, {"card", card_part},
                                         {"debt", debt_part}, {"cashier", cashier}},
                                     items);
    const auto [ok, msg] = fm->send_sale(req, fm->cfg());
    fm->flush_token();
    _fiscal(ok, msg);
    if (ok) {
      res["fiscal"] = msg;
      ops::file_fiscal(store, id, msg, res["warnings"]);
    } else {
      // The link's own text says which: not sent, sent with the answer lost, or refused.
      res["warnings"].push_back(msg);
    }
    for (const std::string& w : {fm->register_warning(id), fm->journal_warning(id)})
      if (!w.empty()) res["warnings"].push_back(w);
  });
  owed.reset();

  const Rec& print = ops::get(pay, "print");
  if (!(print.is_boolean() && !print.get<bool>())) {
    ops::print_stored(*this, id, cash_part > 0, res["warnings"]);
  } else {
    try {
      if (cash_part > 0 && printer->loaded() && !_printer().empty() && store.meta("drawer", "1") == "1")
        printer->open_drawer(_printer());
    } catch (const std::exception& e) {
      res["warnings"].push_back(std::string("Çek çap olunmadı: ") + e.what());
    }
  }
  return res;
}

Rec Vuvov::phone_sale(const std::string& id, const Rec& lines, bool card, std::optional<double> given,
                      const std::string& cashier, const std::optional<std::string>& late) {
  MutexLock g(_lock);
  const Rec priced = calc(Rec{{"lines", lines}});
  if (priced["lines"].empty()) throw ValueError("Səbətdə mal yoxdur");
  const double total = ops::number(priced["total"]);
  const double card_part = card ? total : 0;
  const double cash = r2(total - card_part);
  const double paid = std::max(given.value_or(cash), cash);
  const Rec shift = ensure_shift(cashier);
  const Rec rec{{"id", id},
                {"shift_id", shift["id"]},
                {"cashier", cashier},
                {"customer_code", ""},
                {"subtotal", priced["subtotal"]},
                {"discount", priced["discount"]},
                {"total", priced["total"]},
                {"cash", cash},
                {"card", card_part},
                {"paid", paid},
                {"change", r2(paid - cash)},
                {"disc_pct", 0},
                {"bonus_used", 0},
                {"bonus_earned", 0},
                {"debt", 0}};
  const int64_t no = store.write([&](Conn& k) {
    const int64_t n = store.save_sale(k, rec, priced["lines"], within_shift(late, shift)).second;
    DataStore::put_log(k, cashier,
                       "Telefondan satış №" + sale_label(n) + " " + ops::fixed2(total) + " ₼ (" +
                           (card ? "Kart" : "Nağd") + ")");
    return n;
  });
  return Rec{{"no", no}, {"total", total}};
}

}  // namespace zp
