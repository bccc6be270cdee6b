// The centre's two bulk paths: records pushed by a till, and the change feed.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <span>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "node/zp_node.h"
#include "store/states.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

// A list member: missing, null or empty gives an empty list.
Rec list_of(const Rec& d, const char* key) {
  // A member of any other type counts as empty too, so loops over the result simply do not run.
  if (!d.is_object() || !d.contains(key) || !d[key].is_array()) return Rec::array();
  return d[key];
}

// A missing key, a null value and a row that is no object all read as null; callers that require
// the field must test for it themselves.
Rec get(const Rec& r, const char* key) { return r.is_object() && r.contains(key) ? r[key] : Rec(); }

// A required field read as a whole number.
int64_t need_int(const Rec& r, const char* key) {
  if (!r.is_object() || !r.contains(key)) throw ValueError(std::string("'") + key + "'");
  return as_int(r[key]);
}

Rec or_zero(const Rec& v) { return v.is_null() ? Rec(0) : v; }
// Booleans skip the emptiness test, so false yields its py_str text rather than an empty string.
std::string text_or_empty(const Rec& v) { return is_empty(v) && !v.is_boolean() ? std::string() : py_str(v); }

// A figure of a pushed row and the largest magnitude it may have.
struct Figure {
  const char* key;
  // Compared with the absolute value, so it bounds negative figures as well.
  double most;
};
const Figure SALE_FIGURES[] = {{"subtotal", MAX_AMOUNT}, {"discount", MAX_AMOUNT},     {"total", MAX_AMOUNT},
                               {"cash", MAX_AMOUNT},     {"card", MAX_AMOUNT},         {"paid", MAX_AMOUNT},
                               {"change", MAX_AMOUNT},   {"disc_pct", MAX_AMOUNT},     {"bonus_used", MAX_AMOUNT},
                               {"bonus_earned", MAX_AMOUNT}, {"debt", MAX_AMOUNT}};
const Figure LINE_FIGURES[] = {{"qty", MAX_QTY},  {"price", MAX_AMOUNT}, {"disc_pct", MAX_AMOUNT},
                               {"net", MAX_AMOUNT}, {"cost", MAX_AMOUNT}};
const Figure MONEY_FIGURES[] = {{"delta", MAX_AMOUNT}};
const Figure DEBT_FIGURES[] = {{"delta", MAX_AMOUNT}, {"cash", MAX_AMOUNT}, {"card", MAX_AMOUNT}};

// A text of a pushed row and the length the screens show of it.
struct Cut {
  const char* key;
  size_t most;
};
const Cut SALE_TEXTS[] = {{"cashier", 60}, {"kind", 20}};
const Cut LINE_TEXTS[] = {{"name", 200}};
const Cut SHIFT_TEXTS[] = {{"cashier", 60}};
const Cut MONEY_TEXTS[] = {{"note", 200}, {"category", 60}, {"who", 60}, {"status", 20}, {"kind", 20}, {"account", 20}};
const Cut DEBT_TEXTS[] = {{"note", 200}, {"who", 60}};
const Cut CUSTOMER_TEXTS[] = {{"name", 150}, {"card", 40}, {"phone", 40}, {"note", 300}};

// Reads the row's figures as the API reads a request's amounts (an empty
// text is 0, a missing or null one stays so) and cuts its texts. A figure
// that is no finite number or lies beyond its bound refuses the push.
void tidy(Rec& row, std::span<const Figure> figures, std::span<const Cut> texts, const std::string& where) {
  // Left as it is; the code that stores the row decides what to do with it.
  if (!row.is_object()) return;
  for (const Figure& f : figures) {
    auto it = row.find(f.key);
    if (it == row.end() || it->is_null()) continue;
    std::optional<double> v;
    try {
      v = field_number(*it, f.key);
    } catch (const ValueError&) {
      // not a number: refused below like one out of range
    }
    // `v` is still empty when field_number threw, and is tested before it is read. The bound works
    // both ways: were it 100, -150 would be refused like 150.
    if (!v || std::fabs(*v) > f.most)
      throw NodeError("Məbləğ düzgün deyil: " + u8_prefix(py_str(*it), 40) + " (" + where + ", " + f.key + ")");
    *it = *v;
  }
  for (const Cut& t : texts) {
    auto it = row.find(t.key);
    if (it != row.end() && it->is_string()) *it = u8_prefix(it->get_ref<const std::string&>(), t.most);
  }
}

// The push as it will be stored; NodeError with the reason for a bad figure.
Rec tidy_push(const Rec& d) {
  // Anything but an object passes through, and push then finds only empty lists in it.
  if (!d.is_object()) return d;
  Rec out = d;
  auto each = [&](const char* key, auto&& fn) {
    if (out.contains(key) && out[key].is_array())
      for (Rec& r : out[key]) fn(r);
  };
  each("sales", [](Rec& e) {
    if (!e.is_object() || !e.contains("sale")) return;
    Rec& sale = e["sale"];
    const std::string where = "satış " + (sale.is_object() ? text_or_empty(get(sale, "id")) : std::string());
    tidy(sale, SALE_FIGURES, SALE_TEXTS, where);
    if (e.contains("items") && e["items"].is_array()) {
      // Lines count from 1 in the error text, so a bad third line of sale A1 is reported as "satış
      // A1, sətir 3".
      int n = 0;
      for (Rec& line : e["items"]) tidy(line, LINE_FIGURES, LINE_TEXTS, where + ", sətir " + std::to_string(++n));
    }
  });
  each("shifts", [](Rec& s) { tidy(s, {}, SHIFT_TEXTS, ""); });
  each("money", [](Rec& m) { tidy(m, MONEY_FIGURES, MONEY_TEXTS, "pul yazısı " + text_or_empty(get(m, "id"))); });
  each("debts", [](Rec& m) { tidy(m, DEBT_FIGURES, DEBT_TEXTS, "borc yazısı " + text_or_empty(get(m, "id"))); });
  each("customers", [](Rec& k) { tidy(k, {}, CUSTOMER_TEXTS, ""); });
  return out;
}

}  // namespace

int64_t as_int(const Rec& v) { return to_int(v); }

// Stores a till's records in three stages: shifts and customers in one write, sales one at a time,
// then money and debts in a second write. The answer lists what was taken, including rows already
// held from an earlier push. Repeats are recognised by id for shifts, by code for customers and by
// uid for money and debts, so sending those again adds no second row.
Rec Main::push(int64_t no, const Rec& pushed) {
  // Runs ahead of the first write, so one bad figure refuses the whole push with nothing stored.
  const Rec d = tidy_push(pushed);
  // The half-open range of numbers this till owns. Were NODE_BASE 1000, till 3 would own 3000 to
  // 3999.
  const int64_t lo = no * NODE_BASE, hi = (no + 1) * NODE_BASE;
  Rec out = {{"sales", Rec::array()}, {"shifts", Rec::array()}, {"money", Rec::array()},
             {"debts", Rec::array()}, {"customers", Rec::array()}};
  const std::string tail = " · Vuvov " + std::to_string(no);
  store.write([&](Conn& c) {
    bool any_shift = false;
    for (const Rec& s : list_of(d, "shifts")) {
      const int64_t id = need_int(s, "id");
      // Shifts outside the till's range are passed over without an error and do not appear in the
      // answer.
      if (id < lo || id >= hi) continue;
      any_shift = true;
      // A shift may arrive while open and again once closed. The second arrival updates only the
      // closing time and the two fiscal fields; opening time, cashier and `syn` keep their first
      // values.
      c.execute(
          with_syn("INSERT INTO shifts (id, opened_at, closed_at, cashier, fiscal_open, fiscal_z, syn) "
                   "VALUES (?,?,?,?,?,?,{received}) "
                   "ON CONFLICT(id) DO UPDATE SET closed_at = excluded.closed_at, fiscal_open = excluded.fiscal_open, "
                   "fiscal_z = excluded.fiscal_z"),
          {id, get(s, "opened_at"), get(s, "closed_at"), get(s, "cashier"), or_zero(get(s, "fiscal_open")),
           or_zero(get(s, "fiscal_z"))});
      // Closing time and fiscal_z go back with the id, showing which state of the shift was taken.
      out["shifts"].push_back(Rec::array({id, get(s, "closed_at"), or_zero(get(s, "fiscal_z"))}));
    }
    if (any_shift)
      c.execute("UPDATE sqlite_sequence SET seq = (SELECT COALESCE(MAX(id), 0) FROM shifts WHERE id < ?) "
                "WHERE name = 'shifts'",
                {NODE_BASE});
    for (const Rec& k : list_of(d, "customers")) {
      const std::string code = text_or_empty(get(k, "code"));
      if (code.empty()) continue;
      // Only unknown codes are inserted; a customer already held keeps its data whatever the till
      // sent.
      if (!c.one("SELECT 1 FROM customers WHERE code = ?", {code})) {
        const std::string name = text_or_empty(get(k, "name"));
        std::string card = text_or_empty(get(k, "card"));
        std::string note = text_or_empty(get(k, "note"));
        // An empty card falls back to the customer's code, and an empty note to a text with the
        // till's number.
        c.execute(
            "INSERT INTO customers (code, name, card, discount, group_code, fold, phone, note, source, wholesale) "
            "VALUES (?,?,?,?,'',?,?,?,'k',?)",
            {code, name, Rec(card.empty() ? code : card), or_zero(get(k, "discount")), fold(std::string_view(name)),
             text_or_empty(get(k, "phone")), Rec(note.empty() ? "Vuvov " + std::to_string(no) : note),
             or_zero(get(k, "wholesale"))});
      }
      // Reported for known customers as well as new ones.
      out["customers"].push_back(code);
    }
  });
  for (const Rec& e : list_of(d, "sales")) {
    if (!e.is_object() || !e.contains("sale")) throw ValueError("'sale'");
    const Rec& sale = e["sale"];
    const Rec n = get(sale, "no");
    // A missing or empty number becomes 0, outside the range of any till numbered 1 or above, so
    // such a sale is skipped.
    const int64_t sno = is_empty(n) ? 0 : as_int(n);
    if (sno < lo || sno >= hi) continue;
    if (!sale.is_object() || !sale.contains("id")) throw ValueError("'id'");
    const std::string sid = py_str(sale["id"]);
    // One till may not rewrite the fiscal id of a record another till made.
    bool foreign = false;
    {
      // The inner block ends this connection's life before import_sale runs.
      Conn c = store.db();
      if (auto row = c.one("SELECT no FROM sales WHERE id = ?", {sid})) {
        const Rec& held = (*row)["no"];
        // A stored number that is not numeric counts as 0, and thus as foreign to tills from 1 up.
        const int64_t hno = held.is_number() ? as_int(held) : 0;
        foreign = hno < lo || hno >= hi;
      }
    }
    if (!foreign) store.import_sale(sale, list_of(e, "items"));
    // The id goes back as it was pushed, not in the text form used for the lookup.
    out["sales"].push_back(Rec::array({sale["id"], text_or_empty(get(sale, "fiscal_id"))}));
  }
  store.write([&](Conn& c) {
    for (const Rec& m : list_of(d, "money")) {
      const Rec id = get(m, "id");
      if (id.is_null()) throw ValueError("'id'");
      // Row ids are unique only within a till, so the till number is put in front: row 12 of till
      // 3 becomes "3-12" and cannot clash with row 12 of till 4. A repeated push finds that uid
      // and inserts nothing.
      const std::string uid = std::to_string(no) + "-" + std::to_string(as_int(id));
      if (!c.one("SELECT 1 FROM money WHERE uid = ?", {uid})) {
        const std::string st = text_or_empty(get(m, "status"));
        c.execute(
            with_syn("INSERT INTO money (at, account, delta, kind, category, note, who, shift_id, ref, status, uid, "
                     "syn) VALUES (?,?,?,?,?,?,?,?,?,?,?,{received})"),
            {get(m, "at"), get(m, "account"), or_zero(get(m, "delta")), get(m, "kind"), get(m, "category"),
             text_or_empty(get(m, "note")) + tail, get(m, "who"), get(m, "shift_id"), get(m, "ref"),
             st.empty() ? "done" : st, uid});
      }
      // Listed whether the row was inserted now or was already there.
      out["money"].push_back(id);
    }
    for (const Rec& m : list_of(d, "debts")) {
      const Rec id = get(m, "id");
      if (id.is_null()) throw ValueError("'id'");
      // Same form as the money uids but looked up in another table, so money row 12 and debt row
      // 12 of one till may both be "3-12".
      const std::string uid = std::to_string(no) + "-" + std::to_string(as_int(id));
      if (!c.one("SELECT 1 FROM cust_debt WHERE uid = ?", {uid}))
        c.execute(
            with_syn("INSERT INTO cust_debt (at, code, delta, cash, card, note, who, shift_id, uid, syn, sale_id) "
                     "VALUES (?,?,?,?,?,?,?,?,?,{received},'')"),
            {get(m, "at"), get(m, "code"), or_zero(get(m, "delta")), or_zero(get(m, "cash")),
             or_zero(get(m, "card")), text_or_empty(get(m, "note")) + tail, get(m, "who"), get(m, "shift_id"), uid});
      out["debts"].push_back(id);
    }
  });
  return out;
}

// Fetches rows by key in batches of 500, which bounds the parameters of a single statement: 1200
// keys take queries of 500, 500 and 200. Table and column names are pasted into the SQL, so they
// must be fixed names; only the keys are bound. No keys means no query.
std::vector<Rec> _rows(Conn& c, const std::string& tbl, const std::string& key, const std::vector<std::string>& keys,
                       const std::string& cols, bool dicts) {
  std::vector<Rec> out;
  for (size_t i = 0; i < keys.size(); i += 500) {
    const size_t n = std::min<size_t>(500, keys.size() - i);
    std::string marks;
    Params p;
    for (size_t j = 0; j < n; ++j) {
      marks += j ? ",?" : "?";
      p.push_back(keys[i + j]);
    }
    for (Rec& r : c.query("SELECT " + cols + " FROM " + tbl + " WHERE " + key + " IN (" + marks + ")", p)) {
      if (dicts) {
        out.push_back(std::move(r));
      } else {
        Rec a = Rec::array();
        // Plain rows lose their column names. `pull` takes the key from position 0, so the key
        // column has to come out first.
        for (auto& [k, v] : r.items()) a.push_back(v);
        out.push_back(std::move(a));
      }
    }
  }
  return out;
}

// No `codes` at all selects every customer, while an empty list selects none. The left join keeps
// customers without a bonus row, giving them _bonus 0 and a null _pct.
std::vector<Rec> Main::_customers(Conn& c, const std::optional<std::vector<std::string>>& codes) {
  static const std::string q =
      "SELECT k.*, COALESCE(b.balance, 0) AS _bonus, b.pct AS _pct, (SELECT COALESCE(ROUND(SUM(d.delta), 2), 0) "
      "FROM cust_debt d WHERE d.code = k.code) AS _debt FROM customers k LEFT JOIN bonus b ON b.code = k.code";
  if (!codes) return c.query(q);
  std::vector<Rec> out;
  for (size_t i = 0; i < codes->size(); i += 500) {
    const size_t n = std::min<size_t>(500, codes->size() - i);
    std::string marks;
    Params p;
    for (size_t j = 0; j < n; ++j) {
      marks += j ? ",?" : "?";
      p.push_back((*codes)[i + j]);
    }
    for (Rec& r : c.query(q + " WHERE k.code IN (" + marks + ")", p)) out.push_back(std::move(r));
  }
  return out;
}

// Answers with either a full copy, paged by product, or the changes after `since`. During a full
// copy the caller hands back `cursor` and `full_ver` from the previous page; `ver` in an answer is
// the point to ask from next.
Rec Main::pull(int64_t, const Rec& d) {
  const Rec sv = get(d, "since");
  const int64_t since = is_empty(sv) ? 0 : as_int(sv);
  const std::string cursor = text_or_empty(get(d, "cursor"));
  Conn c = store.db();
  // Read ahead of the data, so a change logged meanwhile gets a higher version and is picked up by
  // a later request.
  const int64_t top = c.scalar("SELECT COALESCE(MAX(ver), 0) FROM chg").get<int64_t>();
  const std::string fl = store.meta("chg_floor", "0");
  const int64_t floor = fl.empty() ? 0 : as_int(Rec(fl));
  Rec r = {{"time", now()}};
  auto meta_of = [&](const std::vector<std::string>& keys) {
    Rec m = Rec::object();
    for (const auto& k : keys) m[k] = store.meta(k, "");
    return m;
  };
  // With floor 100 and top 900, a `since` of 0, 50 or 950 gets the full copy, and 100 to 900 gets
  // changes.
  if (since <= 0 || since < floor || since > top) {
    const Rec fv = get(d, "full_ver");
    // The first page fixes the version and later pages repeat it. If a copy begins at 900 and the
    // log reaches 950 before its last page, `ver` is still 900, so the next request brings 901 to
    // 950 instead of missing them.
    const int64_t anchor = is_empty(fv) || as_int(fv) == 0 ? top : as_int(fv);
    // Continues after the last code sent rather than at an offset, so products added or removed
    // earlier in the order do not shift the page.
    Rec page = c.query("SELECT * FROM products WHERE unit_code > ? ORDER BY unit_code LIMIT ?", {cursor, PAGE});
    r["full"] = true;
    r["full_ver"] = anchor;
    r["total"] = c.scalar("SELECT COUNT(*) FROM products");
    // A full page counts as unfinished. When the products fill their pages exactly, one more page
    // follows with no products but with the other tables.
    const bool more = page.size() == static_cast<size_t>(PAGE);
    r["more"] = more;
    if (more) {
      // Taken before `page` is moved away.
      r["cursor"] = page.back()["unit_code"];
      r["products"] = std::move(page);
      return r;
    }
    r["products"] = std::move(page);
    r["ver"] = anchor;
    Rec bc = Rec::array();
    for (const Rec& row : c.query("SELECT barcode, unit_code FROM barcodes"))
      bc.push_back(Rec::array({row["barcode"], row["unit_code"]}));
    r["barcodes"] = std::move(bc);
    Rec units = Rec::array();
    // A full copy has no lists of deleted keys; this list of every product code present at the end
    // stands in their place.
    for (const Rec& row : c.query("SELECT unit_code FROM products")) units.push_back(row["unit_code"]);
    r["units"] = std::move(units);
    r["groups"] = c.query("SELECT * FROM groups");
    r["customers"] = _customers(c, std::nullopt);
    r["users"] = c.query("SELECT * FROM users");
    r["meta"] = meta_of(SYNC_META);
    return r;
  }
  // Changed keys by table letter. Sets fold repeats, so three changes to one product send its
  // current row once.
  std::map<std::string, std::set<std::string>> keys;
  int64_t ver = since;
  // At most 5000 log rows per answer, so 12000 waiting changes take three. `ver` ends at the last
  // row read, or stays at `since` when there is none.
  for (const Rec& row : c.query("SELECT ver, t, k FROM chg WHERE ver > ? ORDER BY ver LIMIT 5000", {since})) {
    ver = row["ver"].get<int64_t>();
    keys[text_or_empty(row["t"])].insert(text_or_empty(row["k"]));
  }
  _prune(top);
  r["full"] = false;
  r["ver"] = ver;
  r["more"] = ver < top;
  // Counts go out only with the last batch, since until then the receiver still lacks changes that
  // would alter its own.
  if (!d.is_null() && truthy(get(d, "check")) && ver >= top)
    r["counts"] = {{"products", c.scalar("SELECT COUNT(*) FROM products")},
                   {"barcodes", c.scalar("SELECT COUNT(*) FROM barcodes")}};
  // Splits the changed keys of one table by whether a row still exists. If products A and B
  // changed and B has since been deleted, A's row goes under `products` and B's key under
  // `del_products`.
  auto present = [&](const char* t, const char* tbl, const char* key, const char* cols, bool dicts, const char* name,
                     const char* del) {
    // Indexing creates an empty entry for an unchanged table, so its lists are sent empty. The
    // count tests for "u" and "m" further down rely on those letters not being indexed before.
    const auto& ks = keys[t];
    std::vector<std::string> list(ks.begin(), ks.end());
    Rec rows = Rec::array();
    std::set<std::string> seen;
    for (Rec& row : _rows(c, tbl, key, list, cols, dicts)) {
      // The key must be noted before the row is moved out on the next line.
      seen.insert(text_or_empty(dicts ? row[key] : row[0]));
      rows.push_back(std::move(row));
    }
    Rec gone = Rec::array();
    for (const auto& k : list)
      if (!seen.count(k)) gone.push_back(k);
    r[name] = std::move(rows);
    r[del] = std::move(gone);
  };
  present("p", "products", "unit_code", "*", true, "products", "del_products");
  present("b", "barcodes", "barcode", "barcode, unit_code", false, "barcodes", "del_barcodes");
  present("g", "groups", "code", "*", true, "groups", "del_groups");
  {
    // Customers get the same split, but their rows need the bonus and debt figures that _customers
    // joins in.
    const auto& ks = keys["c"];
    std::vector<std::string> list(ks.begin(), ks.end());
    Rec rows = Rec::array();
    std::set<std::string> seen;
    for (Rec& row : _customers(c, list)) {
      seen.insert(text_or_empty(row["code"]));
      rows.push_back(std::move(row));
    }
    Rec gone = Rec::array();
    for (const auto& k : list)
      if (!seen.count(k)) gone.push_back(k);
    r["customers"] = std::move(rows);
    r["del_customers"] = std::move(gone);
  }
  // There is no list of deleted users: one change sends the whole table, and a removed user is
  // simply absent from it.
  if (keys.count("u")) r["users"] = c.query("SELECT * FROM users");
  if (keys.count("m")) {
    std::vector<std::string> mk;
    // Changed settings outside SYNC_META are left out of the answer.
    for (const auto& k : keys["m"])
      if (std::find(SYNC_META.begin(), SYNC_META.end(), k) != SYNC_META.end()) mk.push_back(k);
    r["meta"] = meta_of(mk);
  }
  return r;
}

}  // namespace zp
