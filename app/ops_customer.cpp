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
#include "backoffice/zp_admin.h"
#include "backoffice/zp_customers.h"
#include "node/zp_vuvov.h"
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

// The number in the general format: six significant digits, no trailing zeros.
std::string general6(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

Rec op_customer(App& app, const ApiCall& c) {
  const Rec q = field(c.data, "q");
  const std::string text = q.is_null() ? std::string() : q.is_string() ? q.get<std::string>() : py_str(q);
  // On an extra till the centre's matches are stored here first.
  if (app.is_vuvov() && !strip(text).empty()) app.node->fetch_customer(strip(text));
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
  // An extra till asks the centre first.
  if (app.is_vuvov()) {
    try {
      return app.node->customer_add(c.data, user_rec(c));
    } catch (const NodeError& e) {
      throw VuvovError(e.what());
    }
  }
  Rec d = Rec{{"name", field(c.data, "name")},
              {"phone", field(c.data, "phone")},
              {"card", field(c.data, "card")},
              {"note", "kassada yazılıb"}};
  // Its refusals stay AdminError: the API answers them as failures.
  return h_customer_save(*app.adm, d, user_rec(c));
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
  // Stored: neither the log line nor the read back may answer it as failed.
  const std::string warn = app.store.log_committed(
      user_name(c), "Müştəri " + own + ": bonus faizi " + (pct.is_null() ? "ümumi" : general6(pct.get<double>()) + "%"));
  Rec res = read_after_stored(
      [&] {
        auto rec = app.store.customer_by_card(own);
        return Rec{{"customer", rec ? *rec : Rec()}};
      },
      Rec{{"customer", Rec{{"code", own}, {"bonus_pct", pct}}}});
  if (!warn.empty()) {
    if (!res.contains("warnings")) res["warnings"] = Rec::array();
    res["warnings"].push_back(warn);
  }
  return res;
}

}  // namespace

void register_customer_ops(ApiTable& t) {
  t.add({"customer", OpGroup::Till, op_customer});
  t.add({"customer_add", OpGroup::Till, op_customer_add});
  t.add({"customer_bonus_pct", OpGroup::Till, op_customer_bonus_pct});
}

}  // namespace zp
