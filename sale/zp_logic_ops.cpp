// Helpers shared by the sale, refund and shift operations.
#include "sale/zp_logic_ops.h"

#include <cmath>
#include <cstdio>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace zp::ops {

const Rec& get(const Rec& m, const char* key) {
  static const Rec none;
  if (!m.is_object()) return none;
  // The result points into m or at the shared null above, so it must not outlive m; passing a
  // temporary map leaves it dangling.
  auto it = m.find(key);
  return it == m.end() ? none : *it;
}

double number(const Rec& v) {
  if (is_empty(v)) return 0.0;
  const double d = to_float(v);
  if (!std::isfinite(d)) throw ValueError("could not convert to a finite number: " + py_repr(v));
  return d;
}

std::string text(const Rec& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return py_str(v);
}

std::string user_name(const Rec& user) { return text(get(user, "name")); }

// Opens a connection of its own; inside a transaction use the Conn overload, which reads through
// the caller's.
Rec register_items(const DataStore& store, const Rec& lines) {
  Conn c = store.db();
  return register_items(c, lines);
}

Rec register_items(Conn& c, const Rec& lines) {
  Rec items = Rec::array();
  for (const Rec& l : lines) {
    const Rec& code = get(l, "unit_code");
    // VAT falls back to 1 in three cases: the line has no unit_code (then no query is made), the
    // product is not found, or its vat is NULL, which COALESCE covers.
    auto row = code.is_null() ? std::nullopt
                              : c.one("SELECT COALESCE(vat, 1) vat FROM products WHERE unit_code = ?", {text(code)});
    items.push_back(Rec{{"name", get(l, "name")},
                        {"barcode", get(l, "barcode")},
                        {"product_id", code},
                        {"quantity", get(l, "qty")},
                        {"price", get(l, "price")},
                        {"net", get(l, "net")},
                        {"vat", row ? (*row)["vat"] : Rec(1)}});
  }
  return items;
}

Rec fiscal_sale(const DataStore& store, const Rec& sale, const Rec& lines) {
  return fiscal_sale(sale, register_items(store, lines));
}

Rec fiscal_sale(const Rec& sale, const Rec& items) {
  return Rec{{"id", get(sale, "id")},     {"total", get(sale, "total")},        {"cash_part", get(sale, "cash")},
             {"card_part", get(sale, "card")}, {"credit_part", get(sale, "debt")}, {"cashier", get(sale, "cashier")},
             {"items", items}};
}

// Unlike in fiscal_sale, an empty debt becomes 0 here, an unreadable one raises, and no cash part
// is named.
Rec fiscal_parent(const Rec& sale) {
  return Rec{{"id", get(sale, "id")},
             {"total", get(sale, "total")},
             {"card_part", get(sale, "card")},
             {"credit_part", number(get(sale, "debt"))},
             {"cashier", get(sale, "cashier")}};
}

std::string z_wait(bool refund) {
  return std::string(refund ? "Qaytarma" : "Çek") +
         " vergi kassasına göndərilmədi: vergi kassası əvvəlki növbənin Z-hesabatına cavab vermədi — vurulmamış "
         "çeklərdə qaldı";
}

void send_after_stored(bool refund, Rec& warnings, const std::function<void()>& step) {
  try {
    // Warnings that the step added before it failed stay in the list, ahead of the one added here.
    step();
  } catch (const std::exception& e) {
    warnings.push_back(std::string(refund ? "Qaytarma" : "Çek") + " vergi kassasına göndərilmədi: " +
                       disk_failure_text(e) + " — vurulmamış çeklərdə qaldı");
  }
}

void print_stored(Vuvov& v, const std::string& id, bool drawer, Rec& warnings) {
  // With no receipt printer there is nothing to read the record back for.
  if (!v.printer->loaded() || v._printer().empty()) return;
  try {
    std::optional<Rec> s = v.store.sale(id);
    // Thrown inside the try so that a missing record ends in the same printing warning as a
    // failing printer, not in an error for the caller.
    if (!s) throw ZpError("qeyd tapılmadı");
    v.print_sale(*s, drawer);
  } catch (const std::exception& e) {
    warnings.push_back("Çek çap olunmadı: " + disk_failure_text(e));
  }
}

void file_fiscal(DataStore& store, const std::string& id, const std::string& fid, Rec& warnings) {
  try {
    store.set_fiscal(id, fid);
  } catch (const std::exception& e) {
    // The fiscal id goes into the warning text because storing it in the record failed.
    warnings.push_back("Vergi kassası çeki qəbul etdi (" + fid + "), amma fiskal ID çekə yazılmadı: " +
                       disk_failure_text(e));
  }
}

const std::vector<std::string>& sale_settings() {
  // Built once, on first use; callers share this one list by reference.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k = {"bonus_pct", "bonus_min", "debt_on", "rights", "max_discount",
                                  "admin_for_refund", "admin_for_delete", "kassir_quick", "printer", "drawer",
                                  Z_OWED_KEY};
    // The register's own keys are taken from NoFiscal, so a key added there enters the snapshot
    // without a change here. Vuvov::refund calls fm->cfg() both before and after storing and needs
    // the same answer each time.
    for (const std::string& f : NoFiscal::cfg_keys()) k.push_back(f);
    return k;
  }();
  return keys;
}

}  // namespace zp::ops
