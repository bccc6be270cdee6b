// Posting a stock document: stock, average cost and sale price of each line's
// product, a stock-log row per change, the document "done".
#include <cmath>
#include <mutex>

#include "backoffice/doc_values.h"
#include "backoffice/zp_admin.h"
#include "core/pyvalue.h"
#include "store/zp_store.h"

namespace zp {

// Takes the stored draft named by `id` or, when the request carries `items`, the one h_doc_save
// has just written. One write then changes the products, the log and the status together.
Rec Admin::h_doc_post(const Rec& d, const Rec& user) {
  _need_standalone();
  // A draft saved here stays saved whatever the posting says below. A draft
  // named by id needs only its head here, not its lines.
  Rec doc;
  if (_get(d, "items").is_null()) {
    Conn c = store.db();
    auto head = c.one("SELECT id, kind, no, supplier_id, total FROM docs WHERE id = ?", {_id(_get(d, "id"))});
    if (!head) throw AdminError("Sənəd tapılmadı");
    doc = std::move(*head);
  } else {
    doc = h_doc_save(d, user)["doc"];
  }
  const int64_t id = doc["id"].get<int64_t>();
  const std::string kind = doc["kind"].is_string() ? doc["kind"].get<std::string>() : std::string();
  // Saving allows a return without a supplier; posting does not.
  if (kind == "return" && !truthy(doc["supplier_id"])) throw AdminError("Firmaya qaytarma üçün firmanı seçin");
  const std::string ref = kind_title(kind) + " №" + py_str(doc["no"]);
  const std::string t = now(), who = _user_name(user);
  store.write([&](Conn& c) {
    // Checked again inside the write, because the draft may have been posted since its head was
    // read, and a second posting would move the stock twice.
    if (c.scalar("SELECT status FROM docs WHERE id = ?", {id}) != "draft")
      throw AdminError("Sənəd artıq təsdiqlənib");
    const auto lines = c.query("SELECT id, unit_code, qty, cost, price FROM doc_items WHERE doc_id = ? ORDER BY id", {id});
    bool any = false;
    // A quantity of 0 is enough here, so a count that found nothing can be posted; one with every
    // line uncounted cannot.
    for (const Rec& l : lines) any = any || !l["qty"].is_null();
    if (!any) throw AdminError("Sənəddə mal yoxdur");
    const std::string reason = kind_title(kind);
    for (const Rec& l : lines) {
      if (l["qty"].is_null()) continue;
      // Read afresh for every line: two lines of one product chain.
      auto p = c.one("SELECT stock, cost, price FROM products WHERE unit_code = ?", {l["unit_code"]});
      if (!p) continue;
      const double q = l["qty"].get<double>(), stock = number_or_0((*p)["stock"]);
      double delta = 0;
      if (kind == "receipt") {
        const double pcost = number_or_0((*p)["cost"]), lcost = number_or_0(l["cost"]);
        double cost = pcost;
        // Average weighted by quantity: 10 in stock at 2.00 plus 5 received at 3.50 gives (20 +
        // 17.50) / 15 = 2.50. With no positive stock or no known cost, the line's cost is taken as
        // it is; a line cost of 0 keeps the product's.
        if (lcost != 0) cost = stock > 0 && pcost != 0 ? (stock * pcost + q * lcost) / (stock + q) : lcost;
        c.execute("UPDATE products SET stock = ROUND(COALESCE(stock, 0) + ?, 3), cost = ? WHERE unit_code = ?",
                  {q, py_round(cost, 4), l["unit_code"]});
        const double lprice = number_or_0(l["price"]);
        // A price of 0 leaves the sale price alone, and the tolerance keeps rounding noise from
        // counting as a price change.
        if (lprice != 0 && std::fabs(lprice - number_or_0((*p)["price"])) > 0.0001)
          c.execute(
              "UPDATE products SET old_price = ?, price = ?, price_changed_at = ?, updated_at = ? WHERE unit_code = ?",
              {(*p)["price"], r2(lprice), t, t, l["unit_code"]});
        delta = q;
      } else if (kind == "count") {
        // Measured against the stock at posting, not at saving: with 10 on the books when saved, 2
        // sold since and 7 counted, the change is 7 - 8 = -1. The line's book value is renewed to
        // match.
        delta = py_round(q - stock, 3);
        c.execute("UPDATE doc_items SET book = ? WHERE id = ?", {stock, l["id"]});
        c.execute("UPDATE products SET stock = ROUND(?, 3) WHERE unit_code = ?", {q, l["unit_code"]});
      } else {
        // Write-offs and returns to a supplier both take the quantity out.
        delta = -q;
        c.execute("UPDATE products SET stock = ROUND(COALESCE(stock, 0) - ?, 3) WHERE unit_code = ?",
                  {q, l["unit_code"]});
      }
      // Must follow the stock update, because stock_log reads the new stock back from the product.
      // A count that matches the books leaves no row.
      if (delta != 0) stock_log(c, t, l["unit_code"], delta, reason, ref, who);
    }
    c.execute("UPDATE docs SET status = 'done', posted_at = ? WHERE id = ?", {t, id});
    DataStore::put_log(c, who, ref + " təsdiqləndi");
  });
  // `doc` was read before posting, so the new status is set here by hand for the fallback reply.
  Rec head{{"id", id}, {"kind", kind}, {"no", doc["no"]}, {"status", "done"}, {"supplier_id", doc["supplier_id"]},
           {"total", doc.value("total", Rec())}};
  return read_after_stored([&] { return h_doc(Rec{{"id", id}}, user); },
                           Rec{{"doc", head}, {"items", Rec::array()}, {"title", kind_title(kind)}});
}

}  // namespace zp
