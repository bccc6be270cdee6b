// The goods upload reader: file decoding, statements, value lists, rows.
#include "onec/zp_1c_reader.h"

#include <unicode/utf8.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "core/text.h"
#include "import/zp_import_regex.h"
#include "import/zp_import_tables.h"

namespace zp {

namespace fs = std::filesystem;

// White space as the upload's own tools see it (str.isspace): \s plus the
// separators 0x1C-0x1F and U+0085, without U+180E, where PCRE2 differs from
// Python's tables. A capital I also
// stands for the Turkic dotless and dotted I, as it does in Python's
// case-blind matching.
#define ZP_WS "(?:(?!\\x{180e})[\\s\\x{1c}-\\x{1f}\\x{85}])"
// The value list is matched greedily up to the last closing parenthesis, so a name like 'Tea (100
// g)' stays whole. The closing semicolon is optional, which lets a final statement cut off before
// it still match.
const char* const _INS = "^" ZP_WS "*[Iıİ]NSERT" ZP_WS "+[Iıİ]NTO" ZP_WS "+(\\w+)" ZP_WS "+Values" ZP_WS
                         "*\\((.*)\\)" ZP_WS "*;?" ZP_WS "*$";
// Tests just the first word: the table name and values may stand on later lines, so the full
// pattern cannot tell yet whether a statement has begun.
static const char* const _INS_START = "^" ZP_WS "*[Iıİ]NSERT";
#undef ZP_WS

namespace {

// ---- white space and trimming

bool _ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f); }

// s without white space at the start (lead) and/or the end (trail).
std::string_view _trim(std::string_view s, bool lead = true, bool trail = true) {
  // ICU's macros index with int32_t; an upload within UPLOAD_MAX_BYTES fits. Bytes below 0x80 take
  // the short path, the rest are decoded as whole code points so that no character is cut in half.
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t a = 0, b = static_cast<int32_t>(s.size());
  while (lead && a < b) {
    if (p[a] < 0x80) {
      if (!_ascii_space(p[a])) break;
      ++a;
      continue;
    }
    int32_t i = a;
    UChar32 c;
    U8_NEXT(p, i, b, c);
    // A negative c marks an ill-formed sequence: it counts as text and ends the trimming.
    if (c < 0 || !is_unicode_space(static_cast<char32_t>(c))) break;
    a = i;
  }
  // The end stops at a, so text of nothing but white space gives an empty view, not a negative
  // length.
  while (trail && b > a) {
    if (p[b - 1] < 0x80) {
      if (!_ascii_space(p[b - 1])) break;
      --b;
      continue;
    }
    int32_t i = b;
    UChar32 c;
    U8_PREV(p, a, i, c);
    if (c < 0 || !is_unicode_space(static_cast<char32_t>(c))) break;
    b = i;
  }
  return s.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

// Drops U+0020 wherever it stands; tabs and other white space stay, and _code trims those from the
// ends afterwards.
std::string _without_blanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

// An optional sign, digits with at most one point, an optional exponent.
bool _decimal(std::string_view t) {
  // Digits on both sides of the point are counted together: "5." and ".5" pass, while "." and ""
  // fail at the zero count.
  size_t i = 0, n = t.size(), digits = 0;
  auto dig = [&](size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  while (dig(i)) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (dig(i)) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!dig(i)) return false;
    while (dig(i)) ++i;
  }
  // The whole text must be used up, so "12 kg", "0x10" and "inf" are refused.
  return i == n;
}

// The value of text that _decimal accepted; overflow gives infinity and
// underflow zero, as float() does.
double _decimal_value(std::string_view t) {
  // Needs non-empty text, which _decimal guarantees. The sign is taken off by hand because
  // from_chars refuses a leading plus.
  const bool neg = t[0] == '-';
  if (t[0] == '+' || t[0] == '-') t.remove_prefix(1);
  double x = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), x, std::chars_format::general);
  // from_chars leaves x untouched when out of range, so the exponent's sign picks the result:
  // 1e999 gives infinity, 1e-999 gives zero. Reading t[e + 1] stays in bounds, as _decimal demands
  // a digit after the exponent letter.
  if (r.ec == std::errc::result_out_of_range) {
    const size_t e = t.find_first_of("eE");
    x = (e == std::string_view::npos || t[e + 1] != '-') ? INFINITY : 0.0;
  }
  return neg ? -x : x;
}

// ---- decoding

void _put_utf8(std::string& out, char32_t c) {
  // The lead byte tells the length and each following byte carries six bits: U+0259 becomes C9 99.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Strict UTF-16 without its mark; positions in messages count the mark.
std::string _utf16(std::string_view b, bool big) {
  const char* codec = big ? "'utf-16-be'" : "'utf-16-le'";
  // Reads the two bytes at i in the file's byte order; the caller must make sure that i + 1 is
  // inside b.
  auto unit = [&](size_t i) {
    const auto hi = static_cast<unsigned char>(b[big ? i : i + 1]);
    const auto lo = static_cast<unsigned char>(b[big ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  // Does not return. `end` is exclusive and b lacks the two mark bytes, so fail(0, 2, ...) reports
  // position 2-3.
  auto fail = [&](size_t at, size_t end, const char* why) {
    throw OneCError(std::string(codec) + " codec can't decode bytes in position " + std::to_string(at + 2) + "-" +
                    std::to_string(end + 1) + ": " + why);
  };
  std::string out;
  out.reserve(b.size());
  size_t i = 0;
  for (; i + 1 < b.size(); i += 2) {
    char32_t u = unit(i);
    // A low surrogate here has no high one before it, since a valid pair is consumed whole below.
    if (u >= 0xDC00 && u <= 0xDFFF) fail(i, i + 2, "illegal encoding");
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= b.size()) fail(i, b.size(), "unexpected end of data");
      char32_t v = unit(i + 2);
      if (v < 0xDC00 || v > 0xDFFF) fail(i, i + 2, "illegal UTF-16 surrogate");
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
      // extra step of i then passes the second unit.
      u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
      i += 2;
    }
    _put_utf8(out, u);
  }
  // One byte left over means an odd length, which is an error and not dropped.
  if (i < b.size()) fail(i, b.size(), "truncated data");
  return out;
}

// ---- rows

struct Good {
  std::string name, group;
  bool weighted = false;
};
// One goodprop row: `good` looks up the goods and zpgood rows, `cls` the units row. The numbers
// have no default, so a Prop must be built with all its fields.
struct Prop {
  std::string unit, cls, good, barcode;
  double coef, price;
};
// `disc` is the key into the discount rows; the percentage itself is looked up once all statements
// are read.
struct Cag {
  std::string code, name, group, card, disc;
};

// Compares as a number, so "1" and "1,0" are set; empty or unreadable text becomes 0 and is not.
bool _is_flag(std::string_view v) { return _num(v) == 1; }

}  // namespace

std::string _os_error(const std::error_code& err, const std::string& path) {
  return "[Errno " + std::to_string(err.value()) + "] " + err.message() + ": '" + path + "'";
}

std::string _os_error(int err, const std::string& path) { return _os_error({err, std::generic_category()}, path); }

std::string read_text(const std::string& path) {
  // The path is passed as UTF-8 explicitly; a plain narrow string would be read in the system's
  // code page on Windows.
  const fs::path p(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  // A size that cannot be read is no refusal here: the open below then decides and reports the
  // system's reason.
  if (!ec && size > UPLOAD_MAX_BYTES)
    throw OneCError("fayl çox böyükdür (" + std::to_string(size) + " bayt, ən çoxu " +
                    std::to_string(UPLOAD_MAX_BYTES) + "): '" + path + "'");
  // Cleared first so that an old error number is not reported for this file; ENOENT stands in when
  // the open sets none.
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  if (!in) throw OneCError(_os_error(errno ? errno : ENOENT, path));
  std::string raw;
  if (!ec) raw.reserve(static_cast<size_t>(size));
  raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) throw OneCError(_os_error(errno ? errno : EIO, path));

  std::string_view b = raw;
  if (b.size() >= 2 && ((b[0] == '\xFF' && b[1] == '\xFE') || (b[0] == '\xFE' && b[1] == '\xFF')))
    return _utf16(b.substr(2), b[0] == '\xFE');
  // Asked before Windows-1251, which would read the bytes of a multi-byte UTF-8 letter as several
  // wrong ones.
  if (valid_utf8(b)) {
    if (b.substr(0, 3) == "\xEF\xBB\xBF") return std::string(b.substr(3));
    return raw;
  }
  std::string out;
  if (decode_cp1251(b, out)) return out;
  return u8_encode(u8_decode(b));
}

// Commas inside quotes belong to the value. For 'O'Neil',3 the second apostrophe is followed by N
// and kept, the third by a comma and closes, giving O'Neil and 3.
std::vector<std::string> split_values(std::string_view body) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  auto end_value = [&] {
    out.emplace_back(_trim(cur));
    cur.clear();
  };
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (!quoted) {
      if (c == '\'') quoted = true;
      else if (c == ',') end_value();
      else cur.push_back(c);
      continue;
    }
    if (c != '\'') {
      cur.push_back(c);
      continue;
    }
    // 1C never doubles an apostrophe in a name: only one followed by a comma
    // or by nothing (blanks aside) closes the quotes.
    size_t j = i + 1;
    while (j < body.size() && body[j] == ' ') ++j;
    // i is not moved to j: the blanks skipped here are read again outside the quotes and trimmed
    // with the value.
    if (j == body.size() || body[j] == ',') quoted = false;
    else cur.push_back(c);
  }
  // The last value has no comma after it. An empty body therefore gives one empty value, not an
  // empty list.
  end_value();
  return out;
}

// "1 234,50" gives 1234.5; "1,234.50" turns into two points and gives `dflt`. A number too large
// for a double comes back as infinity, so callers that need a finite one must check.
double _num(std::string_view v, double dflt) {
  std::string t;
  t.reserve(v.size());
  for (char c : v) {
    if (c == ',') t.push_back('.');
    else if (c != ' ') t.push_back(c);
  }
  std::string_view s = _trim(t);
  if (s.empty() || !_decimal(s)) return dflt;
  return _decimal_value(s);
}

std::string _code(std::string_view v) {
  const std::string t(_trim(_without_blanks(v)));
  std::string dotted = t;
  for (char& c : dotted)
    if (c == ',') c = '.';
  // The comma is replaced in a copy, so a code that is not a whole number keeps its own spelling:
  // "12,5" stays "12,5".
  if (!_decimal(dotted)) return t;
  const double x = _decimal_value(dotted);
  if (!std::isfinite(x) || std::trunc(x) != x) return t;
  // Also catches negative zero, which would otherwise print as "-0".
  if (x == 0) return "0";
  // Every digit of the double's exact whole value (1e20 is 100000000000000000000).
  char buf[400];
  // The largest double has 309 digits before the point, so the buffer holds any finite value with
  // its sign.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0);
  return std::string(buf, r.ptr);
}

// Rows are first gathered by table and joined at the end, so the order of tables in the upload
// does not matter. For groups, goods, units, discounts and zpgood a repeated code takes the later
// row; goodprop and cag rows each give their own record.
CatalogUpload parse_upload(std::string_view text) {
  static const Regex ins(_INS, Regex::CASELESS);
  static const Regex ins_start(_INS_START, Regex::CASELESS);

  // Statements: an INSERT runs on over the following lines, trimmed and
  // joined by one blank, until it ends with a semicolon.
  std::vector<std::string> statements;
  std::string buf;
  // Whether the statement being joined is an INSERT: only its first line can
  // tell, so it is asked once, not of the whole joined text at every line.
  bool insert = false;
  // An empty buf means that a new statement starts. A blank line becomes an empty statement, which
  // the pattern later passes over.
  auto take_line = [&](std::string_view line) {
    if (buf.empty()) {
      buf.assign(line);
      Regex::Match m;
      insert = ins_start.search(buf, m);
    } else {
      buf.push_back(' ');
      buf.append(_trim(line));
    }
    const std::string_view tail = _trim(buf, false, true);
    if ((!tail.empty() && tail.back() == ';') || !insert) {
      statements.push_back(std::move(buf));
      buf.clear();
    }
  };
  size_t start = 0, blen = 0;
  for (size_t i = 0; i < text.size();) {
    // Only these bytes can begin a line break.
    const auto c = static_cast<unsigned char>(text[i]);
    // 0xC2 begins U+0085 and 0xE2 begins U+2028 and U+2029 in UTF-8. Other characters share these
    // lead bytes, so line_break_at has the final word.
    if (c < 0x0a || (c > 0x1e && c != 0xc2 && c != 0xe2)) {
      ++i;
      continue;
    }
    if (line_break_at(text, i, blen)) {
      take_line(text.substr(start, i - start));
      i += blen;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) take_line(text.substr(start));
  // An INSERT still waiting for its semicolon at the end of the text is tried as it stands.
  if (!buf.empty()) statements.push_back(std::move(buf));

  CatalogUpload up;
  // The hash map keeps no order, so the order of first appearance is held here.
  std::vector<std::string> group_order;
  std::unordered_map<std::string, std::pair<std::string, std::string>> groups;
  std::unordered_map<std::string, Good> goods;
  std::unordered_map<std::string, std::string> units;
  std::vector<Prop> props;
  std::unordered_map<std::string, double> discounts;
  std::vector<Cag> cags;
  std::unordered_map<std::string, bool> no_discount;

  Regex::Match m;
  for (const std::string& st : statements) {
    if (!ins.search(st, m)) continue;
    const std::string table = lower_ascii(m.str(st, 1));
    // Each minimum covers the highest index read without a check below, such as v[8] of goodprop;
    // zero marks a table that is passed over without counting as bad.
    const size_t minimum = table == "goodgroups" ? 2
                           : table == "goods"    ? 3
                           : table == "units"    ? 2
                           : table == "goodprop" ? 9
                           : table == "discount" ? 3
                           : table == "cag"      ? 5
                           : table == "zpgood"   ? 2
                                                 : 0;
    if (minimum == 0) continue;
    const std::vector<std::string> v = split_values(std::string_view(st).substr(m.start(2), m.end(2) - m.start(2)));
    if (v.size() < minimum) {
      ++up.bad;
      continue;
    }
    if (table == "goodgroups") {
      std::string code = _code(v[0]);
      // A repeated group keeps its first place in the order but takes the later name and parent.
      auto [it, fresh] = groups.try_emplace(code);
      if (fresh) group_order.push_back(code);
      it->second = {v[1], v.size() > 2 ? _code(v[2]) : std::string()};
    } else if (table == "goods") {
      // The group is the eighth value and optional; a shorter row leaves the good without one.
      goods[_code(v[0])] = Good{v[1], v.size() >= 8 ? _code(v[7]) : std::string(), _is_flag(v[2])};
    } else if (table == "units") {
      units[_code(v[0])] = v[1];
    } else if (table == "goodprop") {
      double coef = _num(v[2], 1);
      // An unreadable coefficient is already 1 by the default; a written zero is made 1 too.
      if (coef == 0) coef = 1;
      // The barcode is trimmed but not put through _code, which would strip its leading zeros.
      props.push_back(Prop{_code(v[0]), _code(v[1]), _code(v[3]), std::string(_trim(v[4])), coef, _num(v[8], 0.0)});
    } else if (table == "discount") {
      discounts[_code(v[0])] = _num(v[2], 0.0);
    } else if (table == "cag") {
      cags.push_back(Cag{_code(v[0]), v[1], _code(v[2]), std::string(_trim(v[3])), _code(v[4])});
    } else {
      no_discount[_code(v[0])] = _is_flag(v[1]);
    }
  }

  for (const std::string& code : group_order) {
    const auto& g = groups[code];
    up.groups.push_back(Rec{{"code", code}, {"name", g.first}, {"parent", g.second}});
  }
  static const Good NO_GOOD;
  up.products.reserve(props.size());
  // Products follow the goodprop rows: a good sold in two units gives two products, and one
  // without such a row gives none.
  for (const Prop& p : props) {
    auto gi = goods.find(p.good);
    const Good& g = gi == goods.end() ? NO_GOOD : gi->second;
    std::string barcode = p.barcode;
    // 1C fills a missing barcode with "B" and the unit code.
    if (barcode.size() == p.unit.size() + 1 && (barcode[0] == 'B' || barcode[0] == 'b') &&
        std::string_view(barcode).substr(1) == p.unit)
      barcode.clear();
    auto ui = units.find(p.cls);
    auto ni = no_discount.find(p.good);
    Rec r = Rec::object();
    r["unit_code"] = p.unit;
    r["code"] = p.good;
    // A missing goods row or an empty name still yields a product, named after its code: "Mal
    // 457".
    r["name"] = g.name.empty() ? "Mal " + p.good : g.name;
    r["barcode"] = std::move(barcode);
    r["price"] = p.price;
    r["weighted"] = g.weighted;
    r["unit_name"] = ui == units.end() ? std::string() : ui->second;
    r["coef"] = p.coef;
    r["group_code"] = g.group;
    r["no_discount"] = ni != no_discount.end() && ni->second;
    up.products.push_back(std::move(r));
  }
  for (const Cag& c : cags) {
    // A customer whose discount code has no row gets 0.
    auto di = discounts.find(c.disc);
    up.customers.push_back(Rec{{"code", c.code},
                               {"name", c.name},
                               {"card", c.card},
                               {"group_code", c.group},
                               {"discount", di == discounts.end() ? 0.0 : di->second}});
  }
  return up;
}

}  // namespace zp
