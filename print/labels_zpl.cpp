// ZPL jobs: one label format per item; layout elements as fields, and the
// price and weight tags as lines the printer centres across the label.
#include "core/pyvalue.h"
#include "core/text.h"
#include "print/labels_jobs.h"
#include "print/labels_layout.h"

namespace zp {

namespace {

using Lines = std::vector<std::string>;
using std::to_string;

// "^FD" data "^FS". Control characters become blanks; data holding a caret
// or a tilde (which would start a command) goes in the hexadecimal field
// form, with ^ ~ and the indicator _ written as _5E _7E _5F.
std::string field(std::string_view data) {
  std::string clean;
  bool hex = false;
  for (char c : data) {
    const auto u = static_cast<unsigned char>(c);
    // Tested as unsigned, so the bytes of UTF-8 letters, all 0x80 or above, pass unchanged. A
    // control byte is replaced, not dropped, so the words on either side of a tab or line break
    // stay apart.
    clean += u < 0x20 || u == 0x7F ? ' ' : c;
    hex = hex || c == '^' || c == '~';
  }
  // Without ^FH an underscore is ordinary text, so this form leaves it alone. In the other form
  // each underscore has to be escaped as well, or it would be read as the start of a code: "A_B^"
  // becomes "^FH^FDA_5FB_5E^FS".
  if (!hex) return "^FD" + clean + "^FS";
  std::string out = "^FH^FD";
  for (char c : clean) {
    if (c == '^') out += "_5E";
    else if (c == '~') out += "_7E";
    else if (c == '_') out += "_5F";
    else out += c;
  }
  return out + "^FS";
}

std::string at(int64_t x, int64_t y) { return "^FO" + to_string(x) + "," + to_string(y); }

// A text centred across the whole label in the scalable font at `size`.
std::string block(int64_t y, int64_t W, int64_t size, std::string_view text) {
  // The field block starts at x 0 and is W dots wide with centre justification, so the printer
  // does the centring and no text width has to be known here.
  return at(0, y) + "^FB" + to_string(W) + ",1,0,C^A0N," + to_string(size) + "," + to_string(size) + field(text);
}

// A code accepted by is_ean13 is sent as EAN-13, any other text as Code 128. `digits` only decides
// whether the readable text is printed with the bars.
std::string barcode(int64_t x, int64_t y, int64_t module, int64_t height, bool digits, const std::string& code) {
  const std::string hr = digits ? "Y" : "N";
  return at(x, y) + "^BY" + to_string(module) +
         (is_ean13(code) ? "^BEN," + to_string(height) + "," + hr + ",N"
                         : "^BCN," + to_string(height) + "," + hr + ",N,N") +
         field(code);
}

// Writes the elements in list order. Any kind not named in the tests ends in the last branch and
// is sent as a barcode.
void layout_label(Lines& out, const LayoutResult& r) {
  for (const auto& e : r.elements) {
    if (e.kind == "box") {
      // The border thickness equals the height, which makes the box solid black instead of a
      // frame.
      out.push_back(at(e.x, e.y) + "^GB" + to_string(e.width) + "," + to_string(e.height) + "," +
                    to_string(e.height) + "^FS");
    } else if (e.kind == "line" || e.kind == "strike") {
      out.push_back(at(e.x, e.y) + "^GB" + to_string(e.width) + ",2,2^FS");
    } else if (e.kind == "text" || e.kind == "rtext") {
      const std::string fh = to_string((ch(e.font) + 2) * e.mul);
      // ^FR reverses the field against what is already drawn, so an "rtext" shows white only where
      // an earlier element, such as a box, is black. The order of the elements matters.
      out.push_back(at(e.x, e.y) + (e.kind == "rtext" ? "^FR" : "") + "^A0N," + fh + "," + fh + field(e.text));
    } else {
      out.push_back(barcode(e.x, e.y, e.module, e.height, e.digits, e.text));
    }
  }
}

// Works down the label with y as the cursor: each row on the way to the code or PLU is placed at y
// and then moves it by its own height plus a gap, so a row left out lets the following ones move
// up.
void tag(Lines& out, const Rec& it, const LabelDots& d, bool weight, const std::string& code) {
  const int64_t W = d.W, H = d.H;
  // The currency is taken off here because the unit is added again below: "12.50 AZN" becomes
  // "12.50" and prints as "12.50 AZN" or "12.50 AZN/kq".
  const std::string num = strip(replace_all(py_str(it.at("price")), "AZN", ""));
  int64_t y = 8;
  const std::string store = item_text(it, "store");
  if (!store.empty() && (d.big || !weight)) {
    out.push_back(block(y, W, 22, store));
    y += 26;
  }
  const int64_t nh = d.big ? 34 : 24;
  out.push_back(block(y, W, nh, u8_prefix(py_str(it.at("name")), 30)));
  y += nh + 6;

  const std::string old = item_text(it, "old");
  if (!old.empty()) {
    const std::string ot = old + " AZN";
    // The strike is sized by an estimate of 12 dots per unit of clen, since the printer does the
    // centring and reports no width. A count of 8 gives 96 dots, which start at x 152 on a label
    // 400 dots wide.
    const int64_t ow = 12 * clen(ot);
    out.push_back(block(y, W, 22, ot));
    out.push_back(at(std::max<int64_t>(0, fdiv(W - ow, 2)), y + 9) + "^GB" + to_string(ow) + ",2,2^FS");
    y += 26;
  }
  const int64_t ph = d.big ? 90 : 44;
  out.push_back(block(y, W, ph, num + " " + (weight ? "AZN/kq" : "AZN")));
  y += ph + 6;

  const int64_t lh = d.big ? 60 : 34;
  const std::string plu = item_text(it, "plu");
  const bool weighed_plu = truthy(it.value("weighed", Rec())) && !plu.empty();
  if (weight) {
    out.push_back(block(y, W, lh, "PLU " + plu));
  } else if (!code.empty()) {
    // The bars take the height left under y, less 50 dots for their digits and the bottom row at H
    // - 22, but never under 30: with H 240 and y 150 they are 40 dots high.
    out.push_back(barcode(16, y, 2, std::max<int64_t>(30, H - y - 50), true, code));
    if (weighed_plu) out.push_back(at(10, H - 22) + "^A0N,18,18" + field("PLU " + plu));
  } else if (weighed_plu) {
    out.push_back(block(y, W, lh, "PLU " + plu));
  }
  const std::string date = item_text(it, "date");
  if (!date.empty()) out.push_back(at(W - 120, H - 22) + "^A0N,18,18" + field(date));
}

}  // namespace

std::string build_zpl(const std::vector<Rec>& items, const Rec& w, const Rec& h, const Rec&, double dpi,
                      const std::string& kind, const std::optional<LabelStyle>& style) {
  const LabelDots d = label_dots(w, h, dpi);
  const LabelStyle used = style.value_or(LabelStyle{});
  Lines out;
  for (const Rec& it : items) {
    // The quantity and the name are looked up before ^XA is added. If either throws, the whole
    // build ends and no partial job is returned.
    const int64_t qty = label_qty(it);
    (void)it.at("name");
    const std::string code = strip(item_text(it, "barcode"));
    // ^CI28 makes the printer read field data as UTF-8, the form in which field() passes letters
    // on.
    out.insert(out.end(), {"^XA", "^CI28", "^PW" + to_string(d.W), "^LL" + to_string(d.H)});
    if (kind == "price" || kind == "weight") tag(out, it, d, kind == "weight", code);
    else if (kind == "geyim") layout_label(out, geyim_layout(it, d.W, d.H, used));
    else if (kind == "gift") layout_label(out, gift_layout(it, d.W, d.H, used));
    else layout_label(out, barcode_layout(it, d.W, d.H, used));
    // Copies are left to the printer through ^PQ, so an item takes one format whatever its
    // quantity.
    out.push_back("^PQ" + to_string(qty));
    out.push_back("^XZ");
  }
  std::string job;
  // Formats are joined by line breaks with none at the end; no items give an empty job.
  for (size_t i = 0; i < out.size(); ++i) job += (i ? "\n" : "") + out[i];
  return job;
}

}  // namespace zp
