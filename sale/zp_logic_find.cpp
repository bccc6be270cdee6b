// Scanner and typed input: barcodes, boxes, scale labels, codes, receipts,
// customers and name search.
#include <algorithm>
#include <cmath>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace zp {

namespace {

bool _digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "ZP15" or "K2-15" once upper-cased and without blanks.
bool _receipt_ref(const std::string& code) {
  std::string t;
  for (char c : upper(code))
    if (c != ' ') t.push_back(c);
  if (starts_with(t, "ZP")) return _digits(std::string_view(t).substr(2));
  if (starts_with(t, "K")) {
    size_t dash = t.find('-');
    if (dash == std::string::npos) return false;
    // Both sides of the dash need digits: K2-15 splits into 2 and 15, while K-15 leaves an empty
    // first part and fails. The leading K puts the dash at index 1 or later, so dash - 1 cannot
    // wrap.
    return _digits(std::string_view(t).substr(1, dash - 1)) && _digits(std::string_view(t).substr(dash + 1));
  }
  return false;
}

// A length setting read as int() reads it; unreadable text is an error of
// the settings, not of the cashier. Negative lengths count as 0.
int64_t _len_setting(DataStore& store, const char* key) {
  std::string t = store.meta(key, "5");
  if (t.empty()) t = "5";
  std::optional<int64_t> n = parse_int(t);
  if (!n) throw ValueError("invalid literal for int() with base 10: " + py_repr(Rec(t)));
  return std::max<int64_t>(*n, 0);
}

std::string _slice(const std::string& s, int64_t from, int64_t len) {
  // substr throws when the start lies past the end; a label too short for its part gives an empty
  // string instead.
  if (from >= static_cast<int64_t>(s.size()) || len <= 0) return "";
  return s.substr(static_cast<size_t>(from), static_cast<size_t>(len));
}

Rec _found(Rec product, const Rec& qty) { return Rec{{"product", std::move(product)}, {"qty", qty}}; }

}  // namespace

// Reads prefix, product code and grams by position: with prefix 20 and lengths 5 and 5,
// 2012345015007 is product 12345 with 01500 grams, so 1.5; the last digit is not read. Without a
// product, find goes on to its next lookup.
std::pair<std::optional<Rec>, double> Vuvov::scale_barcode(const std::string& code) {
  std::vector<std::string> prefixes;
  for (const std::string& p : split(store.meta("scale_prefixes", "20"), ',')) {
    std::string t = strip(p);
    if (!t.empty()) prefixes.push_back(t);
  }
  std::string head = code.substr(0, std::min<size_t>(2, code.size()));
  if (std::find(prefixes.begin(), prefixes.end(), head) == prefixes.end()) return {std::nullopt, 0.0};
  // Read only once the prefix matches, so an unreadable length setting cannot stop codes with
  // other prefixes.
  int64_t cl = _len_setting(store, "scale_code_len");
  int64_t wl = _len_setting(store, "scale_weight_len");
  std::string code_part = _slice(code, 2, cl);
  std::string weight_part = _slice(code, 2 + cl, wl);
  // An empty code part names no product (it would read as code 0).
  if (code_part.empty()) return {std::nullopt, 0.0};
  std::optional<Rec> p = store.by_code(Rec(code_part));
  if (!p) return {std::nullopt, 0.0};
  double grams = 0;
  if (!weight_part.empty()) grams = static_cast<double>(parse_int(weight_part).value_or(0));
  return {std::move(p), r3(grams / 1000.0)};
}

// Tries the exact meanings first and stops at the first match: barcode, box barcode, scale label,
// product code, then receipt or customer, with the general search last. This order decides which
// one wins when a number fits several.
Rec Vuvov::find(const Rec& q) {
  std::string text = q.is_null() ? "" : (q.is_string() ? q.get<std::string>() : py_str(q));
  text = strip(text);
  if (text.empty()) throw VuvovError("Boş axtarış");

  std::optional<double> typed;
  std::string code = text;
  size_t star = text.find('*');
  if (star != std::string::npos) {
    std::string before = text.substr(0, star);
    std::optional<double> n = parse_float(replace_all(before, ",", "."));
    if (!n || !std::isfinite(*n)) throw VuvovError("Say düzgün deyil: " + before);
    typed = *n;
    code = strip(text.substr(star + 1));
    // Nothing after the star names nothing: never a product with an empty barcode.
    if (code.empty()) throw VuvovError("«» tapılmadı");
  }
  // A typed 0 counts as no quantity, so 0*code gives 1, or the label's weight; it still rules out
  // receipts and customers, since that test looks at `typed`.
  const bool has_qty = typed && *typed != 0;
  const Rec qty = has_qty ? Rec(*typed) : Rec(1);

  std::optional<Rec> product = store.by_barcode(code);
  if (!product) {
    if (std::optional<Rec> box = store.by_box_barcode(code)) {
      double n = has_qty ? *typed : 1.0;
      // A box is answered in pieces: 2*code for a box of 12 gives qty 24.
      double bq = num((*box)["box_qty"], 0.0);
      return Rec{{"product", *box}, {"qty", r3(n * bq)}, {"box", true}};
    }
  }
  const bool digits = _digits(code);
  if (!product && digits && (code.size() == 12 || code.size() == 13)) {
    auto [p, weight] = scale_barcode(code);
    // A typed quantity replaces the weight on the label.
    if (p) return _found(*p, has_qty ? qty : Rec(weight));
  }
  if (!product && digits) product = store.by_code(Rec(code));
  if (!product && node_product && digits && code.size() >= 4) product = node_product(code);
  if (product) return _found(std::move(*product), qty);

  if (!typed) {
    if (_receipt_ref(code)) return Rec{{"receipt", code}};
    std::optional<Rec> cust = store.customer_by_card(code);
    // The hook's result is not used: the store is asked again afterwards, so the customer has to
    // be there by then to be found.
    if (!cust && node_customer) {
      node_customer(code);
      cust = store.customer_by_card(code);
    }
    if (cust) return Rec{{"customer", *cust}};
  }

  std::vector<Rec> hits = store.search(Rec(code));
  if (hits.empty()) throw VuvovError("«" + code + "» tapılmadı");
  if (hits.size() == 1) return _found(hits[0], qty);
  Rec list = Rec::array();
  for (Rec& h : hits) list.push_back(std::move(h));
  return Rec{{"list", std::move(list)}, {"qty", qty}};
}

}  // namespace zp
