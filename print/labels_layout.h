// Label layouts: one label item placed on a label of W x H printer dots
// (203 dpi, origin top left, y downward) as a list of drawing steps that the
// printer languages and the previews both consume. Pure functions over
// read-only tables; any thread may call them.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rec.h"
#include "print/labels_style.h"

namespace zp {

// ---- Arithmetic shared by every layout: whole dots in 64 bits.

// Division rounded toward minus infinity, also for negatives (-9 / 2 = -5).
int64_t fdiv(int64_t a, int64_t b);
// Millimetres of a style value as dots: 8 x mm, halves to the even neighbour.
int64_t mm_dots(double mm);
// v x f cut toward zero (W x 0.4, room x 0.6, bar height mm x 8).
int64_t times_trunc(double v, double f);
// min(hi, v), then at least lo; NaN gives hi, as the settings reader always did.
double limit(double v, double lo, double hi);

// ---- Elements.

// One drawing step; members() lists them by position, kind first:
//   text / rtext: x, y, font, mul, text     strike / line: x, y, width
//   box: x, y, width, height                barcode: x, y, height, module, code, digits
struct LabelElement {
  std::string kind;
  int64_t x = 0, y = 0;
  std::string font;  // "1".."5"
  int64_t mul = 1;
  std::string text;  // the code of a barcode
  int64_t width = 0, height = 0, module = 0;
  bool digits = false;

  static LabelElement Text(int64_t x, int64_t y, std::string font, int64_t mul, std::string text);
  static LabelElement RText(int64_t x, int64_t y, std::string font, int64_t mul, std::string text);
  static LabelElement Strike(int64_t x, int64_t y, int64_t width);
  static LabelElement Line(int64_t x, int64_t y, int64_t width);
  static LabelElement Box(int64_t x, int64_t y, int64_t width, int64_t height);
  static LabelElement Barcode(int64_t x, int64_t y, int64_t height, int64_t module, std::string code, bool digits);

  Rec members() const;
  bool operator==(const LabelElement&) const = default;
};

// The elements in drawing order, and whether the content did not fit.
struct LayoutResult {
  std::vector<LabelElement> elements;
  bool over = false;
};

// ---- Built-in printer fonts.

// Font name -> (cell width, cell height) in dots.
extern const std::map<std::string, std::pair<int64_t, int64_t>> _TF;
// The wider character pitch the clothing and gift layouts measure with.
extern const std::map<std::string, int64_t> PW;
// Shop-name size level -> fonts tried, largest first.
extern const std::map<int64_t, std::vector<std::string>> _SHOP_FONTS;

// Cell width, cell height and pitch of a font; an unknown font throws.
int64_t cw(const std::string& font);
int64_t ch(const std::string& font);
int64_t pw(const std::string& font);
// Length of a text in characters (code points).
int64_t clen(std::string_view s);

// ---- Fitting helpers.

// 13 decimal digits; the check digit is not verified.
bool is_ean13(std::string_view code);
// x at which the text starts centred in `width`; never below 4.
int64_t _center(std::string_view text, const std::string& font, int64_t width, int64_t mul = 1);
// Largest font of the level's row that fits W - 16; "1" when none does.
// The level is a whole number or a digit text; anything else throws.
std::string shop_font(std::string_view shop, int64_t W, const Rec& level);
// First of `fonts` whose width fits max_w; the last one when none does.
std::string _fit_font(std::string_view text, int64_t max_w,
                      const std::vector<std::string>& fonts = {"5", "4", "3", "2", "1"}, int64_t mul = 1);
// Width in modules of the symbol the code gets: 95 for EAN-13, else Code 128
// in set C (even digit count) or set B.
int64_t _bar_modules(std::string_view code);
// A millimetre setting: commas as points, limited to 0..hi, 0.0 when unreadable.
double _mm(const Rec& v, double hi);
// Word wrap to at most max(1, lines) lines of at most n characters; no ellipsis.
std::vector<std::string> _wrap(std::string_view text, int64_t n, int64_t lines);

// Where the words of a text (split at runs of white space) start, and their lengths.
std::vector<std::pair<size_t, size_t>> word_spans(std::u32string_view text);

// ---- Item values.

// A text value of the item passed through ascii_text; missing or empty gives
// "", any other kind of value is refused (ValueError).
std::string item_ascii(const Rec& it, const char* key);
// The item's code with white space stripped at both ends; "" when missing.
std::string item_code(const Rec& it, const char* key);
// The clothing and gift labels' shop name: in capitals, cut to the room between
// the margins m and centred by the pitch of font sf; nothing when it is empty.
std::optional<LabelElement> pitch_shop_line(const Rec& it, int64_t W, int64_t m, const std::string& sf, int64_t y);

// ---- Layouts. Each returns the elements and the overflow flag.

// Kind "barcode": shop line, name, price and old price, PLU, barcode with digits.
// The item must have name and price (json out_of_range otherwise).
LayoutResult barcode_layout(const Rec& it, int64_t W, int64_t H, const LabelStyle& style);
// Kind "geyim": clothing label with the price box, title, attribute rows, barcode.
LayoutResult geyim_layout(const Rec& it, int64_t W, int64_t H, const LabelStyle& style = {});
// Kind "gift": gift card with its title band, amount and code.
LayoutResult gift_layout(const Rec& it, int64_t W, int64_t H, const LabelStyle& style = {});

}  // namespace zp
