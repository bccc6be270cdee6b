/*
 * Reads numbers from text and JSON values, and rounds and prints them. parse_float and parse_int
 * first bring the text to plain ASCII through _number_body, then check its shape by hand before
 * std::from_chars converts it. to_float and to_int throw on what they cannot read, field_number
 * turns that into an error naming the field, and num falls back to a default. r2 and r3 pass a
 * value through py_round and then round_half_up, and the order matters.
 */
#include "core/numtext.h"

#include <cstdio>

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/pyvalue.h"
#include "core/text.h"

namespace zp {

namespace {

// Removes underscores that stand between two digits; anything else makes the
// text unreadable (returns false).
bool drop_underscores(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '_') {
      // "1_000" passes as "1000"; "_1", "1_" and "1__0" fail, since both neighbours must be
      // digits.
      bool ok = i > 0 && i + 1 < in.size() && std::isdigit(static_cast<unsigned char>(in[i - 1])) &&
                std::isdigit(static_cast<unsigned char>(in[i + 1]));
      if (!ok) return false;
      continue;
    }
    out.push_back(c);
  }
  return true;
}



// Blanks stripped, digits of other scripts replaced by ASCII digits (read by
// their value, as the program does), underscores between digits dropped.
bool _number_body(std::string_view s, std::string& body) {
  std::string ascii;
  for (char32_t c : u8_decode(strip(s))) {
    if (c < 0x80) {
      ascii.push_back(static_cast<char>(c));
    } else {
      // A non-ASCII character that is no digit makes the whole text unreadable. ASCII letters pass
      // through here, so that "inf" and "1e5" reach the caller.
      int d = digit_value(c);
      if (d < 0) return false;
      ascii.push_back(static_cast<char>('0' + d));
    }
  }
  // A successful body has at least one character, which lets both parsers read v[0] unchecked.
  return drop_underscores(ascii, body) && !body.empty();
}

}  // namespace

std::optional<double> parse_float(std::string_view s) {
  std::string body;
  if (!_number_body(s, body)) return std::nullopt;
  std::string_view v = body;
  bool neg = false;
  // The sign is taken off here because from_chars accepts no leading "+". A second sign, as in
  // "+-5", fails the digit checks below.
  if (v[0] == '+' || v[0] == '-') {
    neg = v[0] == '-';
    v.remove_prefix(1);
  }
  if (iequals_ascii(v, "inf") || iequals_ascii(v, "infinity")) return neg ? -INFINITY : INFINITY;
  if (iequals_ascii(v, "nan")) return neg ? -NAN : NAN;
  // Only [digits][.digits][e[sign]digits] from here on.
  size_t i = 0, nd = 0;
  while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i, ++nd;
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i, ++nd;
  }
  // nd counts digits on both sides of the point, so "5." and ".5" are numbers but "." is not.
  if (nd == 0) return std::nullopt;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    size_t ne = 0;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i, ++ne;
    if (ne == 0) return std::nullopt;
  }
  if (i != v.size()) return std::nullopt;
  double out = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), out, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as float() does.
    bool big = false;
    size_t e = v.find_first_of("eE");
    if (e == std::string_view::npos || v[e + 1] != '-') big = true;
    out = big ? INFINITY : 0.0;
  } else if (r.ec != std::errc() || r.ptr != v.data() + v.size()) {
    return std::nullopt;
  }
  return neg ? -out : out;
}

std::optional<int64_t> parse_int(std::string_view s) {
  std::string body;
  if (!_number_body(s, body)) return std::nullopt;
  std::string_view v = body;
  bool neg = false;
  if (v[0] == '+' || v[0] == '-') {
    neg = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  uint64_t u = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), u);
  // The text is all digits by now, so from_chars can fail only on a value beyond 64 bits.
  if (r.ec != std::errc() || u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  int64_t x = static_cast<int64_t>(u);
  return neg ? -x : x;
}

int64_t to_int(const Rec& v) {
  // Whole numbers are returned before the float branch; through a double they would lose digits
  // above 2^53.
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number()) {
    const double d = v.get<double>();
    // 9.2e18 lies just below 2^63 (about 9.223e18), so the cast below stays in range. NaN and
    // infinity are stopped here too, as casting them is undefined.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw ValueError("cannot convert float " + py_str(v) + " to integer");
    return static_cast<int64_t>(std::trunc(d));
  }
  if (v.is_string())
    if (auto n = parse_int(v.get_ref<const std::string&>())) return *n;
  throw ValueError("invalid literal for int() with base 10: " + py_repr(v));
}

double to_float(const Rec& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (auto d = parse_float(s)) return *d;
    throw ValueError("could not convert string to float: " + py_repr(v));
  }
  if (v.is_null()) throw ValueError("float() argument must be a string or a real number, not 'NoneType'");
  throw ValueError("float() argument must be a string or a real number, not '" + std::string(v.type_name()) + "'");
}

double field_number(const Rec& v, const std::string& name) {
  if (is_empty(v)) return 0.0;
  double d = 0;
  try {
    d = to_float(v);
  } catch (const ValueError&) {
    throw field_type_error(name);
  }
  // to_float accepts the texts "inf" and "nan", so they have to be refused here.
  if (!std::isfinite(d)) throw field_type_error(name);
  return d;
}

// Throws no ValueError: a list or an object gives dflt as well. The text "inf" is readable,
// though, and comes back as infinity.
double num(const Rec& v, double dflt) {
  if (v.is_null()) return dflt;
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) {
    if (auto d = parse_float(v.get_ref<const std::string&>())) return *d;
  }
  return dflt;
}

double py_round(double v, int places) {
  if (!std::isfinite(v)) return v;
  // The largest double has 309 digits before the point, so 400 characters leave room for the sign,
  // the point and the few places used here.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places);
  double out = 0;
  std::from_chars(buf, r.ptr, out);
  return out;
}

double round_half_up(double v, int places) {
  if (std::isnan(v)) return v;
  if (std::isinf(v)) throw ValueError("cannot convert Infinity to integer ratio");
  // Shortest decimal text, then exact decimal rounding on the digits.
  char buf[64];
  // The shortest text that reads back as v, so 2.675 gives the digits "2675", not those of its
  // binary value just below. With places 2, point is 1 and keep is 3: "267" is kept, the next
  // digit 5 rounds it up to "268", and "268e-2" reads as 2.68.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view t(buf, r.ptr - buf);
  bool neg = false;
  if (t[0] == '-') neg = true, t.remove_prefix(1);
  size_t e = t.find('e');
  std::string digits;
  for (char c : t.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = std::stoi(std::string(t.substr(e + 1)));
  // value = 0.d1d2d3... * 10^(exp10+1); point sits after (exp10 + 1) digits.
  int point = exp10 + 1;
  // Keep digits up to `places` after the point.
  int keep = point + places;
  std::string kept;
  bool up = false;
  // A negative keep means that even the first digit lies beyond the rounding digit, so the result
  // is zero: 0.0001 to 2 places has keep -1.
  if (keep < 0) {
    kept = "";
    up = false;
  } else if (keep >= static_cast<int>(digits.size())) {
    kept = digits + std::string(keep - digits.size(), '0');
  } else {
    kept = digits.substr(0, keep);
    up = digits[keep] >= '5';
  }
  // Gives the carry a digit to raise: 0.005 to 2 places keeps nothing, then "0" becomes "1", which
  // is 0.01.
  if (kept.empty()) kept = "0";
  // The carry runs left over nines and may add a digit: 9.995 keeps "999", which turns into
  // "1000", so 10.00.
  if (up) {
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i < 0) kept.insert(kept.begin(), '1');
    else kept[i]++;
  }
  // 28 significant digits is the decimal context's limit.
  size_t first = kept.find_first_not_of('0');
  if (first != std::string::npos && kept.size() - first > 28)
    throw ValueError("[<class 'decimal.InvalidOperation'>]");
  std::string text = (neg ? "-" : "") + kept + "e-" + std::to_string(places);
  double out = 0;
  std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::scientific);
  // A zero keeps no sign: -0.001 is money of nothing, written 0.
  return out + 0.0;
}

// Rounding to 6 places first removes arithmetic noise that would tip a half downwards:
// 1.00499999999 becomes 1.005 and then 1.01, where round_half_up alone would give 1.00.
double r2(double v) { return round_half_up(py_round(v, 6), 2); }
double r3(double v) { return round_half_up(py_round(v, 6), 3); }

static double _as_number(const Rec& v) {
  if (is_empty(v)) return 0.0;
  return to_float(v);
}

double r2(const Rec& v) { return r2(_as_number(v)); }
double r3(const Rec& v) { return r3(_as_number(v)); }

std::string fixed2(double v) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  // A sum that is zero but for floating-point noise (-3.6e-15) shows as 0.00.
  if (std::string_view(buf) == "-0.00") return "0.00";
  return buf;
}

std::string general(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v + 0.0);  // no "-0"
  return buf;
}

}  // namespace zp
