// Arithmetic, elements, font tables and fitting helpers of the label layouts.
#include <cmath>

#include "core/errors.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "print/labels_layout.h"
#include "print/text_encoding.h"

namespace zp {

// Division rounded down, where C++ rounds toward zero: -7 by 2 gives -4, not -3. This matters when
// a text is wider than its space and the difference goes negative. b must not be zero.
int64_t fdiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// nearbyint rounds halves to even in the default rounding mode; 8 x mm is exact.
int64_t mm_dots(double mm) { return static_cast<int64_t>(std::nearbyint(mm * 8.0)); }

// Drops the fraction, unlike mm_dots, which rounds: 30 x 0.4 gives 12 and 31 x 0.4, 12.4, gives 12
// too.
int64_t times_trunc(double v, double f) { return static_cast<int64_t>(std::trunc(v * f)); }

// The order of the comparisons decides the odd cases: a NaN fails v < r and comes out as hi, and
// lo wins if it is above hi.
double limit(double v, double lo, double hi) {
  double r = hi;
  if (v < r) r = v;
  return r > lo ? r : lo;
}

LabelElement LabelElement::Text(int64_t x, int64_t y, std::string font, int64_t mul, std::string text) {
  LabelElement e;
  e.kind = "text", e.x = x, e.y = y, e.font = std::move(font), e.mul = mul, e.text = std::move(text);
  return e;
}
LabelElement LabelElement::RText(int64_t x, int64_t y, std::string font, int64_t mul, std::string text) {
  LabelElement e = Text(x, y, std::move(font), mul, std::move(text));
  e.kind = "rtext";
  return e;
}
LabelElement LabelElement::Strike(int64_t x, int64_t y, int64_t width) {
  LabelElement e;
  e.kind = "strike", e.x = x, e.y = y, e.width = width;
  return e;
}
LabelElement LabelElement::Line(int64_t x, int64_t y, int64_t width) {
  LabelElement e = Strike(x, y, width);
  e.kind = "line";
  return e;
}
LabelElement LabelElement::Box(int64_t x, int64_t y, int64_t width, int64_t height) {
  LabelElement e;
  e.kind = "box", e.x = x, e.y = y, e.width = width, e.height = height;
  return e;
}
// The code is stored in the text field, the one that text elements use for their wording.
LabelElement LabelElement::Barcode(int64_t x, int64_t y, int64_t height, int64_t module, std::string code,
                                   bool digits) {
  LabelElement e;
  e.kind = "barcode", e.x = x, e.y = y, e.height = height, e.module = module, e.text = std::move(code);
  e.digits = digits;
  return e;
}

// The position of a value in the array depends on the kind. Any kind not named above the last line
// is written in the barcode form, so a new kind needs its own branch.
Rec LabelElement::members() const {
  if (kind == "text" || kind == "rtext") return Rec::array({kind, x, y, font, mul, text});
  if (kind == "strike" || kind == "line") return Rec::array({kind, x, y, width});
  if (kind == "box") return Rec::array({kind, x, y, width, height});
  return Rec::array({kind, x, y, height, module, text, digits});
}

// Character cell of each font as width, then height, in dots.
const std::map<std::string, std::pair<int64_t, int64_t>> _TF = {
    {"1", {8, 12}}, {"2", {12, 20}}, {"3", {16, 24}}, {"4", {24, 32}}, {"5", {32, 48}}};
// Character pitch used by pw(), wider than the cell: ten characters of font "2" measure 140 by
// pitch and 120 by cell. A text has to be fitted and centred with the same measure.
const std::map<std::string, int64_t> PW = {{"1", 10}, {"2", 14}, {"3", 18}, {"4", 24}, {"5", 32}};
// Fonts to try for each shop level, largest first. Row 1 must exist and no row may be empty,
// because shop_font falls back on both.
const std::map<int64_t, std::vector<std::string>> _SHOP_FONTS = {
    {1, {"2", "1"}}, {2, {"3", "2", "1"}}, {3, {"4", "3", "2", "1"}}, {4, {"5", "4", "3", "2", "1"}}};

// An unknown font name throws std::out_of_range, here and in ch() and pw().
int64_t cw(const std::string& font) { return _TF.at(font).first; }
int64_t ch(const std::string& font) { return _TF.at(font).second; }
int64_t pw(const std::string& font) { return PW.at(font); }
int64_t clen(std::string_view s) { return static_cast<int64_t>(u8_len(s)); }

namespace {

bool all_digits(const std::u32string& u) {
  for (char32_t c : u)
    if (digit_value(c) < 0) return false;
  // An empty string does not count as digits.
  return !u.empty();
}

}  // namespace

bool is_ean13(std::string_view code) {
  std::u32string u = u8_decode(code);
  return u.size() == 13 && all_digits(u);
}

int64_t _center(std::string_view text, const std::string& font, int64_t width, int64_t mul) {
  // A text too wide for the label starts at 4 and runs past the right edge, so callers must cut or
  // check it. Five characters of font "3" on 320 dots start at 120.
  return std::max<int64_t>(4, fdiv(width - clen(text) * cw(font) * mul, 2));
}

// An empty level and true both mean level 1, a number outside the table takes the row of level 1,
// and a string must parse as a whole number or ValueError is thrown. The font returned may still
// be too wide when none fits.
std::string shop_font(std::string_view shop, int64_t W, const Rec& level) {
  int64_t lv = 1;
  if (truthy(level)) {
    if (level.is_number_integer() || level.is_boolean()) {
      lv = level.is_boolean() ? 1 : level.get<int64_t>();
    } else if (level.is_string()) {
      auto n = parse_int(level.get<std::string>());
      if (!n) throw ValueError("invalid literal for int() with base 10: '" + level.get<std::string>() + "'");
      lv = *n;
    } else {
      throw ValueError("shop level is not a whole number");
    }
  }
  auto row = _SHOP_FONTS.find(lv);
  const auto& fonts = row == _SHOP_FONTS.end() ? _SHOP_FONTS.at(1) : row->second;
  int64_t c = clen(shop);
  for (const auto& f : fonts)
    if (c * cw(f) <= W - 16) return f;
  return fonts.back();
}

std::string _fit_font(std::string_view text, int64_t max_w, const std::vector<std::string>& fonts, int64_t mul) {
  int64_t c = clen(text);
  for (const auto& f : fonts)
    if (c * cw(f) * mul <= max_w) return f;
  return fonts.back();
}

int64_t _bar_modules(std::string_view code) {
  if (is_ean13(code)) return 95;
  std::u32string u = u8_decode(code);
  auto n = static_cast<int64_t>(u.size());
  // Code 128 spends 11 modules a symbol, plus 35 for start, check and stop. Digits go in pairs
  // when their count is even: 12 digits take 6 x 11 + 35 = 101 modules, while 11 digits, counted
  // singly, take 156.
  if (all_digits(u) && n % 2 == 0) return n / 2 * 11 + 35;
  return n * 11 + 35;
}

// Accepts a decimal comma, so "2,5" gives 2.5. Empty or unreadable values give 0, and the rest is
// held between 0 and hi.
double _mm(const Rec& v, double hi) {
  std::string t = truthy(v) ? py_str(v) : "0";
  auto x = parse_float(replace_all(t, ",", "."));
  return x ? limit(*x, 0.0, hi) : 0.0;
}

// Gives start and length of each word in code points, not bytes. Runs of spaces produce no empty
// words.
std::vector<std::pair<size_t, size_t>> word_spans(std::u32string_view u) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < u.size();) {
    if (is_unicode_space(u[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < u.size() && !is_unicode_space(u[j])) ++j;
    out.emplace_back(i, j - i);
    i = j;
  }
  return out;
}

// Fills lines of n characters word by word. "Qara cay 100  q" with n 8 and two lines gives "Qara
// cay" and "100  q". A text that fits, or a single line, skips the word splitting and is only cut
// to n.
std::vector<std::string> _wrap(std::string_view text, int64_t n, int64_t lines) {
  std::u32string u = u8_decode(text);
  auto cut = [&](std::u32string_view s) { return s.substr(0, n < 0 ? 0 : std::min<size_t>(s.size(), n)); };
  if (lines <= 1 || static_cast<int64_t>(u.size()) <= n) return {u8_encode(cut(u))};

  std::vector<std::pair<size_t, std::u32string>> words;
  for (auto [at, len] : word_spans(u)) words.emplace_back(at, u.substr(at, len));
  std::vector<std::string> out;
  std::u32string cur;
  size_t cur_start = 0;  // where the unfinished line's first word starts
  for (const auto& [at, w] : words) {
    if (cur.empty()) {
      // A word longer than n is cut, and on a closed line its tail is lost.
      cur = cut(w), cur_start = at;
    } else if (static_cast<int64_t>(cur.size() + 1 + w.size()) <= n) {
      cur += U' ';
      cur += w;
    } else {
      out.push_back(u8_encode(cur));
      cur = cut(w), cur_start = at;
      // Once all lines but the last are closed, the remaining text is taken from cur_start below
      // and cut to n, so the excess is dropped.
      if (static_cast<int64_t>(out.size()) >= lines - 1) break;
    }
  }
  // The last line goes on from the first word not on a closed line, with the
  // text's own spacing.
  std::string rest = out.empty() ? u8_encode(cut(u)) : strip(u8_encode(std::u32string_view(u).substr(cur_start)));
  out.push_back(strip(u8_encode(cut(u8_decode(rest)))));
  return out;
}

std::string item_ascii(const Rec& it, const char* key) {
  auto i = it.find(key);
  if (i == it.end() || !truthy(*i)) return "";
  // A number is refused here, so a price has to arrive as text; a zero counts as empty and has
  // already returned "".
  if (!i->is_string()) throw ValueError(std::string("label text '") + key + "' is not a text");
  return ascii_text(i->get_ref<const std::string&>());
}

// Unlike item_ascii this takes numbers through their text form, and only a missing or null value
// is empty, so a numeric 0 gives "0".
std::string item_code(const Rec& it, const char* key) {
  auto i = it.find(key);
  if (i == it.end() || i->is_null()) return "";
  return strip(i->is_string() ? i->get<std::string>() : py_str(*i));
}

// Returns nothing when there is no shop, so that callers advance y only for a line really placed.
// With W 320, m 8 and font "1" the name is cut to 30 characters.
std::optional<LabelElement> pitch_shop_line(const Rec& it, int64_t W, int64_t m, const std::string& sf, int64_t y) {
  std::string shop = upper(item_ascii(it, "store"));
  if (shop.empty()) return std::nullopt;
  const int64_t p = pw(sf);
  shop = u8_prefix(shop, static_cast<size_t>(std::max<int64_t>(4, fdiv(W - 2 * m, p))));
  return LabelElement::Text(std::max<int64_t>(4, fdiv(W - clen(shop) * p, 2)), y, sf, 1, shop);
}

}  // namespace zp
