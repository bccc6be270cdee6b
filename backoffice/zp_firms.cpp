/*
 * Takes back the stock effect of a confirmed document and marks it cancelled, or returns it to
 * draft for editing. Both handlers go through _doc_undo and differ in the final status, the log
 * text and the stock check, which applies only when a receipt is cancelled. The checks, stock
 * changes, stock log and status change share one `store.write` call, and every refusal comes
 * before the first stock change.
 */
#include "backoffice/zp_firms.h"

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include "backoffice/doc_values.h"
#include "backoffice/zp_admin_handlers.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "store/zp_store.h"

namespace zp {

namespace {

// General number form, six significant digits, no trailing zeros: 2.5, 10, 1.23457e+06.
std::string g6(double v) {
  // to_chars ignores the locale, so the decimal sign is a point, and it writes no terminator, so
  // the string must end at r.ptr.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

// Goods of a receipt that are no longer all in stock: one entry per product,
// its lines' quantities summed, so that two lines of one product are tested
// together. Products are taken in the order of their first line.
std::vector<std::string> short_goods(Conn& c, const std::vector<Rec>& lines) {
  // The map sorts by unit code, so the order of first lines is kept separately. With 5 in stock,
  // two lines of 3 and 4 would each fit alone, but their sum of 7 is reported as short.
  std::vector<std::string> order;
  std::map<std::string, std::pair<std::string, double>> want;  // unit code -> (name, qty)
  for (const Rec& l : lines) {
    const std::string u = py_str(l["unit_code"]);
    auto [it, fresh] = want.try_emplace(u, py_str(l["name"]), 0.0);
    if (fresh) order.push_back(u);
    it->second.second += l["qty"].get<double>();
  }
  std::vector<std::string> out;
  for (const std::string& u : order) {
    auto p = c.one("SELECT stock FROM products WHERE unit_code = ?", {u});
    if (!p) continue;
    const double stock = number_or_0((*p)["stock"]);
    const auto& [name, qty] = want[u];
    // The tiny margin keeps summed fractions from failing: 0.1 + 0.2 comes out slightly above 0.3
    // and must still fit a stock of 0.3.
    if (stock + 0.000000001 < qty) out.push_back(name + " (qalıq " + g6(stock) + ", qəbul " + g6(qty) + ")");
  }
  return out;
}

}  // namespace

Rec FirmsMixin::h_doc_cancel(const Rec& d, const Rec& user) { return _doc_undo(d, user, false); }
Rec FirmsMixin::h_doc_reopen(const Rec& d, const Rec& user) { return _doc_undo(d, user, true); }

Rec FirmsMixin::_doc_undo(const Rec& d, const Rec& user, bool reopen) {
  _need_standalone();
  const int64_t id = _id(_get(d, "id"));
  const std::string t = now(), who = _user_name(user);
  std::string ref;
  store.write([&](Conn& c) {
    auto doc = c.one("SELECT kind, no, status FROM docs WHERE id = ?", {id});
    if (!doc) throw AdminError("Sənəd tapılmadı");
    // Also keeps a document from being undone twice, since its status is no longer "done" after
    // the first time.
    if ((*doc)["status"] != "done") throw AdminError("Yalnız təsdiqlənmiş sənəd ləğv olunur");
    const std::string kind = py_str((*doc)["kind"]);
    const std::string title = kind_title(kind);
    ref = (title.empty() ? kind : title) + " №" + py_str((*doc)["no"]) + " — ləğv";

    // The join leaves out lines whose product no longer exists, and the qty condition lets the
    // code below read qty as a number.
    const auto lines = c.query(
        "SELECT i.unit_code, i.name, i.qty, i.cost, i.price, i.old_price, i.book FROM doc_items i "
        "JOIN products p ON p.unit_code = i.unit_code WHERE i.doc_id = ? AND i.qty IS NOT NULL ORDER BY i.id",
        {id});
    // Reopening skips this check, so stock can go below zero until the document is confirmed
    // again.
    if (kind == "receipt" && !reopen) {
      const auto gone = short_goods(c, lines);
      if (!gone.empty()) {
        std::string msg = "Bu malların bir hissəsi artıq satılıb və ya silinib — ləğv olunmur: ";
        // Names at most five goods and counts the rest: seven short goods give five names and "2".
        for (size_t i = 0; i < gone.size() && i < 5; ++i) msg += (i ? "; " : "") + gone[i];
        if (gone.size() > 5) msg += " və daha " + std::to_string(gone.size() - 5);
        throw AdminError(msg);
      }
    }

    for (const Rec& l : lines) {
      // Read afresh for every line, as posting does.
      auto p = c.one("SELECT stock, cost, price FROM products WHERE unit_code = ?", {l["unit_code"]});
      if (!p) continue;
      const double q = l["qty"].get<double>();
      double change;
      if (kind == "receipt") {
        change = -q;
        const double stock = number_or_0((*p)["stock"]), cur = number_or_0((*p)["cost"]);
        const double lcost = number_or_0(l["cost"]), left = stock - q;
        // Takes the receipt's share out of the average cost: 30 in stock at 12, less 10 received
        // at 16, gives (360 - 160) / 20 = 10. The current cost stays when nothing is left, the
        // line has no cost or the result is not positive.
        double cost = cur;
        if (left > 0 && lcost != 0) {
          const double x = (stock * cur - q * lcost) / left;
          if (x > 0) cost = x;
        }
        c.execute("UPDATE products SET stock = ROUND(COALESCE(stock, 0) - ?, 3), cost = ? WHERE unit_code = ?",
                  {q, py_round(cost, 4), l["unit_code"]});
        // The receipt's new price goes back unless the price was changed since.
        const double lprice = number_or_0(l["price"]), old = number_or_0(l["old_price"]);
        // The two prices swap places: if the receipt raised 2.00 to 2.50, price returns to 2.00
        // and old_price becomes 2.50.
        if (lprice != 0 && std::fabs(number_or_0((*p)["price"]) - lprice) < 0.0001 && old != 0 &&
            std::fabs(old - lprice) > 0.0001)
          c.execute("UPDATE products SET price = ?, old_price = ?, price_changed_at = ? WHERE unit_code = ?",
                    {old, lprice, t, l["unit_code"]});
      } else if (kind == "writeoff" || kind == "return") {
        change = q;
        c.execute("UPDATE products SET stock = ROUND(COALESCE(stock, 0) + ?, 3) WHERE unit_code = ?",
                  {q, l["unit_code"]});
      } else {
        // Any other kind is undone as a count, by reversing counted minus book: book 10 and
        // counted 8 took off 2, so 2 is added back.
        change = -py_round(q - number_or_0(l["book"]), 3);
        c.execute("UPDATE products SET stock = ROUND(COALESCE(stock, 0) + ?, 3) WHERE unit_code = ?",
                  {change, l["unit_code"]});
      }
      // A count line that matched the book moved nothing and gets no stock log entry.
      if (change != 0) stock_log(c, t, l["unit_code"], py_round(change, 3), "ləğv", ref, who);
    }

    if (reopen)
      c.execute("UPDATE docs SET status = 'draft', cancelled_at = '', cancelled_by = '', reopened_at = ? WHERE id = ?",
                {t, id});
    else
      c.execute("UPDATE docs SET status = 'cancelled', cancelled_at = ?, cancelled_by = ? WHERE id = ?", {t, who, id});
    // `ref` ends in the cancel wording, which the stock log entries keep; only this log line is
    // reworded for a reopening.
    DataStore::put_log(c, who, reopen ? replace_all(ref, "— ləğv", "— düzəliş üçün açıldı") : ref);
  });
  return read_after_stored([&] { return self().h_doc(Rec{{"id", id}}, user); },
                           Rec{{"doc", {{"id", id}, {"status", reopen ? "draft" : "cancelled"}}}});
}

void register_firms_handlers(AdminTable& t) {
  t.add("h_doc_cancel", &Admin::h_doc_cancel);
  t.add("h_doc_reopen", &Admin::h_doc_reopen);
}

}  // namespace zp
