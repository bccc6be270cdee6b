// Customer operations at the till: look-up, a new customer, a personal bonus percent.
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "app/ops_util.h"
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "backoffice/admin_error.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace zp {

using namespace ops_util;

namespace {

// The last nine digit characters of a phone (digits of any script, kept as they are).
std::u32string phone_key(const std::string& phone) {
  std::u32string digits;
  for (char32_t ch : u8_decode(phone)) {
    const int t = u_getIntPropertyValue(static_cast<UChar32>(ch), UCHAR_NUMERIC_TYPE);
    if (t == U_NT_DECIMAL || t == U_NT_DIGIT) digits.push_back(ch);
  }
  return digits.size() > 9 ? digits.substr(digits.size() - 9) : digits;
}

// Runs of blanks collapsed to one, ends trimmed.
std::string collapse(const std::string& s) {
  std::string out;
  bool gap = false;
  for (char32_t ch : u8_decode(s)) {
    if (is_unicode_space(ch)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += u8_encode(ch);
  }
  return out;
}

std::string no_blanks(const std::string& s) {
  std::string out;
  for (char32_t ch : u8_decode(s))
    if (!is_unicode_space(ch)) out += u8_encode(ch);
  return out;
}

// Next free customer code: prefix + the counter of setting `key`, raised until unused; stored back.
std::string next_code(Conn& c, const std::string& key, const std::string& prefix, int width) {
  const Rec stored = c.scalar("SELECT value FROM meta WHERE key = ?", {key});
  auto n = parse_int(stored.is_string() && !stored.get<std::string>().empty() ? stored.get<std::string>() : "0");
  if (!n) throw ValueError("invalid literal for int() with base 10: " + py_repr(stored));
  int64_t i = *n;
  std::string code;
  char buf[32];
  do {
    ++i;
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(i));
    code = prefix + buf;
  } while (!c.query("SELECT 1 FROM customers WHERE code = ?", {code}).empty());
  c.execute("INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            {key, std::to_string(i)});
  return code;
}

// The back office's customer card: the record with the latest sales and debt
// changes, the number of sales, what was spent and when last.
Rec customer_card(DataStore& s, const std::string& code) {
  auto rec = s.customer_by_card(code);
  if (!rec) return nullptr;
  Rec card = *rec;
  Conn c = s.db();
  Rec sales = Rec::array();
  for (Rec& row : c.query(
           "SELECT id, no, kind, created_at, total, cash, card, debt, bonus_used, bonus_earned FROM sales "
           "WHERE customer_code = ? ORDER BY created_at DESC LIMIT 30",
           {code}))
    sales.push_back(std::move(row));
  Rec debts = Rec::array();
  for (Rec& row : c.query("SELECT at, delta, cash, card, note, who FROM cust_debt WHERE code = ? "
                          "ORDER BY id DESC LIMIT 30",
                          {code}))
    debts.push_back(std::move(row));
  const Rec agg = *c.one(
      "SELECT COALESCE(SUM(kind = 'sale'), 0) n, "
      "COALESCE(SUM(CASE WHEN kind = 'sale' THEN total ELSE -total END), 0) spent, "
      "COALESCE(MAX(created_at), '') last FROM sales WHERE customer_code = ?",
      {code});
  card["sales"] = sales;
  card["debts"] = debts;
  card["n"] = agg["n"];
  card["spent"] = r2(agg["spent"]);
  card["last"] = agg["last"];
  return card;
}

// A new customer made at the till (the back office's customer save for a
// customer without a code). Refusals are AdminError, which the API does not turn.
Rec customer_save_new(DataStore& s, const Rec& d, const std::string& who) {
  const std::string name = collapse(field_text(d, "name"));
  if (name.empty()) throw AdminError("Müştərinin adını yazın");
  std::string card = no_blanks(field_text(d, "card"));
  const std::string phone = collapse(field_text(d, "phone"));
  const std::string note = field_text(d, "note");
  std::string code;
  {
    std::lock_guard<std::recursive_mutex> g(s._lock);
    Conn c = s.db();
    Tx tx(c);
    if (!card.empty())
      if (auto other = c.one("SELECT name FROM customers WHERE card = ? AND code <> ?", {card, ""}))
        throw AdminError("Kart " + card + " artıq «" + py_str((*other)["name"]) + "» müştərisindədir");
    code = next_code(c, "next_ccode", "M", 5);
    if (card.empty()) card = code;
    c.execute(
        "INSERT INTO customers (code, name, card, discount, group_code, fold, phone, note, source, wholesale) "
        "VALUES (?,?,?,?,'',?,?,?,'k',?)",
        {code, name, card, 0.0, fold(std::string_view(name)), phone, note, 0});
    tx.commit();
  }
  s.bonus_set_pct(code, nullptr);
  s.log(who, "Müştəri kartı: " + name);
  return customer_card(s, code);
}

// An extra till's new customer while the centre cannot be reached: made
// here under the till's own code range and sent to the centre later.
Rec customer_add_offline(DataStore& s, const Rec& d) {
  const std::string name = collapse(field_text(d, "name"));
  if (name.empty()) throw VuvovError("Müştərinin adını yazın");
  std::string code;
  {
    std::lock_guard<std::recursive_mutex> g(s._lock);
    Conn c = s.db();
    Tx tx(c);
    const std::string no = s.meta("node_no", "2");
    code = next_code(c, "node_ccode", "K" + (no.empty() ? std::string("2") : no) + "-", 4);
    const std::string card = strip(field_text(d, "card"));
    c.execute(
        "INSERT INTO customers (code, name, card, discount, group_code, fold, phone, note, source, wholesale, syn) "
        "VALUES (?,?,?,0,'',?,?,?,'k',0,0)",
        {code, name, card.empty() ? code : card, fold(std::string_view(name)), field_text(d, "phone"), "kassada yazılıb"});
    tx.commit();
  }
  auto rec = s.customer_by_card(code);
  return Rec{{"customer", rec ? *rec : Rec()}, {"offline", true}};
}

// The number in the general format: six significant digits, no trailing zeros.
std::string general6(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

Rec op_customer(App& app, const ApiCall& c) {
  const Rec q = field(c.data, "q");
  // On an extra till the centre's matches are fetched first; the multi-till
  // link joins here. Without it the till answers from its own database.
  const std::string text = q.is_null() ? std::string() : q.is_string() ? q.get<std::string>() : py_str(q);
  if (auto rec = app.store.customer_by_card(text)) return Rec{{"customer", *rec}, {"list", Rec::array()}};
  Rec list = Rec::array();
  for (Rec& r : app.store.customer_search(q)) list.push_back(std::move(r));
  return Rec{{"customer", nullptr}, {"list", list}};
}

Rec op_customer_add(App& app, const ApiCall& c) {
  for (const char* k : {"name", "phone", "card"}) {
    const Rec v = field(c.data, k);
    if (v.is_structured()) throw field_type_error(k);
    check_text_size(field_text(c.data, k), k);
  }
  const std::u32string key = phone_key(field_text(c.data, "phone"));
  if (key.size() == 9 && !truthy(field(c.data, "force"))) {
    Conn db = app.store.db();
    for (const Rec& row : db.query("SELECT code, name, phone, card FROM customers WHERE phone <> ''")) {
      const Rec& ph = row["phone"];
      if (phone_key(ph.is_null() ? std::string() : py_str(ph)) == key) return Rec{{"dup", row}};
    }
  }
  // An extra till asks the centre first; until the multi-till link exists it
  // makes the customer as it does when the centre cannot be reached.
  if (app.is_vuvov()) return customer_add_offline(app.store, c.data);
  Rec d = Rec{{"name", field(c.data, "name")},
              {"phone", field(c.data, "phone")},
              {"card", field(c.data, "card")},
              {"note", "kassada yazılıb"}};
  return customer_save_new(app.store, d, user_name(c));
}

Rec op_customer_bonus_pct(App& app, const ApiCall& c) {
  const std::string code = field_text(c.data, "code");
  const auto found = app.store.customer_by_card(code);
  if (!found) throw VuvovError("Müştəri tapılmadı");
  // The card may have found the customer: the percent belongs to its code.
  const std::string own = py_str(found->value("code", Rec(code)));
  const Rec pv = field(c.data, "pct");
  Rec pct = nullptr;
  if (!(pv.is_null() || (pv.is_string() && pv.get<std::string>().empty()))) {
    const double p = to_float(replace_all(py_str(pv), ",", "."));
    if (!(p >= 0 && p <= 50)) throw VuvovError("Bonus faizi 0–50 arasında olmalıdır");
    pct = p;
  }
  app.store.bonus_set_pct(own, pct);
  app.store.log(user_name(c),
                "Müştəri " + own + ": bonus faizi " + (pct.is_null() ? "ümumi" : general6(pct.get<double>()) + "%"));
  auto rec = app.store.customer_by_card(own);
  return Rec{{"customer", rec ? *rec : Rec()}};
}

}  // namespace

void register_customer_ops(ApiTable& t) {
  t.add({"customer", OpGroup::Till, op_customer});
  t.add({"customer_add", OpGroup::Till, op_customer_add});
  t.add({"customer_bonus_pct", OpGroup::Till, op_customer_bonus_pct});
}

}  // namespace zp
