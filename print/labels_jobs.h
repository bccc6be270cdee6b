// Label jobs: a list of label items turned into the label printer's own
// command language (TSPL or ZPL) and sent raw to it. Sizes are millimetres
// as numbers: an integer and a fraction print differently in the TSPL header
// ("SIZE 30 mm" against "SIZE 30.0 mm"), so they travel as Rec numbers.
// Pure functions but for print_labels; any thread may call them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rec.h"
#include "print/labels_style.h"

namespace zp {

// The job for `lang` ("ZPL" in any case, else TSPL); LabelError
// "Etiket siyahısı boşdur" for an empty list. Everything else is the builder's.
std::string build(const std::vector<Rec>& items, const std::string& lang = "TSPL", const Rec& w = 30,
                  const Rec& h = 20, const Rec& gap = 2, double dpi = 203, const std::string& kind = "barcode",
                  const std::optional<LabelStyle>& style = std::nullopt);

// Builds the job from the label settings `cfg` and sends it raw to
// `label_printer`; the number of items (not copies). Failures pass unchanged.
int64_t print_labels(const std::vector<Rec>& items, const Rec& cfg);
// The job print_labels would send, as text (invalid UTF-8 as U+FFFD); sends nothing.
std::string preview(const std::vector<Rec>& items, const Rec& cfg);

// TSPL: a six-line header, then per item CLS, its commands and PRINT; every
// line ends in CR LF and each character outside ASCII is written "?".
std::string build_tspl(const std::vector<Rec>& items, const Rec& w = 30, const Rec& h = 20, const Rec& gap = 2,
                       double dpi = 203, const std::string& kind = "barcode",
                       const std::optional<LabelStyle>& style = std::nullopt);
// One TEXT command without its line end; x and y are cut toward zero.
std::string _tspl_text(const Rec& x, const Rec& y, const std::string& font, std::string_view text, int64_t xm = 1,
                       int64_t ym = 1);

// ZPL: one format ^XA..^XZ per item, lines joined by LF, UTF-8 field data.
std::string build_zpl(const std::vector<Rec>& items, const Rec& w = 30, const Rec& h = 20, const Rec& gap = 2,
                      double dpi = 203, const std::string& kind = "barcode",
                      const std::optional<LabelStyle>& style = std::nullopt);

// ---- Shared by the two builders.

// The label in printer dots; "big" labels are at least 50 x 35 mm. A size
// that is no finite number, or whose dots do not fit 64 bits, raises ValueError.
struct LabelDots {
  int64_t W = 0, H = 0;
  bool big = false;
};
LabelDots label_dots(const Rec& w, const Rec& h, double dpi);

// Copies of an item as int() reads them (absent 1; "4" yes, "4.0" no, 2.9
// gives 2), at least 1. ValueError for anything else or beyond 64 bits.
int64_t label_qty(const Rec& it);

// A number setting: missing or empty gives the default as a fraction (30.0),
// text that does not read (commas count as points) the default itself (30).
Rec label_num(const Rec& cfg, const char* key, int64_t dflt);
// A setting's text, or `dflt` when it is missing or empty.
std::string label_setting(const Rec& cfg, const char* key, const std::string& dflt);

// A field's value as text: absent, null, false, 0 and "" give "".
std::string item_text(const Rec& it, const char* key);

}  // namespace zp
