// The barcode label: shop line, name, price with the old one struck through,
// PLU of weighed goods, and the barcode with its digits under it.
#include "core/pyvalue.h"
#include "core/text.h"
#include "print/labels_layout.h"

namespace zp {

namespace {

// First of `fonts` that is narrow enough for `t` and no taller than max_h; "2" otherwise.
std::string plu_font(const std::string& t, int64_t W, int64_t max_h, const std::vector<std::string>& fonts) {
  // The fonts are tried in the order given, so callers list them from large to small. With W 320
  // there are 304 dots: "PLU 12345" is 9 characters, 216 dots in font "4", and is taken if max_h
  // is at least 32.
  for (const auto& f : fonts)
    if (clen(t) * cw(f) <= W - 16 && ch(f) <= max_h) return f;
  return "2";
}

}  // namespace

// Places the blocks from top to bottom with y as a cursor: each block is put at y and moves it on
// by its font height, a fixed gap and g. The elements are returned even when they do not fit; the
// second member of the result tells the caller so.
LayoutResult barcode_layout(const Rec& it, int64_t W, int64_t H, const LabelStyle& style) {
  (void)it.at("name");  // name and price are required
  (void)it.at("price");
  std::string name = item_ascii(it, "name");
  std::string price = item_ascii(it, "price");
  if (!style.azn) price = strip(replace_all(replace_all(price, " AZN", ""), "AZN", ""));
  std::string code = item_code(it, "barcode");
  const std::string& nf = style.name_font;
  const std::string& pf = style.price_font;
  const bool cen = style.center;
  const int64_t g = mm_dots(style.line_gap_mm);
  // The top is kept apart from the cursor because the vertical centring at the end needs the
  // height from y0 to bottom.
  const int64_t y0 = 8 + mm_dots(style.top_mm);
  int64_t y = y0;
  std::vector<LabelElement> el;

  std::string shop = style.shop != 0 ? item_ascii(it, "store") : "";
  if (!shop.empty()) {
    std::string sf = shop_font(shop, W, style.shop);
    // shop_font gives its smallest font even when that is too wide, so the name is still cut here:
    // W 320 and font "1" leave 38 characters.
    shop = u8_prefix(shop, static_cast<size_t>(std::max<int64_t>(4, fdiv(W - 16, cw(sf)))));
    el.push_back(LabelElement::Text(_center(shop, sf, W), y, sf, 1, shop));
    y += ch(sf) + 4 + g;
  }

  const int64_t n_chars = std::max<int64_t>(4, fdiv(W - 16, cw(nf)));
  // An empty name still yields one empty line, so the price keeps its place below it.
  for (const auto& ln : _wrap(name, n_chars, style.name_lines)) {
    el.push_back(LabelElement::Text(cen ? _center(ln, nf, W) : 10, y, nf, 1, ln));
    y += ch(nf) + 4 + g;
  }

  std::string old = item_ascii(it, "old");
  const int64_t pw_ = clen(price) * cw(pf);
  // The old price and its gap of 10 dots count in the centring, so the pair is centred as one.
  // With W 320, "12.50" in font "4" is 120 wide and "15.00" takes 60 + 10, so the price starts at
  // 65 and the old one at 195.
  const int64_t ow = old.empty() ? 0 : clen(old) * cw("2") + 10;
  const int64_t px = cen ? std::max<int64_t>(4, fdiv(W - pw_ - ow, 2)) : 10;
  el.push_back(LabelElement::Text(px, y, pf, 1, price));
  if (!old.empty()) {
    const int64_t ox = px + pw_ + 10;
    const int64_t oy = y + fdiv(std::max<int64_t>(0, ch(pf) - ch("2")), 2);
    el.push_back(LabelElement::Text(ox, oy, "2", 1, old));
    el.push_back(LabelElement::Strike(ox - 2, oy + fdiv(ch("2"), 2) - 1, clen(old) * cw("2") + 4));
  }
  y += ch(pf) + 8 + g;

  std::string plu = truthy(it.value("weighed", Rec())) ? item_code(it, "plu") : "";
  const std::string t = "PLU " + plu;
  if (!plu.empty() && !code.empty()) {
    // Beside a barcode the PLU gets a third of the height left, but at least 20 dots, the height
    // of the fallback font "2".
    std::string lf = plu_font(t, W, std::max<int64_t>(20, fdiv(H - y, 3)), {"4", "3", "2"});
    el.push_back(LabelElement::Text(cen ? _center(t, lf, W) : 10, y, lf, 1, t));
    y += ch(lf) + 6 + g;
  }
  bool over = false;
  int64_t bottom = y;
  if (!plu.empty() && code.empty()) {
    std::string lf = plu_font(t, W, H - y - 4, {"5", "4", "3", "2"});
    el.push_back(LabelElement::Text(cen ? _center(t, lf, W) : 10, y, lf, 1, t));
    bottom = y + ch(lf);
  }

  if (!code.empty()) {
    const int64_t mod = style.bar_w;
    const int64_t bars_w = _bar_modules(code) * mod;
    const std::string tf = clen(code) * cw("2") <= bars_w + 8 ? "2" : "1";
    const int64_t txt_h = style.bar_text ? ch(tf) + 4 : 4;
    int64_t bh;
    if (style.bar_h_mm > 0) {
      bh = times_trunc(style.bar_h_mm, 8);
    } else {
      int64_t room = H - y - txt_h;
      if (style.vcenter) room = times_trunc(static_cast<double>(room), 0.6);
      const int64_t cap = W >= 400 && H >= 280 ? 150 : 50;
      // The floor of 30 can exceed the room left; the bottom test below then reports the overflow.
      bh = std::max<int64_t>(30, std::min(cap, room));
    }
    const int64_t bx = cen ? std::max<int64_t>(4, fdiv(W - bars_w, 2)) : 10;
    el.push_back(LabelElement::Barcode(bx, y, bh, mod, code, false));
    if (style.bar_text) {
      const int64_t tw = clen(code) * cw(tf);
      el.push_back(LabelElement::Text(std::max<int64_t>(2, bx + fdiv(bars_w - tw, 2)), y + bh + 3, tf, 1, code));
    }
    bottom = y + bh + txt_h;
    over = bottom > H + 2 || bx + bars_w > W + 2;
  } else {
    over = std::max(y, bottom) > H + 2;
  }

  if (style.vcenter && !over) {
    // The block only ever moves down. With H 240, y0 8 and bottom 188 it is 180 high, its centred
    // top is 30, and every element moves by 22.
    const int64_t shift = std::max<int64_t>(0, fdiv(H - (bottom - y0), 2) - y0);
    for (auto& e : el) e.y += shift;
  }

  if (!over)
    for (const auto& e : el)
      if (e.kind == "text" && e.x + clen(e.text) * cw(e.font) * e.mul > W + 2) over = true;
  return {std::move(el), over};
}

}  // namespace zp
