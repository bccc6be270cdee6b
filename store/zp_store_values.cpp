// Search folding and sale labels.
#include <cmath>

#include "core/pyvalue.h"
#include "core/text.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

// Gives texts their search form and converts sale numbers to printed labels and back. A number
// from NODE_BASE up is written as K, its quotient by NODE_BASE, a dash and the remainder; a
// smaller one stays plain. parse_label reverses sale_label, working on digit strings so that a
// number past 64 bits can still be labelled instead of overflowing.
std::string fold(std::string_view s) { return fold_search(s); }

std::string fold(const Rec& s) {
  if (is_empty(s)) return "";
  if (!s.is_string()) throw ValueError("fold: text expected, got " + py_repr(s));
  return fold(std::string_view(s.get_ref<const std::string&>()));
}

namespace {

// Whole doubles that int64_t holds: [-2^63, 2^63).
bool fits_int64(double d) { return std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0; }

// Decimal digits without leading zeros ("0" for none).
std::string strip_zeros(std::string d) {
  // For "000" the search gives npos, so size - 1 keeps the last zero. For an empty string size - 1
  // wraps to npos, the erase does nothing and the next line supplies "0".
  d.erase(0, std::min(d.find_first_not_of('0'), d.size() - 1));
  return d.empty() ? "0" : d;
}

// The label of a number given by its decimal digits, for numbers past 64 bits.
std::string big_label(const std::string& digits) {
  const std::string d = strip_zeros(digits);
  if (d.size() <= 7) return d;  // below NODE_BASE
  // Cutting off seven digits equals dividing by NODE_BASE: 18446744073709551615 becomes
  // K1844674407370-9551615.
  return "K" + strip_zeros(d.substr(0, d.size() - 7)) + "-" + strip_zeros(d.substr(d.size() - 7));
}

// Sum of two decimal digit strings.
std::string add_digits(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  // Runs from the last digit, so out is built backwards; a leftover carry adds one more digit, as
  // in 99 + 1.
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i] - '0';
    if (i < b.size()) s += b[b.size() - 1 - i] - '0';
    out.push_back(static_cast<char>('0' + s % 10));
    carry = s / 10;
  }
  return std::string(out.rbegin(), out.rend());
}

bool fits_int64(const std::string& digits) {
  const std::string d = strip_zeros(digits);
  // At equal length, text order is numeric order.
  return d.size() < 19 || (d.size() == 19 && d <= "9223372036854775807");
}

// One or more decimal digits of any script, as ASCII digits.
std::optional<std::string> digit_string(std::u32string_view s) {
  if (s.empty()) return std::nullopt;
  std::string out;
  for (char32_t c : s) {
    int d = digit_value(c);
    if (d < 0) return std::nullopt;
    out.push_back(static_cast<char>('0' + d));
  }
  return out;
}

}  // namespace

std::string sale_label(const Rec& no) {
  std::optional<int64_t> n;
  // The oversized unsigned case must precede the integer one, where reading it as int64_t would
  // change its value.
  if (no.is_boolean()) n = no.get<bool>() ? 1 : 0;
  else if (no.is_number_unsigned() && no.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    return big_label(std::to_string(no.get<uint64_t>()));
  else if (no.is_number_integer()) n = no.get<int64_t>();
  else if (no.is_number_float() && fits_int64(no.get<double>())) n = static_cast<int64_t>(std::trunc(no.get<double>()));
  else if (no.is_string()) n = parse_int(no.get_ref<const std::string&>());
  if (!n) return is_empty(no) ? "" : py_str(no);
  // 20000015 gives K2-15.
  if (*n >= NODE_BASE) return "K" + std::to_string(*n / NODE_BASE) + "-" + std::to_string(*n % NODE_BASE);
  return std::to_string(*n);
}

std::optional<int64_t> parse_label(const Rec& ref, std::string* big) {
  std::string text = is_empty(ref) ? "" : py_str(ref);
  text = upper(strip(text));
  text = replace_all(std::move(text), " ", "");
  // Digits of other scripts take several bytes in UTF-8, so the checks run on code points.
  std::u32string u = u8_decode(text);
  std::u32string_view v = u;
  if (v.substr(0, 2) == U"ZP") v.remove_prefix(2);
  std::optional<std::string> digits;
  if (!v.empty() && v[0] == U'K' && v.find(U'-') != std::u32string_view::npos) {
    std::u32string_view rest = v.substr(1);
    size_t dash = rest.find(U'-');
    auto a = digit_string(rest.substr(0, dash));
    auto b = digit_string(rest.substr(dash + 1));
    // Appending seven zeros multiplies by NODE_BASE: "zp k2-15" gives 20000000 + 15 = 20000015. A
    // second dash or a missing part leaves digits unset.
    if (a && b) digits = add_digits(strip_zeros(*a) + "0000000", *b);
  } else {
    digits = digit_string(v);
  }
  // Malformed text leaves big untouched, which tells it apart from a number too large.
  if (!digits) return std::nullopt;
  // A number past 64 bits is no sale of any till: nothing, and its label.
  if (!fits_int64(*digits)) {
    if (big) *big = big_label(*digits);
    return std::nullopt;
  }
  return static_cast<int64_t>(std::stoll(strip_zeros(*digits)));
}

}  // namespace zp
