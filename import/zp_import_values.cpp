/*
 * Turns raw table cells into the values an import works with: barcodes, numbers, folded headings,
 * whole numbers, and an expiry date with its series. The functions keep no state between calls
 * apart from patterns compiled once, and unreadable content gives an empty result or stays as text
 * instead of raising an error here. Headings take two steps: _inv_norm and fold_words bring cell
 * and synonyms to a common form, and heading_matches then compares two such strings.
 */
#include "import/zp_import_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/numtext.h"
#include "core/text.h"
#include "import/zp_import_regex.h"

namespace zp {

namespace {

bool _all_digits(std::string_view s) {
  // The empty text is refused here, so a bare ".0" is not cut down to nothing in split_barcodes.
  if (s.empty()) return false;
  for (char32_t c : u8_decode(s))
    if (digit_value(c) < 0) return false;
  return true;
}

// Every run of white space made one blank.
std::string _squeeze_space(std::string_view s) {
  std::u32string out;
  bool in_space = false;
  for (char32_t c : u8_decode(s)) {
    if (is_unicode_space(c)) {
      if (!in_space) out += U' ';
      in_space = true;
    } else {
      out += c;
      in_space = false;
    }
  }
  return u8_encode(out);
}

// Strips the given ASCII characters from both ends.
std::string _strip_chars(std::string_view s, std::string_view chars) {
  size_t a = s.find_first_not_of(chars);
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(chars);
  return std::string(s.substr(a, b - a + 1));
}

std::string _dmy(int d, int m, int y) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d, m, y);
  return buf;
}

bool _is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int _month_days(int y, int m) {
  // m must be 1 to 12, as it indexes the table; callers check the month first.
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return DAYS[m - 1] + (m == 2 && _is_leap(y) ? 1 : 0);
}

int _int_of(const std::string& digits) {
  auto v = parse_int(digits);
  return v ? static_cast<int>(*v) : -1;
}

// Optional sign, digits with at most one point, optional exponent.
bool _plain_number(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // "5." and ".5" pass, a lone "." does not, and neither does "1e", whose exponent has no digits.
  // Words such as "inf" or "nan" stop here too.
  if (!digits) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (!exp) return false;
  }
  return i == n;
}

}  // namespace

std::vector<std::string> split_barcodes(const Cell& v) {
  std::vector<std::string> out;
  if (v.is_none() || (v.is_text() && v.text().empty())) return out;
  std::string text;
  // The buffer is ample: the largest finite double has 309 digits before the point. Negative zero
  // prints as "-0" and is made "0".
  if (v.is_float() && std::isfinite(v.as_float()) && v.as_float() == std::floor(v.as_float())) {
    // a whole float, as a spreadsheet shows 4.76E+12, gives all its digits
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v.as_float(), std::chars_format::fixed, 0);
    text.assign(buf, res.ptr);
    if (text == "-0") text = "0";
  } else {
    text = text_form(v);
  }
  static const Regex SEP(R"([,;/|\s]+)");
  std::string t = strip(text);
  size_t from = 0;
  Regex::Match m;
  auto take = [&](std::string_view piece) {
    std::string p = strip(piece);
    // A code that passed through a float loses its tail: "123.0" becomes "123", while "A1.0"
    // stays, as "A1" is not all digits.
    if (ends_with(p, ".0") && _all_digits(std::string_view(p).substr(0, p.size() - 2)))
      p.resize(p.size() - 2);
    if (p.empty() || p == "-" || p == "\u2014") return;
    // Repeats are dropped and the first position is kept: "111, 222;111" gives 111 and 222.
    for (auto& b : out)
      if (b == p) return;
    out.push_back(p);
  };
  // A separator match is at least one character long, so from moves forward and the loop ends. The
  // text after the last separator is taken below.
  while (SEP.search(t, m, from)) {
    take(std::string_view(t).substr(from, m.start() - from));
    from = m.end();
  }
  take(std::string_view(t).substr(from));
  return out;
}

std::optional<double> _inv_num(const Cell& v) {
  if (v.is_none() || (v.is_text() && v.text().empty())) return std::nullopt;
  if (v.is_number()) return v.number();
  if (v.is_date()) return std::nullopt;
  std::string s = strip(text_form(v));
  for (const char* junk : {"\u00a0", " ", "\u20bc", "AZN", "azn"}) s = replace_all(s, junk, "");
  size_t commas = 0, points = 0;
  for (char c : s) commas += c == ',', points += c == '.';
  // A single comma with no point is a decimal comma, even before three digits: "12,5" gives 12.5
  // and "1,234" gives 1.234. With both signs the later one is the decimal: "1.234,56" and
  // "1,234.56" both give 1234.56. "1,234,567" fits neither case, keeps its commas and is refused
  // below.
  if (commas == 1 && points == 0) {
    s = replace_all(s, ",", ".");
  } else if (commas && points) {
    if (s.rfind('.') > s.rfind(',')) {
      s = replace_all(s, ",", "");  // commas group thousands
    } else {
      s = replace_all(replace_all(s, ".", ""), ",", ".");  // points group thousands
    }
  }
  if (!_plain_number(s)) return std::nullopt;
  return parse_float(s);
}

std::string _inv_norm(const Cell& v) {
  if (!truthy(v)) return "";
  // Colons go before the blanks are squeezed, because taking the colon out of "a : b" leaves two
  // blanks side by side.
  return squeeze_spaces(replace_all(fold_heading(text_form(v)), ":", ""));
}

std::vector<std::string> fold_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  // Only fold_heading is applied, without the colon removal and squeezing that _inv_norm adds for
  // cells.
  for (const std::string& w : words) out.push_back(fold_heading(w));
  return out;
}

WordTable fold_words(const WordTable& table) {
  WordTable out;
  out.reserve(table.size());
  for (const auto& [key, words] : table) out.emplace_back(key, fold_words(words));
  return out;
}

Cell whole(const Cell& c) {
  // 5.0 becomes the integer 5 and 2.5 stays as it is. The 1e18 bound keeps the cast within
  // int64_t, whose overflow would be undefined.
  if (c.is_float() && std::isfinite(c.as_float()) && c.as_float() == std::trunc(c.as_float()) &&
      std::fabs(c.as_float()) < 1e18)
    return Cell(static_cast<int64_t>(c.as_float()));
  return c;
}

bool heading_matches(const std::string& h, const std::string& syn) {
  if (h == syn) return true;
  // Synonyms of up to three characters must match exactly, as they would start too many other
  // headings. A longer one may be followed by a blank or a bracket: "price" matches "price (azn)"
  // but not "prices". The size test also keeps the index below in range.
  if (u8_len(syn) <= 3 || h.size() <= syn.size() || !starts_with(h, syn)) return false;
  return h[syn.size()] == ' ' || h[syn.size()] == '(';
}

std::pair<std::string, std::string> split_expiry_series(const Cell& v) {
  if (v.is_none() || (v.is_text() && v.text().empty())) return {"", ""};
  if (auto* d = std::get_if<CellDate>(&v.value())) return {_dmy(d->day, d->month, d->year), ""};
  if (auto* d = std::get_if<CellDateTime>(&v.value())) return {_dmy(d->day, d->month, d->year), ""};
  std::string text = strip(text_form(v));
  // Without a usable date the whole text is taken as the series, cut to 40.
  auto no_date = [&] { return std::make_pair(std::string(), u8_prefix(_strip_chars(text, " ,;"), 40)); };

  static const Regex DMY(R"((\d{1,2})[./-](\d{1,2})[./-](\d{4}|\d{2})\b)");
  static const Regex MY(R"(\b(\d{1,2})[./-](\d{4})\b)");
  Regex::Match m;
  std::string expiry;
  // The full date must be tried first, or MY would take "05.2026" out of "12.05.2026". DMY needs
  // no word boundary in front, so "A12.05.2026" gives the date and the series "A".
  if (DMY.search(text, m)) {
    int day = _int_of(m.str(text, 1)), month = _int_of(m.str(text, 2)), year = _int_of(m.str(text, 3));
    if (year >= 0 && year < 100) year += 2000;
    // The month is checked before _month_days uses it as an index. An impossible date such as
    // 31.02.2026 ends the search, and MY is not tried.
    if (day < 1 || month < 1 || month > 12 || year < 1 || year > 9999 || day > _month_days(year, month))
      return no_date();
    expiry = _dmy(day, month, year);
  } else if (MY.search(text, m)) {
    int month = _int_of(m.str(text, 1)), year = _int_of(m.str(text, 2));
    if (month < 1 || month > 12 || year <= 0 || year > 9999) return no_date();
    // A month without a day runs to its last day: "02.2028" gives 29.02.2028.
    expiry = _dmy(_month_days(year, month), month, year);
  } else {
    return no_date();
  }
  // The blank keeps the text before and after the date apart. "12.05.26, LOT 7" leaves ", LOT 7",
  // which becomes "LOT 7" beside the expiry 12.05.2026.
  std::string rest = text.substr(0, m.start()) + " " + text.substr(m.end());
  rest = replace_all(replace_all(rest, ",", " "), ";", " ");
  return {expiry, u8_prefix(strip(_squeeze_space(rest)), 40)};
}

}  // namespace zp
