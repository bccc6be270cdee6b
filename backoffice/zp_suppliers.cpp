// Suppliers: the list and the card, the records, payments and the reorder list.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "backoffice/doc_values.h"
#include "backoffice/zp_admin_handlers.h"
#include "backoffice/zp_catalogue.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/zp_store.h"

namespace zp {

// Answers the back office's supplier requests: the list and card, saving and deleting, payments
// and their cancelling, and the reorder list. Debt is computed in SQL from the opening sum,
// finished receipts, returns and payments, so a payment changes it by its row and a cancel by a
// status alone. Changes run inside store.write; the lists and the card read through a connection
// from store.db. Both payment handlers store first, then answer with the card h_supplier builds.
// The debt expression below needs the suppliers table under the alias s in the query around it.
const char* const _DEBT_SQL =
    "(COALESCE(NULLIF(s.opening, ''), 0)"
    " + COALESCE((SELECT SUM(total) FROM docs WHERE supplier_id = s.id AND kind = 'receipt' AND status = 'done'), 0)"
    " - COALESCE((SELECT SUM(total) FROM docs WHERE supplier_id = s.id AND kind = 'return' AND status = 'done'), 0)"
    " - COALESCE((SELECT SUM(amount) FROM sup_pay WHERE supplier_id = s.id AND status = 'done'), 0))";

// The key is what sup_pay stores and the title is what the log and the card show. h_supplier_pay
// accepts only keys from this table.
const std::vector<std::pair<std::string, std::string>> PAY_METHODS = {
    {"cash", "Nağd"},
    {"card", "Kart"},
    {"bank", "Köçürmə"},
};

namespace {

// Needs the alias s, like the debt expression that both the list and the card append to it.
const char* const SUP_COLS = "s.id, s.name, s.phone, s.note, s.opening, s.voen, s.active, s.markup";

// The method's title, or the stored text itself when it is no key.
std::string method_title(const std::string& m) {
  for (const auto& [k, t] : PAY_METHODS)
    if (k == m) return t;
  return m;
}

// First day of the current local month: 2024-05-01.
std::string month_start() { return local_time_text(std::time(nullptr), "%Y-%m-01"); }

// Null and other values that are not truthy become an empty text, so the card's text fields are
// never null.
std::string text_or_empty(const Rec& v) { return truthy(v) ? py_str(v) : std::string(); }

// A whole-number request value held to [lo, hi].
int64_t bounded(double v, int64_t lo, int64_t hi) {
  // The fraction goes first, then the limits are compared as doubles: casting a double beyond 64
  // bits is undefined. With limits 1 and 90, 14.9 gives 14 and 500 gives 90.
  v = std::trunc(v);
  return v < lo ? lo : v > hi ? hi : static_cast<int64_t>(v);
}

}  // namespace

// Infinity and NaN are replaced by the default. Every ordered comparison with NaN is false, so a
// test such as amount <= 0 would let one through.
double FirmsMixin::_f(const Rec& v, double dflt) {
  const double x = _f_lenient(v, dflt);
  return std::isfinite(x) ? x : dflt;
}

// ---- list and card

Rec FirmsMixin::h_suppliers(const Rec& d, const Rec&) {
  const std::string q = strip(_text(d, "q"));
  const std::string ms = month_start();
  // The month figures compare times as text with the first of the month, which works while stored
  // times begin with year, month and day. As for the debt: opening 100, receipts 500, returns 50
  // and payments 200 give 350.
  std::string sql = std::string("SELECT ") + SUP_COLS + ", ROUND(" + _DEBT_SQL +
                    ", 2) AS debt,"
                    " (SELECT COALESCE(SUM(total), 0) FROM docs WHERE supplier_id = s.id AND kind = 'receipt'"
                    "   AND status = 'done' AND posted_at >= ?) AS month_in,"
                    " (SELECT COALESCE(SUM(amount), 0) FROM sup_pay WHERE supplier_id = s.id AND status = 'done'"
                    "   AND at >= ?) AS month_paid,"
                    // MAX over the union skips a side that is NULL.
                    " (SELECT MAX(x) FROM (SELECT MAX(posted_at) AS x FROM docs WHERE supplier_id = s.id"
                    "   AND status = 'done' UNION ALL SELECT MAX(at) FROM sup_pay WHERE supplier_id = s.id)) AS last"
                    " FROM suppliers s";
  // The two month starts belong to the placeholders in the column list, which stand before any in
  // WHERE, so the search patterns must be appended after them.
  Params args{ms, ms};
  if (!q.empty()) {
    // The text is looked for anywhere in the name, phone or voen, hence one pattern bound three
    // times.
    sql += " WHERE s.name LIKE ? OR s.phone LIKE ? OR s.voen LIKE ?";
    const std::string pat = "%" + q + "%";
    args.insert(args.end(), {pat, pat, pat});
  }
  sql += " ORDER BY s.name";
  Conn c = store.db();
  Rec list = Rec::array();
  double total = 0;
  c.each(sql, args, [&](const Rec& r) {
    const double debt = number_or_0(r["debt"]);
    // A supplier who was overpaid does not lower the total: debts of 300 and -50 give 300.
    if (debt > 0) total += debt;
    list.push_back(r);
  });
  return {{"list", std::move(list)}, {"total_debt", r2(total)}};
}

// Builds the whole card from the id alone, which lets the payment handlers reuse it as their
// answer. An id that names no supplier is refused before anything else is read.
Rec FirmsMixin::h_supplier(const Rec& d, const Rec&) {
  const int64_t id = _id(_get(d, "id"));
  Conn c = store.db();
  auto row = c.one(std::string("SELECT ") + SUP_COLS + ", ROUND(" + _DEBT_SQL + ", 2) AS debt FROM suppliers s WHERE s.id = ?",
                   {id});
  if (!row) throw _err("Firma tapılmadı");
  Rec card = *row;

  // The newest 300 documents and the newest 300 payments share one list. The debt above comes from
  // SQL over all of them, so it stays right when older moves drop off.
  std::vector<Rec> moves;
  for (const Rec& doc : c.query("SELECT id, kind, no, posted_at, created_at, total, status, note FROM docs "
                                "WHERE supplier_id = ? AND kind IN ('receipt', 'return') AND status != 'draft' "
                                "ORDER BY id DESC LIMIT 300",
                                {id})) {
    const bool receipt = doc["kind"] == "receipt";
    const double amt = r2(number_or_0(doc["total"]));
    // Signs follow the debt: a receipt of 120 shows as 120, a return as -120. Cancelled moves keep
    // their amount and carry a flag, so adding up this list does not give the debt. A document
    // without a posting time is placed by its creation time.
    moves.push_back({{"at", truthy(doc["posted_at"]) ? doc["posted_at"] : doc["created_at"]},
                     {"type", doc["kind"]},
                     {"doc", doc["id"]},
                     {"title", std::string(receipt ? "Mal qəbulu" : "Firmaya qaytarma") + " №" + py_str(doc["no"])},
                     {"amount", receipt ? amt : -amt},
                     {"cancelled", doc["status"] == "cancelled"},
                     {"note", text_or_empty(doc["note"])}});
  }
  for (const Rec& p : c.query("SELECT id, at, amount, method, note, who, status FROM sup_pay WHERE supplier_id = ? "
                              "ORDER BY id DESC LIMIT 300",
                              {id})) {
    std::string title = "Ödəniş — " + method_title(py_str(p["method"]));
    // The money row is tied to the payment by its ref: payment 17 has "sp17". A payment with no
    // such row gets a title without a source.
    auto src = c.one("SELECT account FROM money WHERE ref = ? LIMIT 1", {"sp" + py_str(p["id"])});
    if (src) title += account_of((*src)["account"]) == Account::drawer ? " (kassadan)" : " (seyfdən)";
    moves.push_back({{"at", p["at"]},
                     {"type", "pay"},
                     {"pay", p["id"]},
                     {"title", title},
                     {"amount", -r2(number_or_0(p["amount"]))},
                     {"cancelled", p["status"] != "done"},
                     {"note", text_or_empty(p["note"])},
                     {"who", p["who"]}});
  }
  // A time that is no text counts as empty and so lands at the end of the descending order.
  auto at_of = [](const Rec& m) { return m["at"].is_string() ? m["at"].get<std::string>() : std::string(); };
  // The sort is stable: at equal times documents stay before payments, and within each kind the
  // higher id stays first.
  std::stable_sort(moves.begin(), moves.end(), [&](const Rec& a, const Rec& b) { return at_of(a) > at_of(b); });

  const std::string ms = month_start();
  card["month_in"] = r2(c.scalar("SELECT COALESCE(SUM(total), 0) FROM docs WHERE supplier_id = ? AND kind = 'receipt' "
                                 "AND status = 'done' AND posted_at >= ?",
                                 {id, ms}));
  card["month_paid"] =
      r2(c.scalar("SELECT COALESCE(SUM(amount), 0) FROM sup_pay WHERE supplier_id = ? AND status = 'done' AND at >= ?",
                  {id, ms}));
  // Counts products, not lines: one received ten times counts once, and returned goods still
  // count.
  card["products"] = c.scalar(
      "SELECT COUNT(DISTINCT i.unit_code) FROM doc_items i JOIN docs d ON d.id = i.doc_id "
      "WHERE d.supplier_id = ? AND d.kind = 'receipt' AND d.status = 'done'",
      {id});
  card["moves"] = Rec(moves);
  return card;
}

// ---- records

Rec FirmsMixin::h_supplier_save(const Rec& d, const Rec& user) {
  // Spaces are squeezed before the duplicate test, so the compared name is the one that gets
  // stored.
  const std::string name = squeeze_spaces(_text(d, "name"));
  if (name.empty()) throw _err("Firmanın adını yazın");
  const std::string phone = _text(d, "phone"), note = _text(d, "note"), voen = _text(d, "voen");
  const double opening = r2(_f(_get(d, "opening")));
  int64_t id;
  store.write([&](Conn& c) {
    id = _id(_get(d, "id"));
    // The id condition leaves the supplier itself out, so a card can be saved with its name
    // unchanged. A new supplier has id 0 here and is compared with all.
    if (c.one("SELECT id FROM suppliers WHERE lower(name) = lower(?) AND id != ?", {name, id}))
      throw _err("«" + name + "» adlı firma artıq var");
    if (id != 0) {
      // An id that names no supplier would change nothing: refused, not logged.
      if (c.execute("UPDATE suppliers SET name = ?, phone = ?, note = ?, opening = ?, voen = ? WHERE id = ?",
                    {name, phone, note, opening, voen, id}) == 0)
        throw _err("Firma tapılmadı");
    } else {
      c.execute("INSERT INTO suppliers (name, phone, note, opening, voen) VALUES (?, ?, ?, ?, ?)",
                {name, phone, note, opening, voen});
      // Taken before put_log uses the same connection, since a later insert there would replace
      // this value.
      id = c.last_insert_rowid();
    }
    DataStore::put_log(c, _user_name(user), "Firma kartı: " + name);
  });
  return {{"id", id}, {"name", name}};
}

Rec FirmsMixin::h_supplier_markup(const Rec& d, const Rec&) {
  const int64_t id = _id(_get(d, "id"));
  // Held to 0 through 1000: -5 becomes 0 and 2500 becomes 1000. The answer carries the held value,
  // so the screen can show what was stored.
  const double m = std::clamp(r2(_f(_get(d, "markup"))), 0.0, 1000.0);
  store.write([&](Conn& c) { c.execute("UPDATE suppliers SET markup = ? WHERE id = ?", {m, id}); });
  return {{"id", id}, {"markup", m}};
}

Rec FirmsMixin::h_supplier_products(const Rec& d, const Rec&) {
  const int64_t sid = _id(_get(d, "supplier_id"));
  Conn c = store.db();
  // The inner query finds each product's highest receipt line id, latest posting time and number
  // of lines. Joining that line id back to doc_items gives the cost and quantity of the last line.
  // Products that are not active are left out.
  auto rows = c.query(
      "SELECT p.unit_code, p.name, p.barcode, p.stock, p.unit_name, p.price, p.price AS cur_price, li.cost,"
      " li.qty AS last_qty, g.last, g.times FROM"
      " (SELECT i.unit_code, MAX(i.id) AS lid, MAX(d.posted_at) AS last, COUNT(*) AS times"
      "  FROM doc_items i JOIN docs d ON d.id = i.doc_id"
      "  WHERE d.supplier_id = ? AND d.kind = 'receipt' AND d.status = 'done' GROUP BY i.unit_code) g"
      " JOIN doc_items li ON li.id = g.lid JOIN products p ON p.unit_code = g.unit_code"
      " WHERE p.active = 1 ORDER BY g.last DESC, p.name LIMIT 2000",
      {sid});
  return {{"list", Rec(rows)}};
}

Rec FirmsMixin::h_supplier_delete(const Rec& d, const Rec&) {
  const int64_t id = _id(_get(d, "id"));
  store.write([&](Conn& c) {
    // Documents and payments of any status block the delete, drafts and cancelled ones too, since
    // their rows refer to the supplier by id.
    if (c.one("SELECT 1 FROM docs WHERE supplier_id = ? LIMIT 1", {id}) ||
        c.one("SELECT 1 FROM sup_pay WHERE supplier_id = ? LIMIT 1", {id}))
      throw _err("Bu firmanın sənədləri / ödənişləri var — silinmir");
    c.execute("DELETE FROM suppliers WHERE id = ?", {id});
  });
  return {{"ok", true}};
}

// ---- payments

Rec FirmsMixin::h_supplier_pay(const Rec& d, const Rec& user) {
  // Checks the request, settles the method and source, then stores the payment, its money movement
  // and the log entry in one store.write, so a refusal thrown inside comes before the first
  // insert.
  const int64_t id = _id(_get(d, "id"));
  const double amount = r2(_f(_get(d, "amount")));
  if (amount <= 0 || amount > MAX_AMOUNT) throw _err("Məbləği yazın");
  const Rec mv = _get(d, "method");
  // A missing, non-text or unknown method is taken as cash.
  std::string method = "cash";
  for (const auto& [k, t] : PAY_METHODS)
    if (mv.is_string() && mv.get<std::string>() == k) method = k;
  const Rec sv = _get(d, "source");
  std::string source;
  // Only cash names a source. A card or bank payment keeps it empty, so neither the drawer nor the
  // safe is checked or charged, and only the sup_pay row records it.
  if (method == "cash" && account_of(sv)) source = sv.get<std::string>();
  const Rec nv = _get(d, "note");
  const std::string note = nv.is_string() ? nv.get<std::string>() : text_or_empty(nv);
  const std::string who = _user_name(user);
  Admin& a = self();

  // Takes the shift as an argument so that in_shift can call it back, or it can be called
  // directly.
  auto write = [&](const Rec& shift) {
    store.write([&](Conn& c) {
      Rec sid;
      if (account_of(source) == Account::drawer) {
        const auto [cash, open] = a._vuvov_cash(&c);
        // The shift the caller saw must still be the open one. If it was closed or replaced
        // meanwhile, its cash counts as 0.
        const bool same = open && shift.is_object() && (*open)["id"] == shift["id"];
        const double have = same ? cash : 0.0;
        // The 0.004 absorbs binary rounding in sums: with 50 in the drawer, 50.00 passes and 50.01
        // is refused. With no matching shift this also throws before the next line reads the open
        // shift.
        if (amount > have + 0.004) throw _err("Kassada " + fixed2(have) + " ₼ nağd var");
        sid = (*open)["id"];
      }
      auto sup = c.one("SELECT name FROM suppliers WHERE id = ?", {id});
      if (!sup) throw _err("Firma tapılmadı");
      if (account_of(source) == Account::safe) {
        const double safe = a._safe_balance(c);
        if (amount > safe + 0.004) throw _err("Seyfdə " + fixed2(safe) + " ₼ var");
      }
      c.execute(
          "INSERT INTO sup_pay (at, supplier_id, amount, method, note, who, status) VALUES (?, ?, ?, ?, ?, ?, 'done')",
          {now(), id, amount, method, note, who});
      // Must be read before pay_from and put_log use the connection. The card and the cancel later
      // look for the money row by this id.
      const int64_t pay = c.last_insert_rowid();
      if (!source.empty()) a.pay_from(c, source, amount, py_str((*sup)["name"]), pay, user, sid);
      DataStore::put_log(c, who, "Firmaya ödəniş: " + fixed2(amount) + " ₼ (" + method_title(method) + ")");
    });
  };
  if (account_of(source) == Account::drawer) {
    // No open shift: the drawer holds nothing, and none is opened for a refusal.
    if (!store.open_shift()) throw _err("Kassada " + fixed2(0) + " ₼ nağd var");
    if (in_shift) {
      in_shift(who, write);
    } else {
      // Read again for the write: if the shift closed after the test above, write gets null and
      // treats the drawer as empty.
      auto open = store.open_shift();
      write(open ? *open : Rec());
    }
  } else {
    // For the safe or for no source the shift stays null, as write looks at it only for the
    // drawer.
    write(Rec());
  }
  // The card is read after the write, so its debt and moves already include this payment.
  return read_after_stored([&] { return h_supplier(Rec{{"id", id}}, user); }, Rec{{"id", id}});
}

Rec FirmsMixin::h_supplier_pay_cancel(const Rec& d, const Rec& user) {
  const int64_t pay = _id(_get(d, "pay"));
  Rec sup_id;
  double amount;
  store.write([&](Conn& c) {
    auto p = c.one("SELECT supplier_id, amount, status FROM sup_pay WHERE id = ?", {pay});
    // Only a finished payment can be cancelled, so a repeated request is refused and is not logged
    // twice.
    if (!p || (*p)["status"] != "done") throw _err("Ödəniş tapılmadı və ya artıq ləğv olunub");
    // The row stays and only its status changes. The debt counts payments that are 'done', so
    // cancelling 50 on a debt of 150 brings it to 200.
    c.execute("UPDATE sup_pay SET status = 'cancelled' WHERE id = ?", {pay});
    // A payment that took nothing from the drawer or safe may have no money row, and then this
    // changes nothing.
    c.execute("UPDATE money SET status = 'cancelled' WHERE ref = ?", {"sp" + std::to_string(pay)});
    sup_id = (*p)["supplier_id"];
    amount = number_or_0((*p)["amount"]);
    DataStore::put_log(c, _user_name(user), "Firmaya ödəniş ləğv edildi: " + fixed2(amount) + " ₼");
  });
  return read_after_stored([&] { return h_supplier(Rec{{"id", sup_id}}, user); }, Rec{{"id", sup_id}});
}

// ---- reorder list

Rec FirmsMixin::h_order_list(const Rec& d, const Rec&) {
  // days is how long the order should last, period how far back sales are measured. The lower
  // limit of 7 also keeps the division by period away from zero.
  const int64_t days = bounded(_f(_get(d, "days"), 14), 1, 90);
  const int64_t period = bounded(_f(_get(d, "period"), 30), 7, 180);
  const int64_t want = _id(_get(d, "supplier_id"));
  Conn c = store.db();

  // The period's lines a day at a time by the keys that follow time, each
  // day in a read transaction of its own, so a sale waits for one day's
  // reading at most; the period runs on past today, to what a clock set
  // ahead may have dated later.
  std::unordered_map<std::string, double> sold;
  const std::string first = local_date(-static_cast<int>(period));
  // Refunds count against sales: 10 sold and 2 refunded give 8.
  const std::string sold_sql = "SELECT i.unit_code, SUM(CASE WHEN s.kind = 'refund' THEN -i.qty ELSE i.qty END) AS q" +
                               store.period_lines() +
                               " WHERE s.created_at >= ? AND s.created_at < ? GROUP BY i.unit_code";
  store.each_day(c, first, "", [&](const Params& day) {
    // Added up, not assigned, because the same product comes back for each day it was sold.
    c.each(sold_sql, day, [&](const Rec& r) { sold[py_str(r["unit_code"])] += number_or_0(r["q"]); });
  });

  struct Sup {
    Rec id, name;
  };
  // Rows arrive in document order and each overwrites the one before, so a product ends with the
  // supplier of its latest receipt. The left join keeps the id even when no supplier row has it.
  std::unordered_map<std::string, Sup> latest;
  c.each(
      "SELECT i.unit_code, d.supplier_id, sp.name FROM doc_items i JOIN docs d ON d.id = i.doc_id"
      " LEFT JOIN suppliers sp ON sp.id = d.supplier_id"
      " WHERE d.kind = 'receipt' AND d.status = 'done' AND d.supplier_id IS NOT NULL ORDER BY d.id, i.id",
      {}, [&](const Rec& r) { latest[py_str(r["unit_code"])] = {r["supplier_id"], r["name"]}; });

  struct Row {
    Rec rec;
    bool out;
    double per_day;
    int64_t rid;
  };
  std::vector<Row> rows;
  // The catalogue in pieces, each a read of its own: a sale's commit waits
  // for one piece, not for the whole catalogue's. The pieces follow the
  // product's key, which a product keeps when a sync writes it anew (a new
  // row, at a new rowid), so none is read twice or passed over.
  constexpr int64_t PIECE = 5000;
  const std::string cols =
      "SELECT rowid AS rid, unit_code, name, barcode, stock, min_stock, cost, price, unit_name, weighted, box_qty"
      " FROM products WHERE active = 1";
  Rec after;
  int64_t got = PIECE;
  // A piece shorter than 5000 is the last: 12000 products take reads of 5000, 5000 and 2000.
  for (bool first = true; got == PIECE; first = false) {
    got = 0;
    // The numbered placeholders keep the limit as the second argument even in the first piece,
    // whose text has no ?1.
    c.each(
        cols + (first ? "" : " AND unit_code > ?1") + " ORDER BY unit_code LIMIT ?2", {after, PIECE},
        [&](const Rec& p) {
          // The key and the count must move on before any return below. Otherwise a piece with
          // many skipped products would look short and end the loop early, or be read from the
          // wrong place.
          after = p["unit_code"];
          ++got;
          const std::string u = py_str(p["unit_code"]);
          auto sup = latest.find(u);
          // With a supplier asked for, products that have no known supplier are left out too.
          if (want != 0 && (sup == latest.end() || !sup->second.id.is_number_integer() ||
                            sup->second.id.get<int64_t>() != want))
            return;
          auto s = sold.find(u);
          // More refunds than sales would give a negative rate, which counts as 0.
          const double per_day = std::max(0.0, (s == sold.end() ? 0.0 : s->second) / static_cast<double>(period));
          const double stock = number_or_0(p["stock"]);
          // Sales of 60 in 30 days make 2 a day; for 14 days with a minimum stock of 5 and 10 in
          // stock, 28 + 5 - 10 gives 23.
          double need = per_day * static_cast<double>(days) + number_or_0(p["min_stock"]) - stock;
          // The small margin keeps a rounding remainder from being raised to a whole piece below.
          if (need <= 0.0001) return;
          Rec qty;
          if (truthy(p["weighted"])) {
            need = py_round(need, 1);
            qty = need;
          } else {
            need = std::ceil(need);
            const double box = number_or_0(p["box_qty"]);
            // Whole boxes only: 23 pieces in boxes of 12 become 24.
            if (box > 1) need = std::trunc(std::ceil(need / box) * box);
            // A whole number, unless an absurd minimum stock puts it past 64 bits.
            qty = need < 9.2e18 ? Rec(static_cast<int64_t>(need)) : Rec(need);
          }
          const double cost = number_or_0(p["cost"]);
          const double st3 = py_round(stock, 3), pd2 = py_round(per_day, 2);
          Rec r = {{"unit_code", p["unit_code"]},
                   {"name", p["name"]},
                   {"barcode", text_or_empty(p["barcode"])},
                   {"stock", st3},
                   {"min_stock", number_or_0(p["min_stock"])},
                   {"per_day", pd2},
                   {"qty", qty},
                   {"cost", cost},
                   {"price", p["price"]},
                   {"unit_name", p["unit_name"]},
                   {"supplier_id", sup == latest.end() ? Rec() : sup->second.id},
                   {"supplier", sup == latest.end() ? Rec("") : sup->second.name},
                   {"sum", r2(need * cost)}};
          // The sort keys are the rounded figures the screen gets, so the order agrees with what
          // is shown.
          rows.push_back({std::move(r), st3 <= 0, pd2, p["rid"].get<int64_t>()});
        });
  }
  // Equal rows stay in the catalogue's own order.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Products out of stock come first, then the faster sellers. The rowid settles ties, which
    // std::sort alone would leave in any order.
    if (a.out != b.out) return a.out;
    if (a.per_day != b.per_day) return a.per_day > b.per_day;
    return a.rid < b.rid;
  });
  Rec list = Rec::array();
  double total = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The total covers every row, while the list stops at 1000. The sum must be read before the
    // record is moved out.
    total += rows[i].rec["sum"].get<double>();
    if (i < 1000) list.push_back(std::move(rows[i].rec));
  }
  return {{"list", std::move(list)}, {"days", days}, {"period", period}, {"total", r2(total)}};
}

void register_supplier_handlers(AdminTable& t) {
  t.add("h_suppliers", &Admin::h_suppliers);
  t.add("h_supplier", &Admin::h_supplier);
  t.add("h_supplier_save", &Admin::h_supplier_save);
  t.add("h_supplier_markup", &Admin::h_supplier_markup);
  t.add("h_supplier_products", &Admin::h_supplier_products);
  t.add("h_supplier_delete", &Admin::h_supplier_delete);
  t.add("h_supplier_pay", &Admin::h_supplier_pay);
  t.add("h_supplier_pay_cancel", &Admin::h_supplier_pay_cancel);
  t.add("h_order_list", &Admin::h_order_list);
}

}  // namespace zp
