// TSPL job preview: the commands that shape a label's picture, read in
// their exact form, drawn as the printer would print them.
#include <charconv>
#include <cmath>
#include <optional>

#include "core/errors.h"
#include "core/numtext.h"
#include "core/text.h"
#include "print/labels_ean.h"
#include "print/labels_layout.h"
#include "print/labels_preview.h"

namespace zp {

namespace {

// 203 / 25.4, the same density the layout preview uses, so both routes give a label the same size
// in dots.
constexpr double DOTS_PER_MM = 7.9921259842519685;
// Job numbers beyond any label are held here; the picture clips them anyway.
constexpr int64_t FAR = 1'000'000'000;

// The job's lines as the program's splitlines() gives them, each stripped.
std::vector<std::string> job_lines(std::string_view code) {
  // The separators are compared as code points; 0x85 or 0x2028 cannot be recognised as single
  // bytes of UTF-8.
  const std::u32string u = u8_decode(code);
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < u.size(); ++i) {
    const char32_t c = u[i];
    const bool brk = c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
                     c == 0x85 || c == 0x2028 || c == 0x2029;
    if (!brk) continue;
    out.push_back(strip(u8_encode(std::u32string_view(u).substr(start, i - start))));
    // CR LF is one break; without the skip each such line would be followed by an empty one.
    if (c == U'\r' && i + 1 < u.size() && u[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  // Text that ends in a break adds no empty last line.
  if (start < u.size()) out.push_back(strip(u8_encode(std::u32string_view(u).substr(start))));
  return out;
}

// A reader of one line's exact form: each step either matches or the line is passed over.
class Form {
 public:
  // Keeps a view, so the line must outlive the Form. A failed step may leave the position partly
  // advanced (number() can have taken the sign), so callers give up the line and do not try
  // another form from there.
  explicit Form(std::string_view s) : s_(s) {}

  bool word(std::string_view w) {
    // Near the end of the line substr returns a shorter piece, which cannot equal the word, so no
    // length check is needed.
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  bool blanks() {
    const size_t from = i_;
    while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
    return i_ > from;
  }
  // A number, optionally signed; digits beyond FAR are held at FAR.
  std::optional<int64_t> number(bool sign) {
    bool neg = false;
    if (sign && i_ < s_.size() && s_[i_] == '-') neg = true, ++i_;
    const size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (i_ == from) return std::nullopt;
    int64_t v = FAR;
    // Up to nine digits always fit below FAR. With ten or more the conversion is skipped and v
    // keeps FAR, so a long digit run cannot overflow.
    if (i_ - from < 10) std::from_chars(s_.data() + from, s_.data() + i_, v);
    v = std::min(v, FAR);
    return neg ? -v : v;
  }
  // A name between double quotes: letters, digits and underscores.
  std::optional<std::string> name() {
    if (!word("\"")) return std::nullopt;
    const size_t from = i_;
    // Bytes from 0x80 up count as letters, which lets names in UTF-8 through whole.
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' ||
                              static_cast<unsigned char>(s_[i_]) >= 0x80))
      ++i_;
    if (i_ == from || !word("\"")) return std::nullopt;
    // word() has already stepped past the closing quote, hence the extra 1 taken off the length.
    return std::string(s_.substr(from, i_ - from - 1));
  }
  // Everything from an opening quote here to the quote that ends the line.
  std::optional<std::string> content() {
    // Two characters must remain, or a single quote would serve as both opening and closing one.
    // Quotes in between belong to the text: "a"b" gives a"b.
    if (s_.size() < i_ + 2 || s_[i_] != '"' || s_.back() != '"') return std::nullopt;
    return std::string(s_.substr(i_ + 1, s_.size() - i_ - 2));
  }
  // Signed and unsigned numbers, each followed by a comma but the last.
  bool numbers(std::initializer_list<std::pair<int64_t*, bool>> out) {
    // Values are stored as they are read, so after a failure the first targets may already have
    // changed. Callers skip the line in that case.
    size_t k = 0;
    for (auto [p, sign] : out) {
      auto v = number(sign);
      if (!v) return false;
      *p = *v;
      if (++k < out.size() && !word(",")) return false;
    }
    return true;
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }
  std::string_view s_;
  size_t i_ = 0;
};

// SIZE: the decimal runs followed by "mm", in order.
std::vector<double> size_values(const std::string& line) {
  std::vector<double> out;
  for (size_t i = 0; i < line.size();) {
    if (!(std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '.')) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == '.')) ++j;
    size_t k = j;
    while (k < line.size() && std::isspace(static_cast<unsigned char>(line[k]))) ++k;
    // Both parts of "SIZE 30 mm,20 mm" qualify and give 30 and 20; a number without the unit is
    // passed over.
    if (line.compare(k, 2, "mm") == 0) {
      // The scan accepts several points in a run, so "1.2.3" gets this far and is refused by the
      // parser.
      const std::string run = line.substr(i, j - i);
      auto v = parse_float(run);
      if (!v) throw ValueError("could not convert string to float: '" + run + "'");
      out.push_back(*v);
    }
    i = j;
  }
  return out;
}

}  // namespace

std::vector<pic::Picture> render_tspl(std::string_view code, int64_t scale) {
  const int64_t s = scale;
  // Until a SIZE line is read the label is 0 x 0, so a CLS before it opens a picture of one pixel
  // and its outline is not drawn.
  int64_t W = 0, H = 0;
  std::optional<pic::Picture> open;
  std::vector<pic::Picture> out;
  PreviewFonts fonts;
  for (const std::string& line : job_lines(code)) {
    if (starts_with(line, "SIZE")) {
      const auto v = size_values(line);
      // A SIZE line with fewer than two measures leaves the earlier size in force.
      if (v.size() < 2) continue;
      for (int i = 0; i < 2; ++i)
        if (!(v[i] <= MAX_PREVIEW_MM)) throw LabelError("Etiket ölçüsü çox böyükdür (ən çoxu 300 mm)");
      W = static_cast<int64_t>(std::trunc(v[0] * DOTS_PER_MM));
      H = static_cast<int64_t>(std::trunc(v[1] * DOTS_PER_MM));
      continue;
    }
    if (line == "CLS") {
      // A label still open at this point is replaced and never reaches the result, since only
      // PRINT hands a picture over.
      open = preview_picture(W, H, s);
      continue;
    }
    if (starts_with(line, "PRINT")) {
      // The numbers after PRINT are not read: "PRINT 1,5" gives one picture, and a second PRINT
      // without a new CLS adds none.
      if (open) {
        preview_outline(*open, W * s, H * s);
        out.push_back(std::move(*open));
        // Moving the picture out leaves the optional engaged, so it must be reset, or the next
        // PRINT would push the emptied picture.
        open.reset();
      }
      continue;
    }
    if (!open) continue;
    pic::Picture& p = *open;
    Form f(line);
    int64_t x = 0, y = 0, a = 0, b = 0, c = 0, d = 0, e = 0;
    if (starts_with(line, "TEXT")) {
      std::optional<std::string> font, text;
      // The three numbers after the font name must all be there for the line to match. The second
      // multiplies the pitch and the third the height; the first does not alter the drawing.
      if (!(f.word("TEXT") && f.blanks() && f.numbers({{&x, true}, {&y, true}}) && f.word(",") &&
            (font = f.name()) && f.word(",") && f.numbers({{&a, false}, {&b, false}, {&c, false}}) &&
            f.word(",") && (text = f.content())))
        continue;
      auto cell = _TF.find(*font);
      // An unknown font is drawn with a 12 x 20 cell instead of dropping the text.
      const auto [fw, fh] = cell == _TF.end() ? std::pair<int64_t, int64_t>{12, 20} : cell->second;
      // Glyphs are drawn a little smaller than their cell: height 20 at scale 2 and multiplier 1
      // gives 38 pixels. The limits below keep tiny or huge multipliers within sizes a font can be
      // opened at.
      const double px = std::trunc(static_cast<double>(fh) * s * c * 0.95);
      preview_chars(p, fonts.at(static_cast<int>(std::clamp(px, 6.0, 2000.0))), x * s, y * s, fw * b * s, *text,
                    pic::BLACK);
    } else if (starts_with(line, "BARCODE")) {
      std::optional<std::string> type, text;
      if (!(f.word("BARCODE") && f.blanks() && f.numbers({{&x, true}, {&y, true}}) && f.word(",") &&
            (type = f.name()) && f.word(",") &&
            f.numbers({{&a, false}, {&b, false}, {&c, false}, {&d, false}, {&e, false}}) && f.word(",") &&
            (text = f.content())))
        continue;
      // Of the five numbers the first is the bar height, the second turns the caption on when not
      // zero, and the fourth is the width of one module.
      const int64_t height = a, narrow = d;
      // Real bars need both the EAN13 type and 13 digits. Four repeats give 512 digest bits, so
      // the imitation keeps the printed width up to 536 modules.
      const std::string modules =
          upper(*type) == "EAN13" && is_ean13(*text) ? _ean13_bits(*text) : imitation_modules(*text, 4);
      const auto n = static_cast<int64_t>(modules.size());
      for (int64_t i = 0; i < n; ++i)
        if (modules[static_cast<size_t>(i)] == '1')
          preview_rect(p, (x + i * narrow) * s, y * s, (x + (i + 1) * narrow) * s - 1, (y + height) * s, pic::BLACK);
      if (b != 0)
        preview_centred(p, fonts.at(static_cast<int>(18 * s)), (x + n * narrow / 2.0) * s, (y + height + 2) * s,
                        *text);
    } else if (starts_with(line, "BAR ")) {
      if (!(f.word("BAR") && f.blanks() && f.numbers({{&x, true}, {&y, true}, {&a, false}, {&b, false}}))) continue;
      // Taking one pixel off turns the included far corner into an excluded one: "BAR 10,10,5,2"
      // at scale 2 fills x 20 to 29 and y 20 to 23.
      preview_rect(p, x * s, y * s, (x + a) * s - 1, (y + b) * s - 1, pic::BLACK);
    } else if (starts_with(line, "REVERSE")) {
      if (!(f.word("REVERSE") && f.blanks() && f.numbers({{&x, true}, {&y, true}, {&a, false}, {&b, false}})))
        continue;
      // Only the part inside the picture turns.
      const int64_t x0 = std::max<int64_t>(0, x * s), y0 = std::max<int64_t>(0, y * s);
      const int64_t x1 = std::min<int64_t>(p.width, (x + a) * s), y1 = std::min<int64_t>(p.height, (y + b) * s);
      for (int64_t yy = y0; yy < y1; ++yy) {
        uint8_t* row = p.row(static_cast<int>(yy));
        // Three bytes per RGB pixel, each inverted. This works on what has been drawn so far, so
        // text must come before the REVERSE that turns it white on black.
        for (int64_t k = x0 * 3; k < x1 * 3; ++k) row[k] = static_cast<uint8_t>(255 - row[k]);
      }
    }
  }
  // A label opened but never printed is left out.
  return out;
}

}  // namespace zp
