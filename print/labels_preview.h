// Label previews: pictures of labels as the label printer will print them,
// drawn from the TSPL job itself or straight from the label layouts. The
// printer's fonts are drawn one character at a time at its pitch; EAN-13
// codes get their exact bars, other codes a stand-in of the same width that
// is not meant to scan. Nothing is kept between calls; never prints.
#pragma once
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rec.h"
#include "graphics/font.h"
#include "graphics/picture.h"

namespace zp {

// Labels beyond this many millimetres on a side are refused (LabelError
// "Etiket ölçüsü çox böyükdür (ən çoxu 300 mm)"): a preview holds W x H x scale² pixels.
inline constexpr double MAX_PREVIEW_MM = 300;

// One RGB picture per PRINT of the job that closes an open label, `scale`
// pixels per printer dot. Lines of other commands, or not in their exact
// form, are passed over; a SIZE value that is no number raises ValueError.
std::vector<pic::Picture> render_tspl(std::string_view code, int64_t scale = 2);

// One label drawn from its layout (kind `label_kind`; "geyim" and "gift"
// their own, every other kind the barcode layout), with the layout's
// overflow flag.
std::pair<pic::Picture, bool> preview_image(const Rec& it, const Rec& cfg, int64_t scale = 3);

// One (picture, overflow) per item, each as one copy: from the TSPL job
// unless `label_lang` is ZPL, from the layouts when that route fails in any way.
std::vector<std::pair<pic::Picture, bool>> preview_images(const std::vector<Rec>& items, const Rec& cfg,
                                                          int64_t scale = 2);

// ---- Shared by the two previews.

// The picture's font for `px` pixels, each size opened once per preview.
class PreviewFonts {
 public:
  const pic::Font& at(int px);

 private:
  std::map<int, pic::Font> fonts_;
};

// Filled rectangle between two corners, both included; nothing when the far
// corner lies before the near one. Coordinates of any size are clipped.
void preview_rect(pic::Picture& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1, pic::Colour c);
// The grey 2-pixel label outline from (0, 0) to (w - 1, h - 1).
void preview_outline(pic::Picture& p, int64_t w, int64_t h);
// Characters one at a time, the i-th with its top-left corner at (x + i * pitch, y).
void preview_chars(pic::Picture& p, const pic::Font& f, int64_t x, int64_t y, int64_t pitch, std::string_view text,
                   pic::Colour c);
// A text centred on x with its top at y.
void preview_centred(pic::Picture& p, const pic::Font& f, double x, int64_t y, std::string_view text);
// Stand-in modules of a code that is not EAN-13: a Code 128 start, the bits
// of its MD5 digest written `repeats` times, a stop; as wide as the printed
// symbol while the bits last.
std::string imitation_modules(std::string_view code, int repeats);
// A new white RGB picture of at least one pixel each way; LabelError for
// sizes beyond MAX_PREVIEW_MM at `scale`.
pic::Picture preview_picture(int64_t w_dots, int64_t h_dots, int64_t scale);

}  // namespace zp
