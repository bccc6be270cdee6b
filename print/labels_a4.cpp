// A4 price-tag sheets. Positions are fractional pixels; int() truncates and
// divisions of whole pixels floor, so tags land where the office printer
// expects them at any resolution.
#include "print/labels_a4.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "print/code128.h"
#include "print/fonts.h"
#include "print/labels_ean.h"
#include "print/labels_jobs.h"
#include "print/labels_layout.h"

namespace zp {

// Columns and rows per sheet: "s4" holds 36 tags, "s3" 24 and "s2" 10.
const std::map<std::string, A4TagSize> A4_TAG_SIZES = {
    {"s4", {"Kiçik", 4, 9}}, {"s3", {"Orta", 3, 8}}, {"s2", {"Böyük", 2, 5}}};

namespace {

using pic::Colour;
using pic::Font;
using pic::Picture;

enum class Anchor { MiddleTop, LeftMiddle, RightBottom };  // "ma", "lm", "rd"

// A text placed by its anchor: the middle of its advance at x with its
// ascender line at y; its left end at x halfway between ascender and
// descender lines; its right end at x with its descender line at y.
void text_at(Picture& p, const Font& f, double x, double y, Anchor a, std::string_view t, Colour c) {
  // Height is ascent plus descent of the face, not of the letters present, so texts in the same
  // font line up whatever they contain.
  if (t.empty()) return;
  const double w = f.advance(t), h = f.ascent() + f.descent();
  switch (a) {
    case Anchor::MiddleTop: f.draw(p, x - w / 2, y, t, c); break;
    case Anchor::LeftMiddle: f.draw(p, x, y - h / 2, t, c); break;
    case Anchor::RightBottom: f.draw(p, x - w, y - h, t, c); break;
  }
}

int trunc_px(double v) { return static_cast<int>(std::trunc(v)); }

// Words at runs of white space, filled greedily into lines of at most `iw` pixels.
std::vector<std::string> wrap(const std::string& text, const Font& f, double iw) {
  const std::u32string u = u8_decode(text);
  std::vector<std::string> lines;
  std::string cur;
  for (auto [at, len] : word_spans(u)) {
    const std::string w = u8_encode(std::u32string_view(u).substr(at, len));
    const std::string t = cur.empty() ? w : cur + " " + w;
    // A single word wider than `iw` is not broken; it gets a line to itself and the caller has to
    // shorten it. Empty text gives no lines.
    if (f.advance(t) <= iw) {
      cur = t;
    } else {
      if (!cur.empty()) lines.push_back(cur);
      cur = w;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

}  // namespace

PriceTagSheets::PriceTagSheets(std::vector<Rec> items, const std::string& size, double dpi)
    : items_(std::move(items)) {
  // Written as a negated range so that NaN, for which every comparison is false, is refused as
  // well.
  if (!(dpi > 0 && dpi <= 2400)) throw ValueError("resolution out of range: " + py_float(dpi));
  for (const Rec& it : items_) {
    if (!it.is_object()) throw ValueError("price tag item is not a map");
    // A missing, null or zero quantity means one tag.
    const int64_t n = truthy(it.value("qty", Rec())) ? label_qty(it) : 1;
    // The sum is tested before the addition, because overflow of a signed integer is undefined.
    if (n > INT64_MAX - total_) throw ValueError("too many price tags");
    copies_.push_back(n);
    total_ += n;
  }
  auto s = A4_TAG_SIZES.find(size);
  if (s != A4_TAG_SIZES.end()) cols_ = s->second.cols, rows_ = s->second.rows;
  const double pad_f = size == "s2" ? 1.3 : 1;
  k_ = size == "s4" ? 0.78 : size == "s2" ? 1.6 : 1.0;
  bar_mm_ = size == "s4" ? 7.5 : size == "s3" ? 9 : 14;
  mod_mm_ = size == "s2" ? 0.33 : 0.26;
  // Pixels per millimetre. At 300 dpi this is about 11.81, so the page is 2480 by 3507 pixels with
  // margins of 94, and an "s3" cell is (2480 - 188) / 3 = 764 wide and (3507 - 188) / 8 = 414
  // high.
  mm_ = dpi / 25.4;
  pw_ = trunc_px(210 * mm_), ph_ = trunc_px(297 * mm_);
  mx_ = trunc_px(8 * mm_);
  cw_ = (pw_ - 2 * mx_) / cols_, ch_ = (ph_ - 2 * mx_) / rows_;  // never negative: the margins are 8 of 210 mm
  pad_ = trunc_px(2.4 * mm_ * pad_f);
  const int64_t per = cols_ * rows_;
  // Rounds up without adding to the total first, which could overflow. With 24 tags a sheet, 24
  // tags need one sheet and 25 need two; no tags still give one blank sheet.
  sheets_ = total_ == 0 ? 1 : (total_ - 1) / per + 1;
}

// Opens each whole size and weight once. draw_tag() holds on to the returned references while
// asking for more fonts, so the container must keep its elements in place when it grows.
const Font& PriceTagSheets::font(double px, bool bold) {
  const double t = std::trunc(px);
  const int whole = t < 6 || std::isnan(t) ? 6 : t > 10000 ? 10000 : static_cast<int>(t);
  auto it = fonts_.find({whole, bold});
  if (it == fonts_.end()) it = fonts_.emplace(std::pair{whole, bold}, _tag_font(px, bold)).first;
  return it->second;
}

// Draws one sheet per call and returns false when none are left. The position in the items and in
// the copies of the current item is kept between calls, so an item's copies may run over onto the
// next sheet.
bool PriceTagSheets::next(Picture& page) {
  if (sheet_ >= sheets_) return false;
  // The caller's last sheet is painted over, so only one is ever held.
  if (page.width == pw_ && page.height == ph_ && page.mode == pic::Mode::Rgb &&
      page.data.size() == static_cast<size_t>(pw_) * ph_ * 3)
    std::fill(page.data.begin(), page.data.end(), uint8_t{255});
  else
    page = Picture(pw_, ph_, pic::Mode::Rgb);
  for (int i = 0; i < cols_ * rows_ && item_ < items_.size(); ++i) {
    // Cells fill row by row: with 3 columns, i = 4 is the second cell of the second row.
    draw_tag(page, items_[item_], mx_ + (i % cols_) * cw_, mx_ + (i / cols_) * ch_);
    if (++copy_ == copies_[item_]) ++item_, copy_ = 0;
  }
  ++sheet_;
  return true;
}

// Lays a tag out from both ends. Shop and name move `y` down from the top, barcode and date stand
// on the bottom edge, and the price is fitted into what remains between them.
void PriceTagSheets::draw_tag(Picture& p, const Rec& it, int x0, int y0) {
  const double mm = mm_, k = k_;
  const int cw = cw_, ch = ch_, pad = pad_;
  const double iw = cw - 2 * pad;
  const int bottom = y0 + ch - pad;
  const double cx = x0 + cw / 2.0;

  // Dashes of 7 pixels every 12 along the cell's four edges.
  const Colour cut(150, 150, 150);
  for (int x = x0; x < x0 + cw; x += 12) {
    pic::fill_rect(p, x, y0, std::min(x + 6, x0 + cw), y0, cut);
    // Cells sit exactly `cw` and `ch` apart, so the far edges fall on the near edges of the
    // neighbouring cells and both draw the same cutting line.
    pic::fill_rect(p, x, y0 + ch, std::min(x + 6, x0 + cw), y0 + ch, cut);
  }
  for (int y = y0; y < y0 + ch; y += 12) {
    pic::fill_rect(p, x0, y, x0, std::min(y + 6, y0 + ch), cut);
    pic::fill_rect(p, x0 + cw, y, x0 + cw, std::min(y + 6, y0 + ch), cut);
  }

  double y = y0 + pad;
  const std::string shop_text = item_text(it, "store");
  if (!shop_text.empty()) {
    const Font& f = font(2.9 * mm * k, false);
    std::u32string s = u8_decode(shop_text);
    while (f.advance(u8_encode(s)) > iw && s.size() > 3) s.pop_back();
    text_at(p, f, cx, y, Anchor::MiddleTop, u8_encode(s), Colour(40, 40, 40));
    y += trunc_px(3.6 * mm * k);
  }

  // The name: two lines at the largest size that holds them, shrinking in 0.3 mm steps.
  const std::string name = item_text(it, "name");
  double fs = 3.7 * mm * k;
  std::vector<std::string> lines;
  // For "s3" the sizes tried are 3.7 mm, 3.4 mm and so on, while above 2.2 mm. If none fits,
  // `lines` keeps the last wrapping, of which two lines are drawn, shortened where needed.
  while (fs > 2.2 * mm * k) {
    lines = wrap(name, font(fs, true), iw);
    bool fits = lines.size() <= 2;
    // The line count alone is not enough, because wrap() leaves an overlong word whole.
    for (const auto& l : lines) fits = fits && font(fs, true).advance(l) <= iw;
    if (fits) break;
    fs -= 0.3 * mm;
  }
  const Font& nf = font(fs, true);
  for (size_t i = 0; i < lines.size() && i < 2; ++i) {
    // Each round drops two characters and adds the ellipsis, so the text gets one shorter and the
    // previous ellipsis goes too: "abcd", "ab…", "a…".
    std::u32string l = u8_decode(lines[i]);
    while (nf.advance(u8_encode(l)) > iw && l.size() > 2) l = l.substr(0, l.size() - 2) + U"…";
    text_at(p, nf, cx, y, Anchor::MiddleTop, u8_encode(l), pic::BLACK);
    y += trunc_px(fs * 1.15);
  }

  const std::string bc = strip(item_text(it, "barcode"));
  const int bar_h = bc.empty() ? 0 : trunc_px(bar_mm_ * mm);
  const int date_h = trunc_px(2.8 * mm * k);

  // Price band: old price struck through, price, currency and unit, centred together.
  const std::string price = replace_all(item_text(it, "price"), " AZN", "");
  // The currency is removed from both prices because it is drawn separately, in a smaller font.
  const std::string old = replace_all(item_text(it, "old"), " AZN", "");
  std::string unit = item_text(it, "unit");
  if (unit.empty() && truthy(it.value("weighed", Rec()))) unit = "kq";
  const Font* fp = &font(11 * mm * k, true);
  const Font& fc = font(4 * mm * k, true);
  const Font& fo = font(4 * mm * k, false);
  // Only a Segoe face is sure to hold the manat sign.
  const std::string sign = lower(fc.path()).find("segoe") != std::string::npos ? "₼" : "AZN";
  const std::string cur_s = unit.empty() ? sign : sign + "/" + unit;
  double wp = fp->advance(price);
  const double wc = fc.advance(cur_s);
  // The old price brings its own 2 mm gap, so without one it takes no room at all.
  const double wo = old.empty() ? 0 : fo.advance(old) + 2 * mm;
  const double py_top = y + 0.5 * mm;
  // With a barcode the band ends 1 mm above the bars, and the date stands beside them; without one
  // it ends above the date line.
  const double py_bot = bc.empty() ? bottom - date_h : bottom - (bar_h + 1 * mm);
  const double room = std::max(10.0, py_bot - py_top);
  // The price shrinks by 8% a round until the group fits the width and 78% of the font size fits
  // the height, or the size is down to 10. The width must be measured again each time, since the
  // centring below uses it.
  while ((wp + wc + wo + 2 * mm > iw || fp->size() * 0.78 > room) && fp->size() > 10) {
    fp = &font(fp->size() * 0.92, true);
    wp = fp->advance(price);
  }
  const double total_w = wo + wp + 1.2 * mm + wc;
  const double pyc = (py_top + py_bot) / 2;
  double px = x0 + (cw - total_w) / 2;
  if (!old.empty()) {
    text_at(p, fo, px, pyc, Anchor::LeftMiddle, old, Colour(80, 80, 80));
    const int lw = std::max(1, trunc_px(0.3 * mm));
    // The strike-through is centred on the price's middle line. Rectangles include their last
    // pixel, hence the - 1 in the bottom edge.
    const int top = static_cast<int>(std::lround(pyc - lw / 2.0));
    pic::fill_rect(p, static_cast<int>(std::lround(px)), top, static_cast<int>(std::lround(px + fo.advance(old))),
                   top + lw - 1, Colour(60, 60, 60));
    px += wo;
  }
  text_at(p, *fp, px, pyc, Anchor::LeftMiddle, price, pic::BLACK);
  // The currency sits lower than the price's middle by 18% of the price size, so it follows when
  // the price shrinks.
  text_at(p, fc, px + wp + 1.2 * mm, pyc + 0.18 * fp->size(), Anchor::LeftMiddle, cur_s, pic::BLACK);

  const Font& fd = font(2.6 * mm * k, false);
  const std::string date = item_text(it, "date");
  if (!bc.empty()) {
    const std::string modules = is_ean13(bc) ? _ean13_bits(bc) : code128_modules(bc);
    // The date shares the strip with the bars, so its width and a 2 mm gap are taken off first.
    const double avail = date.empty() ? iw : iw - (fd.advance(date) + 2 * mm);
    const auto n = static_cast<int>(modules.size());
    // The 14 extra modules are the quiet zones, 7 on each side. Modules are whole pixels so that
    // equal bars print equally wide: an "s3" tag at 300 dpi without a date has 708 pixels for 95 +
    // 14 modules, but 0.26 mm limits a module to 3.07, so 3.
    const int mod = std::max(1, trunc_px(std::min(mod_mm_ * mm, avail / (n + 14))));
    const int bx = x0 + pad + 7 * mod;
    const int by = bottom - bar_h;
    // The bars stop short of the bottom to leave room for the code in plain text beneath them.
    const int hb = bar_h - trunc_px(3 * mm * k);
    for (int i = 0; i < n;) {
      if (modules[static_cast<size_t>(i)] != '1') {
        ++i;
        continue;
      }
      // Neighbouring bar modules are drawn as one rectangle: "11" at i = 4 with 3-pixel modules
      // covers pixels 12 to 17 from `bx`.
      int j = i;
      while (j < n && modules[static_cast<size_t>(j)] == '1') ++j;
      pic::fill_rect(p, bx + i * mod, by, bx + j * mod - 1, by + hb, pic::BLACK);
      i = j;
    }
    text_at(p, font(2.7 * mm * k, false), bx + n * mod / 2.0, by + hb + 1, Anchor::MiddleTop, bc, pic::BLACK);
  }
  if (!date.empty()) text_at(p, fd, x0 + cw - pad, bottom, Anchor::RightBottom, date, Colour(50, 50, 50));
}

std::vector<Picture> render_price_tags_a4(const std::vector<Rec>& items, const std::string& size, double dpi) {
  PriceTagSheets sheets(items, size, dpi);
  std::vector<Picture> out;
  Picture page;
  while (sheets.next(page)) {
    // The sheet is moved out, so `page` is reset to an empty picture before next() inspects its
    // size and data. All sheets stay in memory together.
    out.push_back(std::move(page));
    page = Picture();
  }
  return out;
}

}  // namespace zp
