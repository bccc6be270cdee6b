// The gift card: shop name, a black band with the white title, the amount in
// large bold figures, and the card's code as a barcode with the code under it.
#include "core/text.h"
#include "print/labels_layout.h"

namespace zp {

namespace {

// Largest first, since the first entry that fits is taken; font "2" remains when none does.
const std::pair<const char*, int64_t> AMOUNT_CANDIDATES[] = {{"5", 2}, {"5", 1}, {"4", 1}, {"3", 1}};

}  // namespace

// Stacks shop line, band, amount and barcode along y. Widths are measured by the pitch pw(), not
// by the cell width cw().
LayoutResult gift_layout(const Rec& it, int64_t W, int64_t H, const LabelStyle& style) {
  const int64_t m = W >= 400 ? 12 : 8;
  const bool big = W >= 400 && H >= 280;
  std::vector<LabelElement> el;
  int64_t y = 6 + mm_dots(style.top_mm);

  const std::string sf = big ? "2" : "1";
  if (auto shop = pitch_shop_line(it, W, m, sf, y)) {
    el.push_back(*shop);
    y += ch(sf) + 6;
  }

  const std::string tf = big ? "4" : W >= 300 ? "3" : "2";
  const int64_t bh = ch(tf) + 10;
  el.push_back(LabelElement::Box(m, y, W - 2 * m, bh));
  const std::string title = "HEDIYYE KARTI";
  // The title has 13 characters: at W 400 in font "4" it is 312 wide and starts at 44.
  const int64_t tx = std::max<int64_t>(m + 4, fdiv(W - clen(title) * pw(tf), 2));
  el.push_back(LabelElement::RText(tx, y + 5, tf, 1, title));
  el.push_back(LabelElement::RText(tx + 1, y + 5, tf, 1, title));
  y += bh + 8;

  // Whole amounts lose their decimals, which leaves room for a larger font: "50.00 AZN" becomes
  // "50 AZN".
  const std::string amt = replace_all(item_ascii(it, "price"), ".00", "");
  const int64_t c = clen(amt);
  std::string af = "2";
  int64_t am = 1;
  for (const auto& [f, mul] : AMOUNT_CANDIDATES) {
    // The amount may take 22% of the height. At H 240 that is 52.8 dots, so font "5" doubled, 96
    // high, is passed over and the single one, 48 high, is tried.
    if (c * pw(f) * mul <= W - 2 * m && static_cast<double>(ch(f) * mul) <= 0.22 * H) {
      af = f, am = mul;
      break;
    }
  }
  const int64_t ax = std::max<int64_t>(m, fdiv(W - c * pw(af) * am, 2));
  el.push_back(LabelElement::Text(ax, y, af, am, amt));
  el.push_back(LabelElement::Text(ax + 1, y, af, am, amt));
  y += ch(af) * am + 8;

  const std::string code = item_code(it, "barcode");
  if (code.empty()) return {std::move(el), false};
  const int64_t b = _bar_modules(code);
  const int64_t mod = 3 * b <= W - 2 * m ? 3 : 2 * b <= W - 2 * m ? 2 : 1;
  const int64_t bars_w = b * mod;
  const int64_t cc = clen(code);
  const std::string cf = cc * pw("2") <= W - 8 ? "2" : "1";
  bool over = false;
  int64_t bh_ = std::min<int64_t>(90, H - y - ch(cf) - 6);
  // Below 24 dots the bars keep that height and the card is reported as overfull.
  if (bh_ < 24) over = true, bh_ = 24;
  y += std::max<int64_t>(0, fdiv(H - y - bh_ - ch(cf) - 3, 2) - 3);
  el.push_back(LabelElement::Barcode(std::max<int64_t>(4, fdiv(W - bars_w, 2)), y, bh_, mod, code, false));
  // The code is centred on the card, not on the bars.
  el.push_back(LabelElement::Text(std::max<int64_t>(2, fdiv(W - cc * pw(cf), 2)), y + bh_ + 3, cf, 1, code));
  return {std::move(el), over};
}

}  // namespace zp
