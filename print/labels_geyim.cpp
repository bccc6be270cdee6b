// The clothing label: shop line and rule, the price box on the right, the
// title and attribute rows on the left, the barcode at the bottom.
#include <tuple>

#include "core/pyvalue.h"
#include "core/text.h"
#include "print/labels_layout.h"
#include "print/text_encoding.h"

namespace zp {

namespace {

// A negative n gives an empty string; cast directly to size_t it would become a huge length.
std::string cut(std::string_view s, int64_t n) { return u8_prefix(s, n < 0 ? 0 : static_cast<size_t>(n)); }

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::u32string u = u8_decode(s);
  for (auto [at, len] : word_spans(u)) out.push_back(u8_encode(std::u32string_view(u).substr(at, len)));
  return out;
}

// Ordered by falling height, 96, 64, 48, 32, 24 and 20 dots, so the first entry that fits is the
// largest.
const std::pair<const char*, int64_t> PRICE_CANDIDATES[] = {{"5", 2}, {"4", 2}, {"5", 1},
                                                            {"4", 1}, {"3", 1}, {"2", 1}};

}  // namespace

// Works in two columns under the shop line: yb tracks the bottom of the price column on the right,
// ly the bottom of the title and rows on the left. The barcode starts below the lower of the two,
// so both must be final before it is placed.
LayoutResult geyim_layout(const Rec& it_in, int64_t W, int64_t H, const LabelStyle& style) {
  const int64_t m = W >= 400 ? 12 : 8;
  const bool big = W >= 400 && H >= 280;
  std::vector<LabelElement> el;
  int64_t y = 6 + mm_dots(style.top_mm);

  // Shop name centred by its pitch, a rule under it.
  const std::string sf = big ? "2" : "1";
  // Without a shop name y stays put and the rule is left out as well.
  if (auto shop = pitch_shop_line(it_in, W, m, sf, y)) {
    el.push_back(*shop);
    y += ch(sf) + 4;
    el.push_back(LabelElement::Line(m, y, W - 2 * m));
    y += 6;
  }

  // Price box: the number without its currency word, as large as fits.
  const std::string num =
      strip(replace_all(replace_all(item_ascii(it_in, "price"), " AZN", ""), "AZN", ""));
  const int64_t n = clen(num);
  // The price column takes 40% of the width: W 320 gives bw 128 and, with m 8, bx 184.
  const int64_t bw = times_trunc(static_cast<double>(W), 0.4);
  const int64_t bx = W - m - bw;
  std::string pf = "5";
  int64_t pm = 1;
  for (const auto& [f, mul] : PRICE_CANDIDATES) {
    // With bw 128 the number may be 116 wide. "12.50" needs 120 in font "4" and 80 in font "3", so
    // "3" is taken as long as 24 dots are within 30% of H.
    if (n * cw(f) * mul <= bw - 12 && static_cast<double>(ch(f) * mul) <= H * 0.3) {
      pf = f, pm = mul;
      break;
    }
  }
  if (style.price_scale < 100) {
    // The scale applies to the height already chosen, and the half dot absorbs rounding. A price
    // 96 high at 50% gives a target of 48.5.
    const double target = static_cast<double>(ch(pf) * pm * style.price_scale) / 100 + 0.5;
    std::tuple<int64_t, int64_t, std::string, int64_t> best;
    bool any = false;
    for (const auto& [f, cell] : _TF) {
      for (int64_t k = 1; k <= 3; ++k) {
        std::tuple<int64_t, int64_t, std::string, int64_t> c{cell.second * k, cell.first * k, f, k};
        // Tuples compare by height, then width, then font name. For a target of 48.5 font "5" once
        // and font "3" twice are both 48 high and 32 wide per character, so "5" wins if it fits.
        // When nothing qualifies, the earlier choice stays.
        if (static_cast<double>(cell.second * k) <= target && n * cell.first * k <= bw - 12 && (!any || c > best))
          best = c, any = true;
      }
    }
    if (any) pf = std::get<2>(best), pm = std::get<3>(best);
  }
  const bool white = style.price_bg == "white";
  const auto tk = [&](int64_t x, int64_t yy, const std::string& f, int64_t mul, const std::string& t) {
    return white ? LabelElement::Text(x, yy, f, mul, t) : LabelElement::RText(x, yy, f, mul, t);
  };
  const std::string uf = big ? "3" : "2";
  int64_t bh = ch(pf) * pm + ch(uf) + 16;
  if (!white) el.push_back(LabelElement::Box(bx, y, bw, bh));
  const int64_t px = bx + fdiv(bw - n * cw(pf) * pm, 2);
  el.push_back(tk(px, y + 6, pf, pm, num));
  // The same text one dot to the right thickens the strokes; the title below is made bold the same
  // way.
  el.push_back(tk(px + 1, y + 6, pf, pm, num));
  if (style.azn)
    el.push_back(tk(bx + fdiv(bw - 3 * cw(uf), 2), y + 8 + ch(pf) * pm, uf, 1, "AZN"));
  else if (white)
    bh = ch(pf) * pm + 12;
  int64_t yb = y + bh;

  const std::string old = item_ascii(it_in, "old");
  if (!old.empty()) {
    const std::string of = big ? "2" : "1";
    const int64_t ow = clen(old) * cw(of);
    const int64_t ox = bx + fdiv(bw - ow, 2);
    el.push_back(LabelElement::Text(ox, yb + 4, of, 1, old));
    el.push_back(LabelElement::Strike(ox - 2, yb + 4 + fdiv(ch(of), 2) - 1, ow + 4));
    yb += ch(of) + 6;
  }
  const int64_t lw = bx - m - 8;

  // The alternative title and model replace the item's own when asked for.
  Rec it = it_in;
  // This works on a copy, and the price, old price and shop were already read from it_in. A
  // missing alt_model blanks the model, so the item's own model does not appear beside the
  // alternative title.
  if (!style.cat && truthy(it_in.value("alt_title", Rec()))) {
    it["title"] = it_in["alt_title"];
    Rec am = it_in.value("alt_model", Rec());
    it["model"] = truthy(am) ? am : Rec("");
  }

  // Title in the left column, bold, on one or two lines.
  std::string title = truthy(it.value("title", Rec())) ? item_ascii(it, "title") : item_ascii(it, "name");
  title = upper(title);
  const std::vector<std::string> tfs = big ? std::vector<std::string>{"4", "3", "2"}
                                           : std::vector<std::string>{"3", "2", "1"};
  // Used when no font holds the title on one line. With lw 168, font "2" has a pitch of 14 and so
  // 12 characters a line: "KISI KOYNEYI MAVI" is too wide even in font "1" and becomes "KISI
  // KOYNEYI" and "MAVI".
  std::string tf = big ? "3" : "2";
  for (const auto& f : tfs)
    if (clen(title) * pw(f) <= lw) {
      tf = f;
      break;
    }
  std::vector<std::string> lines{title};
  if (clen(title) * pw(tf) > lw) lines = _wrap(title, std::max<int64_t>(4, fdiv(lw, pw(tf))), 2);
  int64_t ly = y;
  for (const auto& ln : lines) {
    el.push_back(LabelElement::Text(m, ly, tf, 1, ln));
    el.push_back(LabelElement::Text(m + 1, ly, tf, 1, ln));
    ly += ch(tf) + 4;
  }
  ly += 2;

  // Attribute rows, values in one column; a long value takes a second row.
  const std::string rf = big ? "2" : "1";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& [k, key] : {std::pair{"Model", "model"}, {"Olcu", "size"}, {"Reng", "color"}, {"Brend", "brand"}}) {
    Rec v = it.value(key, Rec());
    if (!truthy(v) || strip(py_str(v)).empty()) continue;
    rows.emplace_back(k, ascii_text(py_str(v)));
  }
  int64_t lab_w = 0;
  for (const auto& r : rows) lab_w = std::max<int64_t>(lab_w, clen(r.first));
  // Two more for the colon and a space, so padding to lab_w never cuts a label.
  lab_w += 2;
  const int64_t lh = ch(rf) + 5;
  // Rows starting beside the price column have only lw; from yb down they may use the full width.
  // With W 320, lw 168 and font "1" that is 16 characters, then 30. The minimum leaves at least 3
  // for the value.
  const auto cap_at = [&](int64_t at) {
    const int64_t avail = at < yb ? lw : W - 2 * m;
    return std::max<int64_t>(lab_w + 3, fdiv(avail, pw(rf)));
  };
  for (const auto& [k, v] : rows) {
    if (ly + ch(rf) > H - 40) break;  // the bottom is kept for the barcode
    const int64_t cap = cap_at(ly);
    std::string label = k + ":";
    label.resize(static_cast<size_t>(lab_w), ' ');
    const std::string t = label + v;
    if (clen(t) <= cap) {
      el.push_back(LabelElement::Text(m, ly, rf, 1, t));
      ly += lh;
      continue;
    }
    std::vector<std::string> words = split_words(v);
    size_t next = 0;
    std::string first;
    while (next < words.size()) {
      std::string joined = strip(first + " " + words[next]);
      if (clen(joined) > cap - lab_w) break;
      first = joined, ++next;
    }
    // Not even the first word fits, so the value is cut inside it and the remainder goes to the
    // second row. first is a prefix of v, which makes its byte length a valid place to split.
    if (first.empty()) {
      first = cut(v, cap - lab_w);
      words = {v.substr(first.size())};
      next = 0;
    }
    el.push_back(LabelElement::Text(m, ly, rf, 1, label + first));
    ly += lh;
    std::string rest;
    for (size_t i = next; i < words.size(); ++i) rest += (i > next ? " " : "") + words[i];
    rest = strip(rest);
    if (!rest.empty() && ly + ch(rf) <= H - 40) {
      // The capacity is asked for again because this row may already lie below the price column.
      // What is still too long is dropped.
      el.push_back(LabelElement::Text(m, ly, rf, 1, std::string(static_cast<size_t>(lab_w), ' ') + cut(rest, cap_at(ly) - lab_w)));
      ly += lh;
    }
  }

  // Barcode at the bottom, digits centred under the bars.
  y = std::max(ly, yb) + 6;
  const std::string code = item_code(it, "barcode");
  if (code.empty()) return {std::move(el), false};
  const int64_t b = _bar_modules(code);
  // The widest module of up to 3 dots that fits is used: an EAN-13 of 95 modules needs 285 dots,
  // which fits the 304 of W 320 but not the 224 of W 240, where 2 is taken.
  const int64_t mod = b * 3 <= W - 2 * m ? 3 : b * 2 <= W - 2 * m ? 2 : 1;
  const int64_t bars_w = b * mod;
  const std::string cf = clen(code) * cw("2") <= bars_w + 8 ? "2" : "1";
  bool over = false;
  int64_t bh_ = std::min<int64_t>(90, H - y - ch(cf) - 6);
  if (bh_ < 26) over = true, bh_ = 26;
  // Part of the spare height goes above the bars. With H 240, y 100 and digits in font "2" the
  // bars are 90 high, 27 dots are left over, and y moves by 13 - 2 = 11.
  y += std::max<int64_t>(0, fdiv(H - y - bh_ - ch(cf) - 3, 2) - 2);
  const int64_t x = std::max<int64_t>(4, fdiv(W - bars_w, 2));
  el.push_back(LabelElement::Barcode(x, y, bh_, mod, code, false));
  el.push_back(LabelElement::Text(std::max<int64_t>(2, x + fdiv(bars_w - clen(code) * cw(cf), 2)), y + bh_ + 3, cf, 1,
                                  code));
  return {std::move(el), over};
}

}  // namespace zp
