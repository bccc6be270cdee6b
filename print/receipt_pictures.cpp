/*
 * Draws parts of a receipt as black and white pictures of a given dot width: runs of text lines,
 * the shop logo and the bonus card block. For text, _base_size finds the font size from the column
 * count, and line_height turns it into a height per line, both when measuring and when drawing.
 * The logo is scaled to the paper width, and the bonus block is laid out around its QR code. The
 * functions keep no state between calls.
 */
#include "print/receipt_pictures.h"

#include <algorithm>
#include <cmath>

#include "core/numtext.h"
#include "core/text.h"
#include "graphics/picture_io.h"
#include "online/addresses.h"
#include "print/fonts.h"

namespace zp {

namespace {

bool has(const std::string& style, char c) { return style.find(c) != std::string::npos; }

// The fraction is cut before doubling, so size 22 gives 29 and with H 58, not 59.
int line_height(const std::string& style, int size) {
  const int h = static_cast<int>(1.35 * size);
  return has(style, 'H') ? 2 * h : h;
}

}  // namespace

// Up to 34 columns counts as narrow paper: 32 columns give 384 dots and 48 give 576.
int receipt_dots(int cols) { return cols <= 34 ? 384 : 576; }

int _base_size(int cols, int width_dots) {
  // At least 8 columns are assumed, which rules out a division by zero. 48 columns on 576 dots
  // leave 12 dots each, and the largest size whose "M" is no wider than that wins, between 10 and
  // 60. Size 10 is returned even if it is too wide.
  const double col_w = double(width_dots) / std::max(8, cols);
  int size = 10;
  while (size < 60) {
    if (_mono_font(size + 1).advance("M") > col_w) break;
    ++size;
  }
  return size;
}

// Must add up the same heights as text_lines_image, or space reserved from this number will not
// match the picture. An empty list gives 0 here but a picture one dot high there.
long text_lines_height(const std::vector<ReceiptLine>& items, int cols, int width_dots) {
  const int size = _base_size(cols, width_dots);
  long h = 0;
  for (const ReceiptLine& l : items) h += line_height(l.style, size);
  return h;
}

pic::Picture text_lines_image(const std::vector<ReceiptLine>& items, int cols, int width_dots) {
  using namespace pic;
  const int W = width_dots;
  const int size = _base_size(cols, W);
  long total = 0;
  for (const ReceiptLine& item : items) total += line_height(item.style, size);
  // One page for the whole run; each line is drawn on one reused band, which
  // keeps its glyphs inside the line, and copied in. No picture per line.
  Picture page(W, static_cast<int>(std::max(1L, total)), Mode::Grey, WHITE);
  Picture band;
  int top = 0;
  for (const ReceiptLine& item : items) {
    const std::string& st = item.style;
    std::string text = item.text;
    const bool H = has(st, 'H'), Wd = has(st, 'W'), I = has(st, 'I');
    // H and W together use a real font of twice the size; either one alone is drawn at normal size
    // and stretched further down. S comes first and overrides both.
    const int fsize = has(st, 'S') ? static_cast<int>(0.8 * size) : (H && Wd) ? 2 * size : size;
    const Font font = _mono_font(fsize, has(st, 'B') || I);
    const int lh = line_height(st, size);
    if (band.height != lh) band = Picture(W, lh, Mode::Grey, WHITE);
    else std::fill(band.data.begin(), band.data.end(), uint8_t{255});
    if (I) {
      fill_rect(band, 0, 0, W, lh, BLACK);
      text = strip(text);
    }
    double tw = font.advance(text);
    const int fx = Wd && !H ? 2 : 1, fy = H && !Wd ? 2 : 1;
    // Text too wide for the paper is counted as exactly filling it, so x does not go negative and
    // the start of the line stays visible. With W the limit is W / 2 dots before stretching.
    if (tw * fx > W) tw = double(W) / fx;
    double x = 0;
    if (has(st, 'C') || I) x = (W - tw * fx) / 2;
    else if (has(st, 'R')) x = W - tw * fx;
    if (fx == 1 && fy == 1) {
      const int y = static_cast<int>(std::floor((lh - font.size()) / 2.0)) - 1;
      font.draw(band, x, y, text, I ? WHITE : BLACK);
    } else {
      // Drawn at normal size with 4 spare columns for strokes that reach past the measured width,
      // then enlarged in one direction only.
      Picture patch(static_cast<int>(tw) + 4, static_cast<int>(1.35 * size), Mode::Grey, WHITE);
      font.draw(patch, 0, 1, text, BLACK);
      patch = resize(patch, patch.width * fx, patch.height * fy, Filter::Bicubic);
      paste(band, patch, static_cast<int>(x), 0);
    }
    paste(page, band, 0, top);
    top += lh;
  }
  // The cut at 140 in place: a second page-sized copy is not needed.
  for (uint8_t& v : page.data) v = v >= 140 ? 255 : 0;
  // Changing the mode is enough, as the loop has left nothing but 0 and 255 in the data.
  page.mode = Mode::Bit;
  return page;
}

pic::Picture logo_image(std::string_view file, int width_dots) {
  using namespace pic;
  const Picture grey = convert(decode_image(file), Mode::Grey);
  if (grey.width == 0 || grey.height == 0) throw PictureError("empty logo");
  const int tw = std::clamp(width_dots, 8, 576);
  const double th = std::nearbyint(double(grey.height) * tw / grey.width);  // halves to even
  // The cap is applied while the height is still a double, so an extremely tall picture cannot
  // overflow the cast; a very flat one keeps one row. A 300 x 100 logo at 576 dots becomes 192
  // high.
  const int h = std::max(1, static_cast<int>(std::min(th, 1e6)));
  return threshold(resize(grey, tw, h, Filter::Lanczos), 180);
}

// Shortens the link base to something a customer can read and type: the scheme goes, and so does
// everything from the last "/#q=" on. A part that is not found is simply left uncut.
std::string bonus_page_text() {
  std::string base = ZP_BONUS_QR_BASE;
  const size_t scheme = base.find("://");
  if (scheme != std::string::npos) base.erase(0, scheme + 3);
  const size_t frag = base.rfind("/#q=");
  if (frag != std::string::npos) base.erase(frag);
  return base;
}

// Returns nothing when no QR matrix can be made from the url, leaving it to the caller to do
// without the block. With `given` the url is not used at all, and a matrix without rows throws.
std::optional<pic::Picture> bonus_block_image(int width_dots, const std::string& name, double earned, double balance,
                                              const std::string& code, const std::string& url,
                                              const pic::QrMatrix* given) {
  using namespace pic;
  const int W = width_dots;
  const double k = W / 576.0;
  // Sizes are written for paper 576 dots wide and scaled down with the fraction cut: on 384 dots,
  // 38 becomes 25.
  auto sc = [k](int c) { return static_cast<int>(c * k); };
  QrMatrix made;
  if (given) {
    made = *given;
  } else {
    auto m = qr_matrix(url);
    if (!m) return std::nullopt;
    made = std::move(*m);
  }
  const int n = static_cast<int>(made.size());
  if (n == 0) throw PictureError("QR matrix without rows");
  // Modules are whole dots, so the code is usually a little under its 200 dots: 33 modules at full
  // width get 6 dots each, 198 in all. At least 2 dots are kept, which can make a dense code
  // larger than planned.
  const int mod = std::max(2, sc(200) / n), qs = mod * n;
  const int head_h = sc(38), pad = sc(12), bw = std::max(2, sc(3));
  const int H = head_h + qs + 2 * pad + bw;
  Picture p(W, H, Mode::Bit, WHITE);

  fill_rect(p, 0, 0, W - 1, head_h, BLACK);
  const Font fh = _tag_font(sc(24), true);
  // A face without the bullet would draw its stand-in box.
  const std::string title = fh.has_glyph(U'•') ? "•  BONUS KARTINIZ  •" : "*  BONUS KARTINIZ  *";
  const double tw = fh.advance(title);
  fh.draw(p, (W - tw) / 2, (head_h - sc(26)) / 2.0, title, WHITE);

  outline_rect(p, 0, head_h, W - 1, H - 1, bw, BLACK);
  const int x0 = pad + bw, y0 = head_h + pad;
  // Each square ends one dot before the next begins, so black modules do not spread into white
  // neighbours.
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < static_cast<int>(made[static_cast<size_t>(r)].size()); ++c)
      if (made[static_cast<size_t>(r)][static_cast<size_t>(c)])
        fill_rect(p, x0 + c * mod, y0 + r * mod, x0 + (c + 1) * mod - 1, y0 + (r + 1) * mod - 1, BLACK);

  const int tx = x0 + qs + sc(18);
  // The text column gets what the code leaves: with a 198 dot code at full width, tx is 231 and
  // room is 333.
  const double room = W - tx - pad;
  // The longest start of the text that fits the column; nothing marks the cut.
  auto fit = [room](const std::string& text, const Font& f) {
    const std::u32string u = u8_decode(text);
    double acc = 0;
    size_t keep = 0;
    for (; keep < u.size(); ++keep) {
      // Widths are added per character and the cut falls between characters, so a UTF-8 sequence
      // is never split.
      acc += f.advance(u8_encode(u[keep]));
      if (acc > room) break;
    }
    return u8_encode(std::u32string_view(u).substr(0, keep));
  };
  // The frame's height comes from the QR code alone, so the text has to fit beside it. At full
  // width the steps add up to 152 and the last line has size 22, within a code of 198 dots. Larger
  // steps would push text through the frame.
  int y = y0;
  auto line = [&](const std::string& text, const Font& f, int step) {
    f.draw(p, tx, y, fit(text, f), BLACK);
    y += step;
  };
  const Font f_s = _tag_font(sc(22)), f_b = _tag_font(sc(22), true);
  line(name, f_s, sc(28));
  // Left out when nothing was earned, and the lines below move up because y advances only when a
  // line is drawn.
  if (earned != 0) line("bu alışdan +" + fixed2(earned), f_b, sc(30));
  line(fixed2(balance) + " AZN", _tag_font(sc(46), true), sc(56));
  line("Kod: " + code, _tag_font(sc(30), true), sc(38));
  line(bonus_page_text(), f_s, 0);
  return p;
}

}  // namespace zp
