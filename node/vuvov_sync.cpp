// The extra till's push of unsent records, its pull of the centre's changes
// and the applying of each reply.
#include <algorithm>
#include <set>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/timeutil.h"
#include "node/vuvov_rows.h"
#include "node/zp_vuvov.h"
#include "store/states.h"
#include "store/zp_store.h"

namespace zp::zp_node {

namespace {

// A count missing from the record is shown as 0, the same default pull() uses when it compares.
std::string counts_text(const Rec& m) {
  return "{'products': " + py_str(m.value("products", Rec(0))) + ", 'barcodes': " + py_str(m.value("barcodes", Rec(0))) +
         "}";
}

}  // namespace

// Sends one batch of unsent records and marks what the centre confirms. Both callers, cycle() and
// join(), hold lock_. The limits cap a single request, so a backlog drains over several calls: 450
// sales go as 200, 200 and 50.
void Vuvov::push() {
  Rec body = {{"sales", Rec::array()}};
  std::vector<std::string> ids;
  {
    // The inner block lets this connection go before the sales are loaded and the request is made.
    Conn c = store.db();
    for (const Rec& r : c.query(with_syn("SELECT id FROM sales WHERE syn = {pending} ORDER BY created_at LIMIT 200")))
      ids.push_back(py_str(r["id"]));
    body["shifts"] = c.query(with_syn("SELECT * FROM shifts WHERE syn = {pending} LIMIT 50"));
    body["money"] = c.query(with_syn("SELECT * FROM money WHERE syn = {pending} LIMIT 200"));
    // Debts that belong to a sale are left out here; they are marked below through the sale's id.
    body["debts"] =
        c.query(with_syn("SELECT * FROM cust_debt WHERE syn = {pending} AND COALESCE(sale_id, '') = '' LIMIT 200"));
    body["customers"] = c.query(with_syn("SELECT * FROM customers WHERE syn = {pending} LIMIT 200"));
  }
  for (const auto& id : ids) {
    auto s = store.sale(id);
    if (!s) continue;
    Rec items = s->value("items", Rec::array());
    s->erase("items");
    body["sales"].push_back(Rec{{"sale", *s}, {"items", items}});
  }
  // Runs before the early return too, so the count in the state falls to 0 once nothing is left,
  // and call() reports the current figure.
  pending();
  bool any = false;
  for (const char* k : {"sales", "shifts", "money", "debts", "customers"}) any = any || !body[k].empty();
  if (!any) return;
  // If this throws, nothing has been marked, and the same records are collected again next time.
  const Rec d = call("/sync/push", body, 20);
  store.write([&](Conn& c) {
    for (const Rec& p : list_of(d, "sales")) {
      if (!p.is_array() || p.empty()) throw ValueError("a sale entry is not a list");
      // Marked only while the row still has the fiscal id named in the reply. If the reply says ''
      // but the sale received "F7" during the request, the update matches nothing and the sale
      // stays pending, to be sent again with its id.
      c.execute(
          with_syn(
              "UPDATE sales SET syn = {accepted} WHERE id = ? AND syn = {pending} AND COALESCE(fiscal_id, '') = ?"),
          {p[0], text_or_empty(p.size() > 1 ? p[1] : Rec())});
      c.execute(with_syn("UPDATE cust_debt SET syn = {accepted} WHERE sale_id = ? AND syn = {pending}"), {p[0]});
    }
    for (const Rec& t : list_of(d, "shifts")) {
      if (!t.is_array() || t.empty()) throw ValueError("a shift entry is not a list");
      // The same guard for shifts: one sent open and closed during the request no longer matches
      // the empty closed_at, so its closing still gets sent. Parts missing from the entry count as
      // '' and 0.
      c.execute(
          with_syn(
              "UPDATE shifts SET syn = {accepted} WHERE id = ? AND syn = {pending} AND COALESCE(closed_at, '') = ? AND "
              "COALESCE(fiscal_z, 0) = ?"),
          {t[0], text_or_empty(t.size() > 1 ? t[1] : Rec()), t.size() > 2 && !t[2].is_null() ? t[2] : Rec(0)});
    }
    // These three kinds are matched by id or code alone, with no check for a change made during
    // the request.
    for (const Rec& id : list_of(d, "money"))
      c.execute(with_syn("UPDATE money SET syn = {accepted} WHERE id = ?"), {id});
    for (const Rec& id : list_of(d, "debts"))
      c.execute(with_syn("UPDATE cust_debt SET syn = {accepted} WHERE id = ?"), {id});
    for (const Rec& code : list_of(d, "customers"))
      c.execute(with_syn("UPDATE customers SET syn = {accepted} WHERE code = ?"), {code});
  });
  pending();
}

// Works in two modes, chosen by node_ver: above 0 it asks for changes since that version, at 0 it
// loads everything page by page with a cursor. The position is kept in meta, so a load cut short
// by stopping, an error or the 200-request limit goes on from there in a later cycle.
void Vuvov::pull() {
  for (int i = 0; i < 200; ++i) {
    if (stopping_) return;
    const std::string sv = store.meta("node_ver", "0");
    const int64_t since = sv.empty() ? 0 : as_int(Rec(sv));
    Rec req = {{"since", since}};
    if (since > 0) {
      // Record counts are requested once 300 seconds have passed since the last comparison, or at
      // once after fetch_product() has set check_at_ to minus infinity.
      if (steady_seconds() - check_at_ > 300) req["check"] = 1;
    } else {
      req["cursor"] = store.meta("node_cursor", "");
      // The version from the first page is handed back with each further page, together with the
      // cursor.
      const std::string fv = store.meta("node_full_ver", "0");
      req["full_ver"] = fv.empty() ? 0 : as_int(Rec(fv));
    }
    const Rec r = call("/sync/pull", req, 30);
    // Applied before the position is saved. If the till stops in between, the same reply is
    // requested and applied again, whereas the other order would skip it for good.
    _apply(r);
    auto num_text = [](const Rec& v) { return is_empty(v) ? std::string("0") : py_str(v); };
    if (r.is_object() && r.value("full", false) == true) {
      store.set_meta("node_full_ver", num_text(r.value("full_ver", Rec())));
      if (r.value("more", false) == true) {
        // Held at 0 between pages so that the next round takes the cursor branch again.
        store.set_meta("node_ver", "0");
        store.set_meta("node_cursor", text_or_empty(r.value("cursor", Rec())));
        const Rec prog = _get("progress");
        // Progress grows by the products in each page: 400 done and a page of 200 give 600.
        const int64_t done = prog.is_object() ? prog.value("done", 0) : 0;
        _set({{"progress",
               {{"done", done + static_cast<int64_t>(list_of(r, "products").size())},
                {"total", r.value("total", Rec(0))}}}});
      } else {
        // The last page clears the cursor and stores the version, which switches the next round to
        // fetching changes.
        store.set_meta("node_cursor", "");
        store.set_meta("node_ver", num_text(r.value("ver", Rec())));
        _set({{"progress", nullptr}});
        store.log("kassalar", "Mərkəzdən bütün məlumat alındı");
        // An empty change log anchors the load at 0: start over only in the next cycle.
        if (num_text(r.value("ver", Rec())) == "0") return;
      }
      continue;
    }
    const Rec v = r.value("ver", Rec());
    // A reply without a version keeps the old position instead of falling back to 0, which would
    // start a full load.
    store.set_meta("node_ver", is_empty(v) ? std::to_string(since) : py_str(v));
    const Rec counts = r.value("counts", Rec());
    if (truthy(counts)) {
      // Set only when counts really came, so an unanswered check is asked for again in the next
      // round.
      check_at_ = steady_seconds();
      Conn c = store.db();
      const Rec here = {{"products", c.scalar("SELECT COUNT(*) FROM products")},
                        {"barcodes", c.scalar("SELECT COUNT(*) FROM barcodes")}};
      _set({{"counts", {{"main", counts}, {"here", here}}}});
      // Counted after the reply was applied, so a difference means the tables have drifted: 1000
      // products at the centre against 999 here resets the position, and the next round begins a
      // full load.
      if (counts.value("products", Rec(0)) != here["products"] || counts.value("barcodes", Rec(0)) != here["barcodes"]) {
        store.log("kassalar", "Mərkəzlə fərq: mərkəzdə " + counts_text(counts) + ", burada " + counts_text(here) +
                                  " — hamısı yenidən yüklənir");
        _reset_position();
        _set({{"progress", {{"done", 0}, {"total", 0}}}});
        continue;
      }
    }
    if (r.value("more", false) != true) return;
  }
}

// Gives the effect of pending sales, which the centre's figures do not yet include: stock by unit
// code and bonus by customer code.
std::pair<std::map<std::string, double>, std::map<std::string, double>> Vuvov::_unsynced(Conn& c) {
  std::map<std::string, double> stock, bonus;
  for (const Rec& r : c.query(with_syn("SELECT s.kind, i.unit_code, i.qty FROM sales s JOIN sale_items i ON i.sale_id "
                                       "= s.id WHERE s.syn = {pending}"))) {
    const double q = num(r["qty"]);
    // A refund puts goods back and any other kind takes them out: a sale of 3 and a refund of 1
    // leave -2.
    stock[text_or_empty(r["unit_code"])] += r["kind"] == "refund" ? q : -q;
  }
  for (const Rec& r :
       c.query(with_syn("SELECT customer_code, COALESCE(SUM(bonus_earned - bonus_used), 0) AS b FROM sales "
                        "WHERE syn = {pending} AND customer_code <> '' GROUP BY customer_code")))
    bonus[text_or_empty(r["customer_code"])] = num(r["b"]);
  return {stock, bonus};
}

// Used by _apply() and by the customer look-ups, within the caller's write. `bonus` should come
// from _unsynced() on the same connection.
void Vuvov::_apply_customers(Conn& c, const Rec& rows, const std::map<std::string, double>& bonus) {
  const auto cols = columns(c, "customers");
  for (const Rec& k : rows) {
    const Rec code = k.value("code", Rec());
    Rec row = k;
    // Overrides whatever the centre sent, so push() does not send the centre's own customer back
    // to it.
    row["syn"] = stored(Syn::accepted);
    write_row(c, "INSERT OR REPLACE", "customers", cols, row);
    const auto b = bonus.find(text_or_empty(code));
    // The till shows the centre's balance plus its own unsent part: 10 from the centre and 3
    // pending give 13.
    c.execute("INSERT OR REPLACE INTO bonus (code, balance, pct) VALUES (?, ?, ?)",
              {code, r2(num(k.value("_bonus", Rec(0))) + (b == bonus.end() ? 0 : b->second)), k.value("_pct", Rec())});
    // The centre's total replaces the accepted rows and the previous total, while pending rows
    // stay and count on top. With 20 from the centre and 5 unsent the customer owes 25; keeping
    // the accepted rows would count them twice.
    c.execute(with_syn("DELETE FROM cust_debt WHERE code = ? AND syn IN ({accepted}, {centre_debt})"), {code});
    const Rec debt = k.value("_debt", Rec());
    // A zero or missing debt needs no row, because the old total has just been removed.
    if (!debt.is_null() && num(debt) != 0)
      c.execute("INSERT INTO cust_debt (at, code, delta, note, who, syn) VALUES (?,?,?,?,?,?)",
                {now(), code, debt, "Mərkəzdəki borc", "mərkəz", stored(Syn::centre_debt)});
  }
}

// Puts a whole reply into the tables in one write, for changes and full-load pages alike. Lists
// absent from the reply count as empty and change nothing.
void Vuvov::_apply(const Rec& r) {
  if (!r.is_object()) throw std::runtime_error("the centre's reply is not an object");
  store.write([&](Conn& c) {
    // Taken inside the write, so a sale recorded during the request is already counted when the
    // centre's stock is corrected.
    const auto [stock, bonus] = _unsynced(c);
    const auto pcols = columns(c, "products");
    for (const Rec& p : list_of(r, "products")) {
      const auto eff = stock.find(text_or_empty(p.value("unit_code", Rec())));
      write_row(c, "INSERT OR REPLACE", "products", pcols, p, [&](std::string& k, Rec& v) {
        // With 10 in stock at the centre and 3 sold here but not yet sent, the till stores 7.
        if (k == "stock" && eff != stock.end()) v = r3(num(v) + eff->second);
      });
      // Replacing a row keeps nothing of its old stock, so a product sent without that member
      // starts from the unsent effect alone.
      if (eff != stock.end() && !p.contains("stock"))
        c.execute("UPDATE products SET stock = ? WHERE unit_code = ?", {r3(eff->second), p["unit_code"]});
    }
    for (const Rec& u : list_of(r, "del_products")) c.execute("DELETE FROM products WHERE unit_code = ?", {u});
    // Only the last page of a full load clears the barcodes; they are rebuilt from the list in
    // this same reply, so the delete must come before the inserts below.
    if (r.value("full", false) == true && r.contains("more") && r["more"] == false) {
      c.execute("DELETE FROM barcodes");
      // `units` lists the codes to keep, which removes products deleted at the centre without a
      // separate notice. If it is absent or null nothing is swept, but an empty list removes every
      // product.
      if (r.contains("units") && !r["units"].is_null()) {
        // A temporary table lasts as long as its connection, so it may already exist with old rows
        // and is emptied first.
        c.exec_script("CREATE TEMP TABLE IF NOT EXISTS _units (u TEXT PRIMARY KEY)");
        c.execute("DELETE FROM _units");
        std::vector<Params> rows;
        for (const Rec& u : list_of(r, "units")) rows.push_back({py_str(u)});
        c.execute_many("INSERT OR IGNORE INTO _units (u) VALUES (?)", rows);
        // Both sides are compared as text, since SQLite does not treat a number and a text with
        // the same digits as equal.
        c.execute("DELETE FROM products WHERE CAST(unit_code AS TEXT) NOT IN (SELECT u FROM _units)");
      }
    }
    for (const Rec& b : list_of(r, "barcodes")) {
      if (!b.is_array() || b.size() != 2) throw ValueError("a barcode entry is not a pair");
      c.execute("INSERT OR REPLACE INTO barcodes (barcode, unit_code) VALUES (?, ?)", {b[0], b[1]});
    }
    for (const Rec& b : list_of(r, "del_barcodes")) c.execute("DELETE FROM barcodes WHERE barcode = ?", {b});
    const auto gcols = columns(c, "groups");
    for (const Rec& g : list_of(r, "groups")) write_row(c, "INSERT OR REPLACE", "groups", gcols, g);
    for (const Rec& g : list_of(r, "del_groups")) c.execute("DELETE FROM groups WHERE code = ?", {g});
    if (r.contains("customers") && !r["customers"].is_null()) _apply_customers(c, list_of(r, "customers"), bonus);
    // A customer written here and not yet sent survives the centre's deletion.
    for (const Rec& k : list_of(r, "del_customers"))
      c.execute(with_syn("DELETE FROM customers WHERE code = ? AND syn <> {pending}"), {k});
    const Rec users = list_of(r, "users");
    // Users are replaced as a whole, and only by a list with entries; otherwise a reply without
    // users would leave the till with none.
    if (!users.empty()) {
      const auto ucols = columns(c, "users");
      c.execute("DELETE FROM users");
      for (const Rec& u : users) write_row(c, "INSERT", "users", ucols, u);
    }
    // Keys outside SYNC_META are ignored, so the centre can set only the settings named there.
    if (r.contains("meta") && r["meta"].is_object())
      for (auto& [k, v] : r["meta"].items())
        if (std::find(SYNC_META.begin(), SYNC_META.end(), k) != SYNC_META.end())
          c.execute("INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    {k, v});
  });
}

}  // namespace zp::zp_node
