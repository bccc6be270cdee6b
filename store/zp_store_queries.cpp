// The read side of the sales ledger: stored sales, what refunds already took
// back, a period a day at a time, one product's lines, the sale behind a
// refund without a receipt, and the 1C export marks.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/pyvalue.h"
#include "core/timeutil.h"
#include "store/zp_store.h"

namespace zp {

namespace {

const char* const SQL_SALE = "SELECT * FROM sales WHERE id = ?";

// A line's columns as a sale's record shows them, each after `prefix`: its
// copy of the sale's time serves the index, not the record.
std::string line_columns(const std::string& prefix = "") {
  std::string out;
  for (const char* c : {"id", "sale_id", "unit_code", "code", "name", "barcode", "qty", "price", "disc_pct", "net",
                        "cost"})
    out += (out.empty() ? "" : ", ") + prefix + c;
  return out;
}

const std::string SQL_ITEMS = "SELECT " + line_columns() + " FROM sale_items WHERE sale_id = ? ORDER BY id";
const char* const SQL_REFUNDED_QTY =
    "SELECT i.unit_code, SUM(i.qty) q FROM sales s JOIN sale_items i ON i.sale_id = s.id "
    "WHERE s.parent_id = ? AND s.kind = 'refund' GROUP BY i.unit_code";

std::optional<Rec> _sale_on(Conn& c, const Rec& sid) {
  auto row = c.one(SQL_SALE, {sid});
  if (!row) return std::nullopt;
  Rec items = Rec::array();
  for (auto& it : c.query(SQL_ITEMS, {sid})) items.push_back(std::move(it));
  (*row)["items"] = std::move(items);
  return row;
}

std::string _code_text(const Rec& v) { return v.is_string() ? v.get<std::string>() : py_str(v); }

Rec _refunded_qty_on(Conn& c, const Rec& parent_id) {
  Rec out = Rec::object();
  for (const auto& r : c.query(SQL_REFUNDED_QTY, {parent_id})) out[_code_text(r["unit_code"])] = r["q"];
  return out;
}

double _qty(const Rec& v) { return v.is_number() ? v.get<double>() : num(v); }

}  // namespace

std::optional<Rec> DataStore::sale(const std::string& sid) const {
  Conn c = db();
  return _sale_on(c, sid);
}

std::optional<Rec> DataStore::sale_by_no(int64_t no) const {
  Rec id;
  {
    Conn c = db();
    id = c.scalar(with_syn("SELECT id FROM sales WHERE no = ? AND kind = 'sale' ORDER BY syn = {history}"), {no});
  }
  if (id.is_null()) return std::nullopt;
  Conn c = db();
  return _sale_on(c, id);
}

std::vector<Rec> DataStore::recent_sales(int64_t limit, const Rec& shift_id) const {
  Conn c = db();
  if (!is_empty(shift_id))
    return c.query("SELECT * FROM sales WHERE shift_id = ? ORDER BY created_at DESC LIMIT ?", {shift_id, limit});
  return c.query(with_syn("SELECT * FROM sales WHERE syn <> {history} ORDER BY created_at DESC LIMIT ?"), {limit});
}

Rec DataStore::refunded_qty(const std::string& parent_id) const {
  Conn c = db();
  return _refunded_qty_on(c, parent_id);
}

Rec DataStore::refunded_bonus(const std::string& parent_id) const {
  Conn c = db();
  auto row = c.one(
      "SELECT COALESCE(-SUM(bonus_used),0) u, COALESCE(-SUM(bonus_earned),0) e FROM sales "
      "WHERE parent_id = ? AND kind = 'refund'",
      {parent_id});
  return Rec{{"used", r2((*row)["u"])}, {"earned", r2((*row)["e"])}};
}

void DataStore::each_day(Conn& c, const std::string& first, const std::string& after,
                         const std::function<void(const Params&)>& read) const {
  const std::string next_sql = "SELECT created_at FROM sales" + indexed_by("sales_created") + " WHERE created_at >= ?" +
                               (after.empty() ? "" : " AND created_at < ?") + " ORDER BY created_at LIMIT 1";
  for (std::string at = first;;) {
    c.exec_script("BEGIN");
    // Days without records are passed over in one step of the index.
    const Rec next = c.scalar(next_sql, after.empty() ? Params{at} : Params{at, after});
    if (next.is_null()) {
      c.commit();
      return;
    }
    const std::string t = py_str(next);
    std::string end = t.substr(0, 10) + "T24:00:00";
    // A time that names no day is a piece of its own.
    if (end <= t) end = t + '\x01';
    if (!after.empty() && after < end) end = after;
    read({at, end});
    c.commit();
    at = end;
  }
}

void DataStore::product_lines(Conn& c, const std::string& unit, const std::string& since,
                              const std::function<void(const Rec& sale, const Rec& qty)>& each) const {
  if (!_lines_timed || _missing_indexes.count("sale_items_unit_at")) {
    // Without the product's key in time, the product's lines would be read
    // from its whole history: the period's lines a day at a time instead.
    // The product's own key must not lead the lines' read.
    const std::string sql = "SELECT s.id, s.no, s.kind, s.created_at, s.fiscal_id, i.qty" + period_lines() +
                            " WHERE s.created_at >= ?2 AND s.created_at < ?3 AND +i.unit_code = ?1";
    each_day(c, since, "", [&](const Params& day) {
      c.each(sql, {unit, day[0], day[1]}, [&](const Rec& r) { each(r, r["qty"]); });
    });
    return;
  }
  // The product's lines by its key in time, in pieces that each are one
  // statement. Their records are found by the lines' times: the period's
  // entries lie together, where the records' ids would be looked up at
  // random places of the whole history's key. Each time is looked up once,
  // however many records share it, and the lines meet their records in the
  // piece's own key.
  const bool by_time = !_missing_indexes.count("sales_created");
  const std::string sql =
      "WITH l AS MATERIALIZED (SELECT created_at, id, sale_id, qty FROM sale_items INDEXED BY sale_items_unit_at"
      " WHERE unit_code = ?1 AND created_at >= ?2 AND (created_at > ?2 OR id > ?3) ORDER BY created_at, id LIMIT ?4)" +
      std::string(by_time ? ", t AS MATERIALIZED (SELECT DISTINCT created_at FROM l),"
                            " r AS MATERIALIZED (SELECT s.id, s.no, s.kind, s.created_at, s.fiscal_id FROM t"
                            " CROSS JOIN sales s INDEXED BY sales_created ON s.created_at = t.created_at)"
                          : "") +
      " SELECT l.created_at AS piece_at, l.id AS piece_id, l.qty, r.id, r.no, r.kind, r.created_at, r.fiscal_id"
      " FROM l LEFT JOIN " + (by_time ? "r" : "sales r") + " ON r.id = l.sale_id";
  constexpr int64_t PIECE = 5000;
  Rec at = since, after_id = std::numeric_limits<int64_t>::min();
  for (int64_t got = PIECE; got == PIECE;) {
    got = 0;
    c.each(sql, {unit, at, after_id, PIECE}, [&](const Rec& r) {
      ++got;
      if (r["piece_at"] > at || (r["piece_at"] == at && r["piece_id"] > after_id)) {
        at = r["piece_at"];
        after_id = r["piece_id"];
      }
      if (!r["id"].is_null()) each(r, r["qty"]);
    });
  }
}

std::optional<Rec> DataStore::find_parent_sale(const Rec& want, double days) const {
  if (!want.is_object() || want.empty()) return std::nullopt;
  const std::string first = want.begin().key();
  // Window by the local calendar date, the date people see on the receipts:
  // a sale dated on the first day of the window counts whatever its time.
  const std::string bound = local_date(-static_cast<int>(std::trunc(days)));
  Conn c = db();
  struct Found {
    Rec id, fiscal_id, created_at, no;
  };
  std::vector<Found> found;
  std::unordered_set<std::string> seen;
  product_lines(c, first, bound, [&](const Rec& s, const Rec&) {
    if (s["kind"] == "sale" && seen.insert(_code_text(s["id"])).second)
      found.push_back({s["id"], s["fiscal_id"], s["created_at"], s["no"]});
  });
  // Those the tax register knows first, then the latest. Times go to the
  // second: of the sales of one second the highest number is the latest.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.fiscal_id.is_null() != b.fiscal_id.is_null()) return b.fiscal_id.is_null();
    if (a.created_at != b.created_at) return b.created_at < a.created_at;
    return b.no < a.no;
  });
  if (found.size() > 80) found.resize(80);
  c.exec_script("BEGIN");
  for (const Found& f : found) {
    auto s = _sale_on(c, f.id);
    if (!s) continue;
    const Rec back = _refunded_qty_on(c, f.id);
    std::unordered_map<std::string, double> have;
    for (const Rec& it : (*s)["items"]) have[_code_text(it["unit_code"])] += _qty(it["qty"]);
    bool ok = true;
    for (auto w = want.begin(); w != want.end() && ok; ++w) {
      auto h = have.find(w.key());
      const double held = h == have.end() ? 0.0 : h->second;
      auto b = back.find(w.key());
      const double taken = b == back.end() ? 0.0 : _qty(*b);
      ok = held - taken + 0.000001 >= _qty(w.value());
    }
    if (ok) {
      c.commit();
      return s;
    }
  }
  c.commit();
  return std::nullopt;
}

std::vector<Rec> DataStore::unexported() const {
  // Every record not yet handed over, whatever its syn: a till's own sales
  // from before it joined a centre are history and still go to 1C. History
  // copies of other tills' sales never show up here, since mirror_sale
  // writes them as exported already.
  Conn c = db();
  c.exec_script("BEGIN");
  std::vector<Rec> sales = c.query("SELECT * FROM sales WHERE exported = 0 ORDER BY no");
  if (sales.empty()) {
    c.commit();
    return sales;
  }
  std::unordered_map<std::string, Rec> items;
  // The few unexported sales lead (CROSS JOIN keeps them first): walking
  // every line in id order to find theirs reads the whole table.
  for (auto& it : c.query("SELECT " + line_columns("i.") +
                          " FROM sales s CROSS JOIN sale_items i ON i.sale_id = s.id WHERE s.exported = 0 ORDER BY i.id")) {
    Rec& list = items[_code_text(it["sale_id"])];
    if (list.is_null()) list = Rec::array();
    list.push_back(std::move(it));
  }
  c.commit();
  for (Rec& s : sales) {
    auto f = items.find(_code_text(s["id"]));
    s["items"] = f == items.end() ? Rec::array() : std::move(f->second);
  }
  return sales;
}

void DataStore::mark_exported(const std::vector<std::string>& ids) {
  write([&](Conn& c) {
    std::vector<Params> rows;
    rows.reserve(ids.size());
    for (const auto& id : ids) rows.push_back({id});
    if (!rows.empty()) c.execute_many("UPDATE sales SET exported = 1 WHERE id = ?", rows);
  });
}

}  // namespace zp
