// Shifts of this till and the sums of the X and Z reports.
#include "core/pyvalue.h"
#include "store/zp_store.h"
#include "store/zp_store_schema.h"
#include "store/zp_store_values.h"

namespace zp {

// Finds, opens and updates this till's shifts, and totals one shift for its report. A till's shift
// ids lie strictly between node_base and node_base + NODE_BASE, so the lookups and the choice of
// the next id filter on that range and pass over other tills' rows. The id that start_shift
// returns is what set_shift and shift_report take; those two go by the id alone. The report runs
// the SHIFT_REPORT_SQL statements and rounds their raw sums.
std::optional<Rec> DataStore::open_shift(Conn* c) const {
  const int64_t b = node_base.load();
  static const char* const sql =
      "SELECT * FROM shifts WHERE closed_at IS NULL AND id > ? AND id < ? ORDER BY id DESC LIMIT 1";
  return _read(c, [&](Conn& on) { return on.one(sql, {b, b + NODE_BASE}); });
}

// The last one is the highest id, not the latest closed_at.
std::optional<Rec> DataStore::last_closed_shift() const {
  const int64_t b = node_base.load();
  static const char* const sql =
      "SELECT * FROM shifts WHERE closed_at IS NOT NULL AND id > ? AND id < ? ORDER BY id DESC LIMIT 1";
  return _read(nullptr, [&](Conn& on) { return on.one(sql, {b, b + NODE_BASE}); });
}

int64_t DataStore::start_shift(const std::string& cashier) {
  return write([&](Conn& c) {
    const int64_t b = node_base.load();
    // With no shift in the range MAX is null and numbering begins just above the base: for
    // node_base 20000000 the first id is 20000001, then 20000002.
    const int64_t id = c.scalar("SELECT COALESCE(MAX(id), ?) + 1 FROM shifts WHERE id > ? AND id < ?",
                                {b, b, b + NODE_BASE})
                           .get<int64_t>();
    c.execute("INSERT INTO shifts (id, opened_at, cashier) VALUES (?, ?, ?)", {id, now(), cashier});
    return id;
  });
}

void DataStore::set_shift(int64_t sid, const Rec& values) {
  // Only these names ever reach the statement's text.
  static const char* const COLUMNS[] = {"closed_at", "fiscal_open", "fiscal_z"};
  write([&](Conn& c) {
    // A key outside COLUMNS is skipped without an error, and a value that is not an object changes
    // nothing.
    if (values.is_object()) {
      for (auto it = values.begin(); it != values.end(); ++it) {
        for (const char* col : COLUMNS) {
          if (it.key() != col) continue;
          // An accepted row goes back to pending, since it no longer holds what was accepted; any
          // other syn state stays.
          c.execute(std::string("UPDATE shifts SET ") + col +
                        with_syn(" = ?, syn = CASE WHEN syn = {accepted} THEN {pending} ELSE syn END WHERE id = ?"),
                    {it.value(), sid});
        }
      }
    }
  });
}

// shift_report relies on the order and the column aliases here. CASE without ELSE gives null for
// other rows, which SUM passes over, and COALESCE turns the null of a shift without rows into 0.
// In the drawer statement negative deltas are split by kind with the sign flipped, so o and e come
// out positive.
const char* const SHIFT_REPORT_SQL[3] = {
    // Sales, refunds and the debt of sales in one pass over the shift's rows.
    "SELECT COALESCE(SUM(kind = 'sale'),0) sn, COALESCE(SUM(CASE WHEN kind = 'sale' THEN total END),0) st, "
    "COALESCE(SUM(CASE WHEN kind = 'sale' THEN cash END),0) sc, "
    "COALESCE(SUM(CASE WHEN kind = 'sale' THEN card END),0) sk, "
    "COALESCE(SUM(CASE WHEN kind = 'sale' THEN discount END),0) sd, "
    "COALESCE(SUM(CASE WHEN kind = 'sale' THEN debt END),0) sdebt, "
    "COALESCE(SUM(kind = 'refund'),0) rn, COALESCE(SUM(CASE WHEN kind = 'refund' THEN total END),0) rt, "
    "COALESCE(SUM(CASE WHEN kind = 'refund' THEN cash END),0) rc, "
    "COALESCE(SUM(CASE WHEN kind = 'refund' THEN card END),0) rk "
    "FROM sales WHERE shift_id = ?",
    // Debt paid back during the shift.
    "SELECT COALESCE(SUM(cash),0) cash, COALESCE(SUM(card),0) card FROM cust_debt "
    "WHERE shift_id = ? AND sale_id IS NULL AND delta < 0",
    // The drawer's cash operations.
    state_sql<"SELECT COALESCE(SUM(CASE WHEN delta > 0 THEN delta END),0) i, "
              "COALESCE(SUM(CASE WHEN delta < 0 AND kind IN ('in','out','transfer') THEN -delta END),0) o, "
              "COALESCE(SUM(CASE WHEN delta < 0 AND kind IN ('expense','sup_pay') THEN -delta END),0) e "
              "FROM money WHERE shift_id = ? AND account = {drawer} AND status = 'done'">,
};

Rec DataStore::shift_report(int64_t sid, Conn* c) const {
  const Rec id = sid;
  Rec k, p, m;
  _read(c, [&](Conn& on) {
    // An aggregate without GROUP BY yields one row even when nothing matches, so there is a row to
    // dereference.
    k = *on.one(SHIFT_REPORT_SQL[0], {id});
    p = *on.one(SHIFT_REPORT_SQL[1], {id});
    m = *on.one(SHIFT_REPORT_SQL[2], {id});
  });
  const Rec s{{"n", k["sn"]}, {"t", k["st"]}, {"cash", k["sc"]}, {"card", k["sk"]}, {"d", k["sd"]}};
  const Rec r{{"n", k["rn"]}, {"t", k["rt"]}, {"cash", k["rc"]}, {"card", k["rk"]}};
  const Rec d = k["sdebt"];
  auto f = [](const Rec& v) { return to_float(v); };
  Rec out = Rec::object();
  out["cash_ops_in"] = r2(m["i"]);
  out["cash_ops_out"] = r2(m["o"]);
  out["cash_exp"] = r2(m["e"]);
  out["debt"] = r2(d);
  out["debt_in_cash"] = r2(p["cash"]);
  out["debt_in_card"] = r2(p["card"]);
  out["sales_n"] = s["n"];
  out["sales"] = r2(s["t"]);
  out["cash"] = r2(s["cash"]);
  out["card"] = r2(s["card"]);
  out["discount"] = r2(s["d"]);
  out["refunds_n"] = r["n"];
  out["refunds"] = r2(r["t"]);
  out["refund_cash"] = r2(r["cash"]);
  out["refund_card"] = r2(r["card"]);
  // From the raw sums, rounded once at the end.
  out["net"] = r2(f(s["t"]) - f(r["t"]));
  // Card money and new debt stay out. Cash sales 100, cash refunds 20, debt repaid in cash 30, 50
  // put in, 40 taken out and 10 spent leave 110.
  out["cash_in_box"] =
      r2(f(s["cash"]) - f(r["cash"]) + f(p["cash"]) + f(m["i"]) - f(m["o"]) - f(m["e"]));
  return out;
}

}  // namespace zp
