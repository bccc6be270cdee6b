/*
 * Lists, shows and changes customer accounts held in the customers, bonus, cust_debt and sales
 * tables. Debt is worked out as the sum of signed `delta` rows, so a payment adds a negative row
 * instead of lowering a stored total. Each changing handler checks its input, then makes its
 * change and its log entry inside one `write` call, and afterwards reads the card again for the
 * answer. In h_customer_save a new code is drawn inside that same call, so the counter and the
 * customer row belong together.
 */
#include "backoffice/zp_customers.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "backoffice/zp_admin.h"
#include "backoffice/zp_admin_handlers.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

// Goes by code points, not bytes, so spaces outside ASCII can be recognised and multi-byte letters
// stay whole. "AB 12 34" becomes "AB1234".
std::string no_blanks(const std::string& s) {
  std::string out;
  for (char32_t ch : u8_decode(s))
    if (!is_unicode_space(ch)) out += u8_encode(ch);
  return out;
}

// Starts from an explicit array, so no rows give an empty list and not null.
Rec rows_of(std::vector<Rec> rows) {
  Rec out = Rec::array();
  for (Rec& r : rows) out.push_back(std::move(r));
  return out;
}

// Changes are written only for a code that a customer has.
void need_customer(Conn& c, const std::string& code) {
  if (code.empty() || !c.one("SELECT 1 FROM customers WHERE code = ?", {code})) throw _err("Müştəri tapılmadı");
}

// Turns customer_card's null into a refusal, for handlers that must answer with a card.
Rec card_or_refuse(DataStore& s, const std::string& code) {
  Rec card = customer_card(s, code);
  if (card.is_null()) throw _err("Müştəri tapılmadı");
  return card;
}

}  // namespace

std::string next_customer_code(Conn& c, const std::string& key, const std::string& prefix, int width) {
  const Rec stored = c.scalar("SELECT value FROM meta WHERE key = ?", {key});
  // A missing or empty counter starts from 0, so the first number tried is 1.
  auto n = parse_int(stored.is_string() && !stored.get<std::string>().empty() ? stored.get<std::string>() : "0");
  if (!n) throw ValueError("invalid literal for int() with base 10: " + py_repr(stored));
  int64_t i = *n;
  std::string code;
  char buf[32];
  do {
    ++i;
    // `width` fills the * in the format and is only a minimum: with prefix "M" and width 5, a
    // counter of 7 leads to "M00008", and 123456 would give "M123456".
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(i));
    code = prefix + buf;
  } while (c.one("SELECT 1 FROM customers WHERE code = ?", {code}));
  // Should run in the same write as the row that uses the code; otherwise the counter and the
  // customers table can drift apart.
  DataStore::put_meta(c, key, std::to_string(i));
  return code;
}

Rec customer_card(DataStore& s, const std::string& code) {
  if (code.empty()) return nullptr;
  auto rec = s.customer_by_card(code);
  if (!rec) return nullptr;
  // A card number finds the customer; the history belongs to its code.
  const std::string own = py_str(rec->value("code", Rec(code)));
  Rec card = *rec;
  Conn c = s.db();
  Rec sales = rows_of(c.query(
      "SELECT id, no, kind, created_at, total, cash, card, debt, bonus_used, bonus_earned FROM sales "
      "WHERE customer_code = ? ORDER BY created_at DESC LIMIT 30",
      {own}));
  Rec debts = rows_of(c.query(
      "SELECT at, delta, cash, card, note, who FROM cust_debt WHERE code = ? ORDER BY id DESC LIMIT 30", {own}));
  // An aggregate without GROUP BY gives one row even for a customer without sales, so the result
  // can be dereferenced, and COALESCE replaces the NULL sums. Refunds count against `spent` but
  // not in n: sales of 100 and 50 and a refund of 20 give n = 2 and spent = 130.
  const Rec agg = *c.one(
      "SELECT COALESCE(SUM(kind = 'sale'), 0) n, "
      "COALESCE(SUM(CASE WHEN kind = 'refund' THEN -total ELSE total END), 0) spent, "
      "COALESCE(MAX(created_at), '') last FROM sales WHERE customer_code = ?",
      {own});
  card["sales"] = sales;
  card["debts"] = debts;
  card["n"] = agg["n"];
  card["spent"] = r2(agg["spent"]);
  card["last"] = agg["last"];
  return card;
}

Rec h_customers(Admin& a, const Rec& d, const Rec&) {
  const std::string q = strip(_text(d, "q"));
  const std::string filter = _text(d, "filter");
  const bool debt_only = filter == "debt", bonus_only = filter == "bonus";
  // The sort order is joined into the SQL text, so it is chosen from these three literals and the
  // request's filter text is not used directly.
  const char* order = debt_only ? "debt DESC" : bonus_only ? "bonus DESC" : "name";
  // Debt is computed in the inner query so that the outer one can filter and sort by it. Each "? =
  // 0 OR" switches its filter off when the flag is 0, and an empty search text lets every customer
  // through. The 0.004 bound hides rounding remains: 0.001 is not listed, 0.01 is.
  const std::string sql =
      "SELECT * FROM ("
      " SELECT c.code, c.name, c.card, c.phone, c.discount, c.wholesale, c.source,"
      "  COALESCE(b.balance, 0) AS bonus, b.pct AS bonus_pct,"
      "  COALESCE((SELECT ROUND(SUM(delta), 2) FROM cust_debt WHERE code = c.code), 0) AS debt,"
      "  (SELECT COUNT(*) FROM sales WHERE customer_code = c.code AND kind = 'sale') AS n,"
      "  COALESCE((SELECT SUM(CASE WHEN kind = 'refund' THEN -total ELSE total END) FROM sales"
      "            WHERE customer_code = c.code), 0) AS spent"
      " FROM customers c LEFT JOIN bonus b ON b.code = c.code"
      " WHERE (? = '' OR c.fold LIKE ? OR c.card LIKE ? OR c.phone LIKE ? OR c.code = ?)"
      "   AND (? = 0 OR COALESCE(b.balance, 0) > 0.004)"
      ") WHERE (? = 0 OR debt > 0.004) ORDER BY " +
      std::string(order) + " LIMIT 300";
  const std::string like = "%" + q + "%";
  Conn c = a.store.db();
  // The seven values follow the order of the placeholders, with q bound twice: for the empty test
  // and for the exact code.
  Rec list = rows_of(c.query(sql, {q, "%" + fold(std::string_view(q)) + "%", like, like, q, bonus_only ? 1 : 0,
                                   debt_only ? 1 : 0}));
  // These totals cover all customers, whatever the search or filter. The bonus total leaves out
  // negative balances, while the debt total nets everything.
  const Rec total = c.scalar("SELECT COUNT(*) FROM customers");
  const double debt = r2(c.scalar("SELECT COALESCE(SUM(delta), 0) FROM cust_debt"));
  const double bonus = r2(c.scalar("SELECT COALESCE(SUM(balance), 0) FROM bonus WHERE balance > 0"));
  return Rec{{"list", list},
             {"total", total},
             {"debt", debt},
             {"bonus", bonus},
             {"bonus_pct", _f_lenient(Rec(a.store.meta("bonus_pct", "0")))}};
}

Rec h_customer(Admin& a, const Rec& d, const Rec&) { return card_or_refuse(a.store, _text(d, "code")); }

Rec h_customer_save(Admin& a, const Rec& d, const Rec& user) {
  DataStore& s = a.store;
  const std::string name = squeeze_spaces(_text(d, "name"));
  if (name.empty()) throw _err("Müştərinin adını yazın");
  std::string code = _text(d, "code");
  std::string card = no_blanks(_text(d, "card"));
  const std::string phone = squeeze_spaces(_text(d, "phone"));
  const double discount = std::clamp(_f_lenient(_get(d, "discount")), 0.0, 100.0);
  const std::string note = _text(d, "note");
  const int wholesale = truthy(_get(d, "wholesale")) ? 1 : 0;
  // A missing or empty percentage is kept as null, distinct from an entered 0; a given one is held
  // within 0 to 50.
  const Rec pv = _get(d, "bonus_pct");
  const Rec pct = pv.is_null() || (pv.is_string() && pv.get<std::string>().empty())
                      ? Rec()
                      : Rec(std::clamp(_f_lenient(pv), 0.0, 50.0));
  {
    // Card check, counter and row decided together.
    s.write([&](Conn& c) {
      // For a new customer `code` is still empty here; for an existing one the condition skips its
      // own row, so saving with an unchanged card is not refused.
      if (!card.empty())
        if (auto other = c.one("SELECT name FROM customers WHERE card = ? AND code <> ?", {card, code}))
          throw _err("Kart " + card + " artıq «" + py_str((*other)["name"]) + "» müştərisindədir");
      const std::string folded = fold(std::string_view(name));
      if (code.empty()) {
        // Assigned to the variable outside the lambda, because the card is read by this code after
        // the write.
        code = next_ccode(c);
        c.execute(
            "INSERT INTO customers (code, name, card, discount, group_code, fold, phone, note, source, wholesale) "
            "VALUES (?, ?, ?, ?, '', ?, ?, ?, 'k', ?)",
            {code, name, card.empty() ? code : card, discount, folded, phone, note, wholesale});
      } else {
        need_customer(c, code);
        c.execute(
            "UPDATE customers SET name = ?, card = ?, discount = ?, fold = ?, phone = ?, note = ?, wholesale = ? "
            "WHERE code = ?",
            {name, card.empty() ? code : card, discount, folded, phone, note, wholesale, code});
      }
      // Passing `c` puts the percentage on the same connection as the customer row.
      s.bonus_set_pct(code, pct, &c);
      DataStore::put_log(c, _user_name(user), "Müştəri kartı: " + name);
    });
  }
  return read_after_stored([&] { return card_or_refuse(s, code); }, Rec{{"code", code}, {"name", name}});
}

Rec h_customer_pay(Admin& a, const Rec& d, const Rec& user) {
  DataStore& s = a.store;
  const std::string code = _text(d, "code");
  // Rounded before the test, so 0.004 becomes 0 and is refused.
  const double amount = r2(_f_lenient(_get(d, "amount")));
  if (amount <= 0) throw _err("Məbləği yazın");
  const Rec m = _get(d, "method");
  const bool by_card = m.is_string() && m.get<std::string>() == "card";
  std::string note = _text(d, "note");
  if (note.empty()) note = by_card ? "Borc ödənişi — kart" : "Borc ödənişi — nağd";
  const std::string who = _user_name(user);
  // On the connection that writes, under the lock: two payments at once
  // cannot pay more than the debt together.
  auto check = [&](Conn& c) {
    need_customer(c, code);
    const double debt = s.debt_of(code, &c);
    // The margin absorbs rounding remains in the summed debt, so paying it off exactly goes
    // through: against 10.00, a payment of 10.00 passes and 10.01 is refused.
    if (amount > debt + 0.004) throw _err("Borc " + fixed2(debt) + " ₼-dir — ondan çox ödəniş qəbul olunmur");
  };
  {
    // A refused payment opens no shift.
    Conn c = s.db();
    check(c);
  }
  // Receives the shift found by the hook; with null, or a shift without an id, the payment is
  // stored with a null shift_id.
  auto write = [&](const Rec& shift) {
    const Rec sid = shift.is_object() ? shift.value("id", Rec()) : Rec();
    s.write([&](Conn& c) {
      check(c);
      // The amount goes into exactly one of cash and card, and delta is its negative: 15 by card
      // is stored as delta -15, cash 0, card 15.
      c.execute(
          "INSERT INTO cust_debt (at, code, delta, cash, card, note, who, shift_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {now(), code, -amount, by_card ? 0.0 : amount, by_card ? amount : 0.0, note, who, sid});
      DataStore::put_log(c, who,
                         "Borc ödənişi: " + code + " " + fixed2(amount) + " ₼ (" + (by_card ? "kart" : "nağd") + ")");
    });
  };
  // Inside the sale engine's shift hook, so a shift close cannot slip in
  // between finding the shift and booking the cash to it.
  if (a.in_shift)
    a.in_shift(who, write);
  else
    write(nullptr);
  return read_after_stored([&] { return card_or_refuse(s, code); }, Rec{{"code", code}});
}

Rec h_customer_bonus(Admin& a, const Rec& d, const Rec& user) {
  DataStore& s = a.store;
  const std::string code = _text(d, "code");
  const double amount = r2(_f_lenient(_get(d, "amount")));
  // Only zero is refused, after rounding; a negative amount is a valid correction downwards.
  if (amount == 0) throw _err("Məbləği yazın");
  s.write([&](Conn& c) {
    need_customer(c, code);
    s.bonus_add(code, amount, &c);
    const std::string sign = amount > 0 ? "+" : "";
    // strip() removes the blank left at the end when there is no note.
    DataStore::put_log(c, _user_name(user),
                       strip("Bonus düzəlişi: " + code + " " + sign + fixed2(amount) + " ₼ " + _text(d, "note")));
  });
  return read_after_stored([&] { return card_or_refuse(s, code); }, Rec{{"code", code}});
}

void register_customer_handlers(AdminTable& t) {
  t.add("h_customers", h_customers);
  t.add("h_customer", h_customer);
  t.add("h_customer_save", h_customer_save);
  t.add("h_customer_pay", h_customer_pay);
  t.add("h_customer_bonus", h_customer_bonus);
}

}  // namespace zp
