// TSPL jobs: the job frame, the layout elements as commands, and the price
// and weight tags laid out command by command.
#include <cmath>

#include "core/errors.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "print/labels_jobs.h"
#include "print/labels_layout.h"

namespace zp {

namespace {

using Lines = std::vector<std::string>;
using std::to_string;

// A text between double quotes: a quote in TSPL's escape, and every control
// character a blank, so nothing in it can end the string or send the
// printer a command of its own (ESC sequences act anywhere in a stream).
std::string tspl_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Plain char may be signed; without the cast the bytes of non-ASCII characters would be
    // negative, fall under 0x20 and turn into blanks. As an example of the quote escape, a"b
    // becomes "a\["]b".
    const auto u = static_cast<unsigned char>(c);
    if (c == '"') out += "\\[\"]";
    else if (u < 0x20 || u == 0x7F) out += ' ';
    else out += c;
  }
  return out + '"';
}

// Positions may arrive as fractions: 3.7 gives 3 and -3.7 gives -3. Converting a double that does
// not fit int64_t is undefined in C++, so infinities, NaN and magnitudes from 2^63 up throw
// instead.
int64_t cut_toward_zero(const Rec& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) >= 9223372036854775808.0) throw ValueError("position out of range: " + py_str(v));
  return static_cast<int64_t>(std::trunc(d));
}

std::string barcode_cmd(int64_t x, int64_t y, const std::string& type, int64_t height, int hr, int64_t module,
                        const std::string& code) {
  // The fixed 0 is the rotation, and `module` is passed twice, as the narrow and the wide bar
  // width. `hr` places the readable digits: 0 none, 1 left, 2 centred.
  return "BARCODE " + to_string(x) + "," + to_string(y) + "," + tspl_quoted(type) + "," + to_string(height) + "," +
         to_string(hr) + ",0," + to_string(module) + "," + to_string(module) + "," + tspl_quoted(code);
}

std::string bar(int64_t x, int64_t y, int64_t width) {
  return "BAR " + to_string(x) + "," + to_string(y) + "," + to_string(width) + ",2";
}

// The item values every kind computes before its kind is looked at.
struct ItemValues {
  int64_t qty;
  std::string name, price, code, bar_type;
};

ItemValues item_values(const Rec& it) {
  ItemValues v;
  // The bare at() calls below exist for their exception: an item without a name or price is
  // refused whatever kind is printed.
  v.qty = label_qty(it);
  (void)it.at("name");
  v.name = item_ascii(it, "name");
  (void)it.at("price");
  v.price = item_ascii(it, "price");
  v.code = strip(item_text(it, "barcode"));
  v.bar_type = is_ean13(v.code) ? "EAN13" : "128";
  return v;
}

// The price with its unit taken off: "1.20 AZN", "1.20AZN" and "1.20" alike.
std::string price_number(const std::string& price) {
  return strip(replace_all(replace_all(price, " AZN", ""), "AZN", ""));
}

// The first (W - 16) / cell-width characters; nothing on a label too narrow for one.
std::string cut_to(const std::string& s, int64_t W, const std::string& f) {
  // With W 240 and cells 12 dots wide, 224 / 12 leaves 18 characters. The test for n <= 0 must
  // precede the cast, since a negative count would become a huge size_t and nothing would be cut.
  const int64_t n = fdiv(W - 16, cw(f));
  return n <= 0 ? std::string() : u8_prefix(s, static_cast<size_t>(n));
}

void price_tag(Lines& out, const Rec& it, const LabelDots& d, const ItemValues& v,
               const std::optional<LabelStyle>& style) {
  const int64_t W = d.W, H = d.H;
  std::string shop = item_ascii(it, "store");
  // `y` is the cursor of the tag: a printed row starts at it and then moves it down by the row's
  // height plus a gap. Optional rows that are skipped leave it alone, so later rows move up.
  int64_t y = 6;
  if (!shop.empty()) {
    const std::string sf = shop_font(shop, W, Rec(style ? style->shop : 0));
    // The floor of 4 keeps a short piece of the shop name on a very narrow label, and keeps a
    // negative count out of the cast.
    shop = u8_prefix(shop, static_cast<size_t>(std::max<int64_t>(4, fdiv(W - 16, cw(sf)))));
    out.push_back(_tspl_text(_center(shop, sf, W), y, sf, shop));
    y += ch(sf) + 4;
  }
  const std::string f = _fit_font(v.name, W - 16, d.big ? Lines{"4", "3", "2"} : Lines{"3", "2", "1"});
  const std::string nm = cut_to(v.name, W, f);
  out.push_back(_tspl_text(_center(nm, f, W), y, f, nm));
  y += ch(f) + 6;

  const std::string old = item_ascii(it, "old");
  if (!old.empty()) {
    const std::string ot = old + " AZN";
    const int64_t ox = _center(ot, "2", W);
    out.push_back(_tspl_text(ox, y, "2", ot));
    // Strikes the old price through. Font "2" counts as 12 dots per character, and the bar sticks
    // out 2 dots at both ends: "2.50 AZN" has 8 characters, so the bar is 100 dots long.
    out.push_back(bar(ox - 2, y + 9, clen(ot) * 12 + 4));
    y += 24;
  }

  const std::string num = price_number(v.price);
  const int64_t pm = d.big ? 2 : 1;
  // The blanks added for measuring and the narrower widths here and in the centring reserve room
  // for "AZN", which is printed separately to the right of the number.
  const std::string pf = _fit_font(num + "   ", W - 90, {"4", "3", "2"}, pm);
  const int64_t px = _center(num, pf, W - 70, pm);
  out.push_back(_tspl_text(px, y, pf, num, pm, pm));
  // The unit starts 8 dots after the number: "1.20" in 24-dot cells at double size is 192 dots
  // wide, so it lands at px + 200. The vertical offset sets the small unit near the foot of the
  // large digits.
  out.push_back(_tspl_text(px + clen(num) * cw(pf) * pm + 8, y + ch(pf) * pm - 26, "3", "AZN"));
  y += ch(pf) * pm + 8;

  const std::string date = item_text(it, "date");
  // The barcode takes the height left after a strip for its digits and the bottom row. On a big
  // label with H 240 and y 120 it is 76 dots high; the result does not drop below 30.
  const int64_t bh = std::max<int64_t>(30, H - y - (d.big ? 44 : 36));
  // A PLU counts just for weighed items. Without a barcode it takes the barcode's place in large
  // type; with one it moves to the bottom row in font "1".
  const std::string plu = truthy(it.value("weighed", Rec())) ? strip(item_text(it, "plu")) : "";
  if (!v.code.empty()) {
    out.push_back(barcode_cmd(16, y, v.bar_type, bh, 1, 2, v.code));
  } else if (!plu.empty()) {
    const std::string t = "PLU " + plu;
    const std::string lf = _fit_font(t, W - 16, d.big ? Lines{"5", "4", "3"} : Lines{"4", "3", "2"});
    out.push_back(_tspl_text(_center(t, lf, W), std::min(y, H - ch(lf) - 18), lf, t));
  }
  if (!plu.empty() && !v.code.empty()) out.push_back(_tspl_text(10, H - 16, "1", "PLU " + plu));
  // Right-aligned in the bottom row at 8 dots per character with a margin of 10: a ten-character
  // date starts 90 dots from the right edge.
  if (!date.empty()) out.push_back(_tspl_text(W - clen(date) * 8 - 10, H - 16, "1", date));
}

void weight_tag(Lines& out, const Rec& it, const LabelDots& d, const ItemValues& v) {
  const int64_t W = d.W, H = d.H;
  // Shop name characters that fit at 12 dots each, the cell width of font "2" used below. The
  // check for room <= 0 keeps a negative count out of the cast.
  const int64_t room = fdiv(W, 12);
  const std::string shop = room <= 0 ? std::string() : u8_prefix(item_ascii(it, "store"), static_cast<size_t>(room));
  int64_t y = 6;
  if (!shop.empty() && d.big) {
    out.push_back(_tspl_text(_center(shop, "2", W), y, "2", shop));
    y += 24;
  }
  const std::string f = _fit_font(v.name, W - 16, d.big ? Lines{"4", "3", "2"} : Lines{"3", "2", "1"});
  const std::string nm = cut_to(v.name, W, f);
  out.push_back(_tspl_text(_center(nm, f, W), y, f, nm));
  y += ch(f) + 8;

  const std::string num = price_number(v.price);
  const int64_t pm = d.big ? 2 : 1;
  // Six blanks stand in for the six characters of "AZN/kq" while the font is chosen. Unlike on the
  // price tag, the number is left-aligned at 16.
  const std::string pf = _fit_font(num + "      ", W - 16, {"4", "3", "2"}, pm);
  out.push_back(_tspl_text(16, y, pf, num, pm, pm));
  out.push_back(_tspl_text(16 + clen(num) * cw(pf) * pm + 8, y + ch(pf) * pm - 26, "3", "AZN/kq"));
  y += ch(pf) * pm + 10;

  const std::string t = strip("PLU " + item_text(it, "plu"));
  const std::string lf = _fit_font(t, W - 16, d.big ? Lines{"5", "4", "3"} : Lines{"4", "3", "2"});
  // The upper limit on the position ends the PLU 18 dots above the label's foot, clear of the date
  // row that starts at H - 16.
  out.push_back(_tspl_text(_center(t, lf, W), std::min(y, H - ch(lf) - 18), lf, t));
  const std::string date = item_text(it, "date");
  if (d.big && !date.empty()) out.push_back(_tspl_text(W - clen(date) * 8 - 10, H - 16, "1", date));
}

// A layout's elements as commands; boxes become REVERSE lines after all the
// others, so the texts already drawn inside them turn white.
void layout_label(Lines& out, const LayoutResult& r, const std::optional<LabelStyle>& style) {
  // Pointers suffice, as the elements belong to `r`, which outlives this call.
  std::vector<const LabelElement*> boxes;
  for (const auto& e : r.elements) {
    if (e.kind == "box") {
      boxes.push_back(&e);
    } else if (e.kind == "line" || e.kind == "strike") {
      out.push_back(bar(e.x, e.y, e.width));
    } else if (e.kind == "text" || e.kind == "rtext") {
      out.push_back(_tspl_text(e.x, e.y, e.font, e.text, e.mul, e.mul));
    } else {
      // Reached by kinds not named above, which are drawn as barcodes. The digits follow the
      // style's centring; without a style they are left-aligned.
      const int hr = !e.digits ? 0 : style && style->center ? 2 : 1;
      out.push_back(barcode_cmd(e.x, e.y, is_ean13(e.text) ? "EAN13" : "128", e.height, hr, e.module, e.text));
    }
  }
  for (const auto* b : boxes)
    out.push_back("REVERSE " + to_string(b->x) + "," + to_string(b->y) + "," + to_string(b->width) + "," +
                  to_string(b->height));
}

// The job text as ASCII: each character outside it (not each byte) becomes "?".
std::string ascii_job(const std::string& text) {
  // Line ends are ASCII and pass through unchanged, so control characters inside texts must
  // already have been blanked by tspl_quoted.
  std::string out;
  out.reserve(text.size());
  for (char32_t c : u8_decode(text)) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

// Positions are Rec so that whole and fractional numbers both fit; cut_toward_zero makes dots of
// them and throws when they are out of range.
std::string _tspl_text(const Rec& x, const Rec& y, const std::string& font, std::string_view text, int64_t xm,
                       int64_t ym) {
  return "TEXT " + to_string(cut_toward_zero(x)) + "," + to_string(cut_toward_zero(y)) + "," + tspl_quoted(font) + ",0," +
         to_string(xm) + "," + to_string(ym) + "," + tspl_quoted(text);
}

std::string build_tspl(const std::vector<Rec>& items, const Rec& w, const Rec& h, const Rec& gap, double dpi,
                       const std::string& kind, const std::optional<LabelStyle>& style) {
  const LabelDots d = label_dots(w, h, dpi);
  // These settings are sent once and hold for the labels that follow. Sizes go out in millimetres
  // as given, while the drawing below uses the dots in `d`.
  Lines out = {"SIZE " + py_str(w) + " mm," + py_str(h) + " mm", "GAP " + py_str(gap) + " mm,0", "DIRECTION 1",
               "CODEPAGE 437", "SPEED 4", "DENSITY 8"};
  // The layouts need a full style, so a missing one becomes the defaults. The original optional is
  // still passed on where its absence is told apart.
  const LabelStyle used = style.value_or(LabelStyle{});
  for (const Rec& it : items) {
    // An item that throws here ends the whole call, so no partial job is returned.
    const ItemValues v = item_values(it);
    // CLS empties the printer's image buffer; without it the previous item's label would show
    // through this one.
    out.push_back("CLS");
    if (kind == "price") price_tag(out, it, d, v, style);
    else if (kind == "weight") weight_tag(out, it, d, v);
    else if (kind == "geyim") layout_label(out, geyim_layout(it, d.W, d.H, used), style);
    else if (kind == "gift") layout_label(out, gift_layout(it, d.W, d.H, used), style);
    else layout_label(out, barcode_layout(it, d.W, d.H, used), style);
    out.push_back("PRINT " + to_string(v.qty) + ",1");
  }
  std::string text;
  for (const auto& l : out) text += l + "\r\n";
  return ascii_job(text);
}

}  // namespace zp
