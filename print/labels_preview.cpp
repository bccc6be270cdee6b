// Label previews from the layouts, the choice between the two routes, and
// the drawing both previews share.
#include "print/labels_preview.h"

#include <openssl/evp.h>

#include <climits>
#include <cmath>

#include "core/errors.h"
#include "core/text.h"
#include "print/fonts.h"
#include "print/labels_ean.h"
#include "print/labels_jobs.h"
#include "print/labels_layout.h"

namespace zp {

namespace {

constexpr double DOTS_PER_MM = 203 / 25.4;
const pic::Colour OUTLINE(180, 180, 180);

// Half the int range leaves the drawing code room to add to a clipped coordinate without
// overflowing.
int clip(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN / 2, INT_MAX / 2)); }

int64_t mm_to_dots(double mm) {
  // Written as a negated comparison so that NaN is refused too. Exactly 300 passes, and a negative
  // size within the limit gives negative dots, which preview_picture later raises to one pixel.
  if (!(std::fabs(mm) <= MAX_PREVIEW_MM)) throw LabelError("Etiket ölçüsü çox böyükdür (ən çoxu 300 mm)");
  return static_cast<int64_t>(std::trunc(mm * DOTS_PER_MM));
}

// The kind travels with the layout because preview_image chooses the character pitch by it.
struct LabelLayout {
  int64_t W, H;
  std::string kind;
  LayoutResult r;
};

// The label's size in dots and its layout (kind `label_kind`).
LabelLayout label_layout(const Rec& it, const Rec& cfg) {
  const int64_t W = mm_to_dots(label_num(cfg, "label_w", 30).get<double>());
  const int64_t H = mm_to_dots(label_num(cfg, "label_h", 20).get<double>());
  // The empty default matches neither special kind, so a missing setting ends in the barcode
  // layout, as an unknown kind does.
  const std::string kind = label_setting(cfg, "label_kind", "");
  const LabelStyle style = style_from_cfg(cfg);
  LayoutResult r = kind == "geyim" ? geyim_layout(it, W, H, style)
                   : kind == "gift" ? gift_layout(it, W, H, style)
                                    : barcode_layout(it, W, H, style);
  return {W, H, kind, std::move(r)};
}

}  // namespace

const pic::Font& PreviewFonts::at(int px) {
  // A map keeps its elements in place when others are added, so a font reference handed out
  // earlier stays valid while further sizes are opened. It ends with the PreviewFonts object.
  auto it = fonts_.find(px);
  if (it == fonts_.end()) it = fonts_.emplace(px, _mono_face(px)).first;
  return it->second;
}

void preview_rect(pic::Picture& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1, pic::Colour c) {
  if (x1 < x0 || y1 < y0) return;
  pic::fill_rect(p, clip(x0), clip(y0), clip(x1), clip(y1), c);
}

void preview_outline(pic::Picture& p, int64_t w, int64_t h) {
  if (w < 1 || h < 1) return;
  pic::outline_rect(p, 0, 0, clip(w - 1), clip(h - 1), 2, OUTLINE);
}

void preview_chars(pic::Picture& p, const pic::Font& f, int64_t x, int64_t y, int64_t pitch, std::string_view text,
                   pic::Colour c) {
  int64_t at = x;
  // Decoding first gives a character of several bytes one pitch step, not one step per byte.
  for (char32_t ch : u8_decode(text)) {
    // Past the right edge nothing more can show (the pitch is never negative).
    if (at > p.width) break;
    f.draw(p, static_cast<double>(at), static_cast<double>(y), u8_encode(ch), c);
    at += pitch;
  }
}

void preview_centred(pic::Picture& p, const pic::Font& f, double x, int64_t y, std::string_view text) {
  f.draw(p, x - f.advance(text) / 2, static_cast<double>(y), text, pic::BLACK);
}

std::string imitation_modules(std::string_view code, int repeats) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(code.data(), code.size(), md, &n, EVP_md5(), nullptr);
  std::string bits;
  // MD5 gives 16 bytes, so each repeat adds 128 bits, highest bit of each byte first. The same
  // code therefore gets the same bars each time.
  for (int r = 0; r < repeats; ++r)
    for (unsigned i = 0; i < n; ++i)
      for (int b = 7; b >= 0; --b) bits += (md[i] >> b) & 1 ? '1' : '0';
  // The fixed start has 11 modules and the stop 13, which is the 24 taken off. A symbol of 68
  // modules takes 44 digest bits and comes out 68 wide; with one repeat the width stops growing at
  // 152.
  const auto take = static_cast<size_t>(std::max<int64_t>(0, _bar_modules(code) - 24));
  return "11010010000" + bits.substr(0, std::min(take, bits.size())) + "1100011101011";
}

pic::Picture preview_picture(int64_t w_dots, int64_t h_dots, int64_t scale) {
  // 300 mm is 2397.6 dots, so the limit is 2398. Checking it before the multiplication keeps the
  // largest side at 2398 x 16 = 38368 pixels, well inside int.
  const auto most = static_cast<int64_t>(MAX_PREVIEW_MM * DOTS_PER_MM) + 1;
  if (w_dots > most || h_dots > most || scale < 1 || scale > 16)
    throw LabelError("Etiket ölçüsü çox böyükdür (ən çoxu 300 mm)");
  return pic::Picture(static_cast<int>(std::max<int64_t>(1, w_dots * scale)),
                      static_cast<int>(std::max<int64_t>(1, h_dots * scale)), pic::Mode::Rgb);
}

std::pair<pic::Picture, bool> preview_image(const Rec& it, const Rec& cfg, int64_t scale) {
  const LabelLayout l = label_layout(it, cfg);
  const int64_t W = l.W, H = l.H;
  const LayoutResult& r = l.r;
  // These two layouts measure text with the wider pitch of PW, so it has to be drawn at that pitch
  // to end where the layout expects.
  const bool real_pitch = l.kind == "geyim" || l.kind == "gift";
  const int64_t s = scale;
  pic::Picture p = preview_picture(W, H, s);
  PreviewFonts fonts;
  for (const auto& e : r.elements) {
    if (e.kind == "box") {
      preview_rect(p, e.x * s, e.y * s, (e.x + e.width) * s, (e.y + e.height) * s, pic::BLACK);
    } else if (e.kind == "line" || e.kind == "strike") {
      // These steps carry no height, so the thickness is set here. The far corner is included: at
      // scale 3 the stroke runs from y * 3 to y * 3 + 6, seven pixels.
      preview_rect(p, e.x * s, e.y * s, (e.x + e.width) * s, (e.y + 2) * s, pic::BLACK);
    } else if (e.kind == "text" || e.kind == "rtext") {
      int64_t fw = cw(e.font);
      if (real_pitch && (e.font == "1" || e.font == "2" || e.font == "3")) fw = pw(e.font);
      const auto px = static_cast<int>(std::clamp<int64_t>(ch(e.font) * s * e.mul, 0, 2000));
      // White text shows only over black that is already there, so the elements must be drawn in
      // the order the layout gives them.
      preview_chars(p, fonts.at(px), e.x * s, e.y * s, fw * e.mul * s, e.text,
                    e.kind == "rtext" ? pic::WHITE : pic::BLACK);
    } else {
      const bool ean = is_ean13(e.text);
      const std::string modules = ean ? _ean13_bits(e.text) : imitation_modules(e.text, 1);
      // An EAN-13 symbol with digits has its bars moved 7 modules to the right: with x = 10 and
      // module = 2 they start at 24. The caption below is centred from the same x0.
      const int64_t x0 = ean && e.digits ? e.x + 7 * e.module : e.x;
      const auto n = static_cast<int64_t>(modules.size());
      // The far corner counts as drawn, hence the - 1: with module 2 and scale 3 the first module
      // covers pixels 0 to 5 and the next starts at 6. Without it each bar would eat into the
      // following space.
      for (int64_t i = 0; i < n; ++i)
        if (modules[static_cast<size_t>(i)] == '1')
          preview_rect(p, (x0 + i * e.module) * s, e.y * s, (x0 + (i + 1) * e.module) * s - 1, (e.y + e.height) * s,
                       pic::BLACK);
      if (e.digits)
        preview_centred(p, fonts.at(static_cast<int>(18 * s)), (x0 + n * e.module / 2.0) * s, (e.y + e.height + 2) * s,
                        e.text);
    }
  }
  // Drawn last so that no element covers the outline.
  preview_outline(p, W * s, H * s);
  return {std::move(p), r.over};
}

std::vector<std::pair<pic::Picture, bool>> preview_images(const std::vector<Rec>& items, const Rec& cfg,
                                                          int64_t scale) {
  // With one copy each, the job should close one label per item, which is what lets pictures and
  // items be paired by index below. The caller's items stay as they were.
  std::vector<Rec> copies;
  for (Rec it : items) {
    it["qty"] = 1;
    copies.push_back(std::move(it));
  }
  std::vector<std::pair<pic::Picture, bool>> out;
  if (upper(label_setting(cfg, "label_lang", "TSPL")) != "ZPL") {
    try {
      const std::string kind = label_setting(cfg, "label_kind", "barcode");
      auto pics = render_tspl(build_tspl(copies, label_num(cfg, "label_w", 30), label_num(cfg, "label_h", 20),
                                         label_num(cfg, "label_gap", 2), 203, kind, style_from_cfg(cfg)),
                              scale);
      // A different number of pictures cannot be matched to the items, so control then falls
      // through to the layouts at the end.
      if (pics.size() == copies.size()) {
        const bool flags = kind == "barcode" || kind == "geyim" || kind == "gift";
        // The job carries no overflow flag, so the layout is worked out again just for it. Kinds
        // outside the three named ones report false without running a layout.
        for (size_t i = 0; i < pics.size(); ++i)
          out.emplace_back(std::move(pics[i]), flags && label_layout(copies[i], cfg).r.over);
        return out;
      }
    } catch (const std::exception&) {
      // An exception halfway through the pairing leaves pictures already in the list; keeping them
      // would give some items two entries.
      out.clear();  // the layouts below stand in
    }
  }
  // This route has no fallback: what preview_image throws goes to the caller.
  for (const Rec& it : copies) out.push_back(preview_image(it, cfg, scale));
  return out;
}

}  // namespace zp
