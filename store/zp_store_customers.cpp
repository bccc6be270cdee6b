// Customers with their bonus and debt balances.
#include "core/pyvalue.h"
#include "core/text.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

// Debt is summed in a subquery rather than joined, so several cust_debt rows still give one row
// per customer. Without a bonus row, bonus is 0 but bonus_pct stays null. The closing space lets
// callers append their WHERE.
const char* const DataStore::_CUST =
    "SELECT k.*, COALESCE(b.balance, 0) AS bonus, b.pct AS bonus_pct, "
    "(SELECT COALESCE(ROUND(SUM(d.delta), 2), 0) FROM cust_debt d WHERE d.code = k.code) AS debt "
    "FROM customers k LEFT JOIN bonus b ON b.code = k.code ";

std::optional<Rec> DataStore::customer_by_card(const std::string& card, Conn* c) const {
  // An empty card would find every customer filed without a card.
  if (card.empty()) return std::nullopt;
  const std::string sql = std::string(_CUST) + "WHERE k.card = ? OR k.code = ?";
  return _read(c, [&](Conn& on) { return on.one(sql, {card, card}); });
}

std::vector<Rec> DataStore::customer_search(const Rec& q, int64_t limit) const {
  const std::string text = is_empty(q) ? "" : strip(q.is_string() ? q.get<std::string>() : py_str(q));
  // Empty text gives "%%", which matches any non-null field, so a blank search lists customers by
  // name up to the limit.
  const std::string like = "%" + text + "%";
  Conn c = db();
  return c.query(std::string(_CUST) +
                     "WHERE k.fold LIKE ? OR k.card LIKE ? OR k.phone LIKE ? ORDER BY k.name LIMIT ?",
                 {"%" + fold(std::string_view(text)) + "%", like, like, limit});
}

// Deltas of 50 and -20.5 give 29.5; a code with no rows gives 0.
double DataStore::debt_of(const std::string& code, Conn* c) const {
  static const char* const sql = "SELECT COALESCE(ROUND(SUM(delta), 2), 0) FROM cust_debt WHERE code = ?";
  const Rec v = _read(c, [&](Conn& on) { return on.scalar(sql, {code}); });
  return v.is_number() ? v.get<double>() : 0.0;
}

namespace {

// An existing row keeps its balance; the UPDATE that follows in both callers needs a row to
// change.
void ensure_bonus_row(Conn& c, const Rec& code) {
  c.execute("INSERT INTO bonus (code, balance) VALUES (?, 0) ON CONFLICT(code) DO NOTHING", {code});
}

}  // namespace

void DataStore::bonus_add(const Rec& code, const Rec& amount, Conn* c) {
  if (is_empty(code) || is_empty(amount)) return;
  auto go = [&](Conn& k) {
    ensure_bonus_row(k, code);
    // Rounding on each addition stops float residue building up: 0.1 + 0.2 is stored as 0.3.
    k.execute("UPDATE bonus SET balance = ROUND(balance + ?, 2) WHERE code = ?", {amount, code});
  };
  if (c) {
    go(*c);
    return;
  }
  write([&](Conn& own) { go(own); });
}

// Changes only pct; a customer new to bonus starts with balance 0.
void DataStore::bonus_set_pct(const Rec& code, const Rec& pct, Conn* c) {
  auto go = [&](Conn& k) {
    ensure_bonus_row(k, code);
    k.execute("UPDATE bonus SET pct = ? WHERE code = ?", {pct, code});
  };
  if (c) return go(*c);
  write([&](Conn& own) { go(own); });
}

}  // namespace zp
