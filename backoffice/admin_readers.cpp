/*
 * Turns loosely typed request values into numbers, ids and texts for the back office. read_number
 * rewrites a value as plain text and leaves the grammar to read_plain; its rules decide whether a
 * bad number yields nothing or an AdminError. _id is stricter and throws ValueError on what it
 * cannot convert. The text readers go through _get, which treats a missing key and a non-object
 * alike as null.
 */
#include "backoffice/admin_readers.h"

#include <charconv>
#include <cmath>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"

namespace zp {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// [+-] digits [. digits] [e [+-] digits], at least one digit before the
// exponent; ASCII only.
std::optional<double> read_plain(std::string_view t) {
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  // Parsing starts after the sign because from_chars does not accept a "+". For "-12.5e1" it reads
  // 125 and the sign is put back at the end.
  const size_t start = i;
  size_t nd = 0;
  while (i < t.size() && digit(t[i])) ++i, ++nd;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && digit(t[i])) ++i, ++nd;
  }
  if (nd == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t ne = 0;
    while (i < t.size() && digit(t[i])) ++i, ++ne;
    if (ne == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double out = 0;
  auto r = std::from_chars(t.data() + start, t.data() + t.size(), out, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow is a tiny number, read as 0; overflow is no usable number.
    const size_t e = t.find_first_of("eE");
    // "1e-400" becomes 0 and "1e400" gives nothing. The scan above found a digit in the exponent,
    // so t[e + 1] exists.
    if (e == std::string_view::npos || t[e + 1] != '-') return std::nullopt;
    out = 0.0;
  } else if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(out)) {
    return std::nullopt;
  }
  return neg ? -out : out;
}

}  // namespace

std::optional<double> read_number(const Rec& v, const NumberRules& rules) {
  // Null and "" mean no number was entered and give nothing even under refuse; a text of blanks
  // alone is refused there.
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return std::nullopt;
  std::optional<double> x;
  if (!v.is_boolean() || rules.refuse) {
    // "1,5" reads as 1.5, while "1,234.5" turns into "1.234.5" and fails. "1 234,5" needs
    // drop_blanks to read as 1234.5.
    std::string t = replace_all(py_str(v), ",", ".");
    if (rules.drop_blanks) std::erase(t, ' ');
    x = read_plain(strip(t));
  }
  if (!x && rules.refuse) throw AdminError("Rəqəm düzgün deyil: " + py_str(v));
  return x;
}

int64_t _id(const Rec& v) {
  if (v.is_null()) return 0;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) {
    const double x = v.get<double>();
    // The bound lies just under the int64_t limit of about 9.22e18, beyond which the cast is
    // undefined. Fractions are cut toward zero: 12.9 gives 12.
    if (!std::isfinite(x) || std::fabs(x) >= 9.2e18)
      throw ValueError("cannot convert float " + py_float(x) + " to integer");
    return static_cast<int64_t>(std::trunc(x));
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty()) return 0;
    if (auto n = parse_int(s)) return *n;
    throw ValueError("invalid literal for int() with base 10: " + py_repr(v));
  }
  throw ValueError(std::string("int() argument must be a string or a number, not '") + v.type_name() + "'");
}

Rec _get(const Rec& d, const char* key) {
  if (!d.is_object()) return nullptr;
  auto it = d.find(key);
  return it == d.end() ? Rec() : *it;
}

// A falsy value reads as no text, so the number 0 gives "" and not "0".
std::string _text(const Rec& d, const char* key) {
  const Rec v = _get(d, key);
  return truthy(v) ? py_str(v) : std::string();
}

std::string _user_name(const Rec& user) { return _text(user, "name"); }

}  // namespace zp
