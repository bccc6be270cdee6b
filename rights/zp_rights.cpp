#include "rights/zp_rights.h"

#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "store/zp_store.h"

namespace zp::zp_rights {

const std::vector<std::pair<std::string, std::string>> ROLES = {
    {"admin", "Admin"},
    {"operator", "Operator"},
    {"kassir", "Kassir"},
};

const std::vector<Action> ACTIONS = {
    {"refund", "Qaytarma", "act"},
    {"delete_line", "Səbətdən mal silmək", "act"},
    {"discount", "Endirim limiti, %", "pct"},
    {"debt", "Nisyə satış", "act"},
    {"cash_in", "Kassaya pul qoymaq", "act"},
    {"cash_out", "Kassadan pul götürmək", "act"},
    {"shift_close", "Növbəni bağlamaq (Z)", "act"},
    {"quick", "Tez seçimi dəyişmək", "act"},
    {"panel", "İdarə panelinə girmək", "act"},
};

const std::vector<std::string> PIN_ACTIONS = [] {
  std::vector<std::string> out;
  for (const auto& a : ACTIONS)
    if (a.key != "panel") out.push_back(a.key);
  return out;
}();

const std::vector<std::pair<std::string, std::string>> SECTIONS = {
    {"goods_view", "Mallar — baxış, axtarış, etiket çapı"},
    {"products", "Mal kartı: yeni mal, qiymət, Excel"},
    {"docs", "Mal qəbulu, sayım, silinmə"},
    {"doc_edit", "Təsdiqlənmiş sənədi düzəltmək (yenidən açmaq)"},
    {"firms", "Firmalar: borc, ödəniş, qaytarma, sifariş"},
    {"money", "Pul: vuvov, seyf, xərclər"},
    {"reports", "Hesabatlar və jurnal"},
    {"customers", "Müştərilər, bonus, borc ödənişi"},
};

const Rec DEFAULTS = [] {
  Rec d = Rec::object();
  d["operator"] = Rec::object();
  Rec& op = d["operator"];
  op["refund"] = "1";
  op["delete_line"] = "1";
  op["discount"] = "20";
  op["debt"] = "1";
  op["cash_in"] = "1";
  op["cash_out"] = "1";
  op["shift_close"] = "1";
  op["quick"] = "1";
  op["panel"] = "1";
  op["goods_view"] = "1";
  op["products"] = "1";
  op["docs"] = "1";
  op["doc_edit"] = "0";
  op["firms"] = "1";
  op["money"] = "0";
  op["reports"] = "1";
  op["customers"] = "1";
  d["kassir"] = Rec::object();
  Rec& ka = d["kassir"];
  ka["refund"] = "pin";
  ka["delete_line"] = "pin";
  ka["discount"] = "5";
  ka["debt"] = "1";
  ka["cash_in"] = "1";
  ka["cash_out"] = "pin";
  ka["shift_close"] = "pin";
  ka["quick"] = "1";
  ka["panel"] = "0";
  return d;
}();

const std::map<std::string, std::string> ADM_SECTION = [] {
  const std::vector<std::pair<const char*, std::vector<const char*>>> rows = {
      {"goods_view",
       {"adm_dashboard", "adm_products", "adm_product", "adm_groups", "adm_find", "adm_labels_print",
        "adm_label_form", "adm_label_preview", "adm_label_test", "adm_price_changed", "adm_group_products",
        "adm_products_export", "adm_search_all"}},
      {"products",
       {"adm_product_save", "adm_new_barcode", "adm_weight_barcode", "adm_group_save", "adm_products_import",
        "adm_products_bulk", "adm_label_save", "adm_dv_transfer", "adm_scale_check"}},
      {"docs",
       {"adm_docs", "adm_doc", "adm_doc_save", "adm_doc_post", "adm_doc_delete", "adm_doc_cancel",
        "adm_doc_import_file", "adm_suppliers", "adm_supplier_markup", "adm_supplier_products"}},
      {"doc_edit", {"adm_doc_reopen"}},
      {"firms",
       {"adm_supplier_save", "adm_supplier", "adm_supplier_delete", "adm_supplier_pay", "adm_supplier_pay_cancel",
        "adm_order_list"}},
      {"money", {"adm_money", "adm_money_op", "adm_money_cancel"}},
      {"reports", {"adm_report", "adm_sales_find", "adm_sale", "adm_export_table", "adm_audit"}},
      {"customers",
       {"adm_customers", "adm_customer", "adm_customer_save", "adm_customer_pay", "adm_customer_bonus"}},
  };
  std::map<std::string, std::string> m;
  for (const auto& [section, names] : rows)
    for (const char* n : names) m[n] = section;
  return m;
}();

namespace {

std::string _text(const Rec& v) { return v.is_string() ? v.get<std::string>() : py_str(v); }

std::optional<std::string> _role(const Rec& role) {
  if (role.is_null()) return std::nullopt;
  return _text(role);
}

// Defaults with the kassir's rights taken from the settings of older versions.
Rec _legacy(DataStore& store) {
  Rec r = DEFAULTS;
  Rec& k = r["kassir"];
  std::string md = store.meta("max_discount", "20");
  k["discount"] = md.empty() ? "20" : md;
  k["refund"] = store.meta("admin_for_refund", "1") == "1" ? "pin" : "1";
  k["delete_line"] = store.meta("admin_for_delete", "1") == "1" ? "pin" : "1";
  k["quick"] = store.meta("kassir_quick", "1") == "0" ? "0" : "1";
  return r;
}

// A discount limit as the editor sends it, bounded and written short
// ("7,5" -> "7.5", "150" -> "100"); nullopt when it cannot be read.
std::optional<std::string> _limit_text(const Rec& v) {
  std::string t = replace_all(_text(v), ",", ".");
  std::optional<double> d = parse_float(t);
  if (!d || std::isnan(*d)) return std::nullopt;
  double x = std::min(*d, 100.0);
  x = std::max(x, 0.0);
  x = round_half_up(x, 2);
  if (x <= 0) x = 0.0;  // no "-0"
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s.empty() ? "0" : s;
}

}  // namespace

Rec load(DataStore& store) {
  Rec result;
  std::string stored = store.meta("rights", "");
  if (!stored.empty()) {
    try {
      result = parse_json(stored);
    } catch (const ValueError&) {
      result = Rec();
    }
  }
  if (!result.is_object()) result = _legacy(store);
  for (const auto& [role, defaults] : DEFAULTS.items()) {
    // A role stored as anything but a map counts as an empty map.
    if (!result.contains(role) || !result[role].is_object()) result[role] = Rec::object();
    Rec& m = result[role];
    for (const auto& [key, value] : defaults.items())
      if (!m.contains(key)) m[key] = value;
  }
  return result;
}

Rec save(DataStore& store, const Rec& data) {
  Rec merged = load(store);
  for (const char* role : {"operator", "kassir"}) {
    if (!data.is_object() || !data.contains(role)) continue;
    const Rec& m = data[role];
    if (!m.is_object() || m.empty()) continue;
    Rec& dst = merged[role];
    for (const auto& [key, value] : m.items()) {
      if (key == "discount") {
        if (auto t = _limit_text(value)) dst[key] = *t;
      } else if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        if (s == "1" || s == "pin" || s == "0") dst[key] = s;
      }
    }
  }
  store.set_meta("rights", to_json(merged));
  store.set_meta("max_discount", _text(merged["kassir"]["discount"]));
  return merged;
}

std::string right(DataStore& store, const Rec& role, const std::string& key) {
  std::optional<std::string> r = _role(role);
  if (r && *r == "admin") return key == "discount" ? "100" : "1";
  Rec all = load(store);
  std::string rk = r.value_or("");
  if (!r || !all.contains(rk) || !all[rk].is_object()) return "0";
  const Rec& m = all[rk];
  if (!m.contains(key)) return "0";
  return _text(m[key]);
}

Rec for_user(DataStore& store, const Rec& role) {
  std::optional<std::string> r = _role(role);
  Rec out = Rec::object();
  if (r && *r == "admin") {
    for (const auto& [key, value] : DEFAULTS["operator"].items()) out[key] = key == "discount" ? "100" : "1";
    return out;
  }
  if (!r) return out;
  Rec all = load(store);
  if (all.contains(*r) && all[*r].is_object()) out = all[*r];
  return out;
}

}  // namespace zp::zp_rights
