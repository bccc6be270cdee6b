// Label settings: the stored `label_*` keys with their defaults, the choices the
// label form offers, and the label style the layouts and printer languages read.
// A label item is a Rec with the keys name, price, barcode, qty, store, old,
// date, unit, weighed and plu (clothing labels also title, alt_title, model,
// alt_model, size, color and brand). All tables are built once and only read.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/rec.h"

namespace zp {

using OptionTable = std::vector<std::pair<std::string, std::string>>;

// The 21 label settings and their default texts, in the form's order.
extern const OptionTable DEFAULTS;
// (value, caption) choices of the label form.
extern const OptionTable NAME_FONTS, PRICE_FONTS, BAR_WIDTHS, SHOP_SIZES, LINE_GAPS, TOP_GAPS;
// Kind -> caption; the gift card kind is accepted by the printers but not offered.
extern const OptionTable LABEL_KINDS;
extern const OptionTable LANGS, PRICE_BGS, PRICE_SCALES;
extern const std::vector<std::string> LABEL_SIZES;
extern const std::vector<std::string> SHOP_LEVELS;

// The defaults here are the style of an empty settings map.
struct LabelStyle {
  std::string name_font = "2";
  int64_t name_lines = 1;
  std::string price_font = "3";
  double bar_h_mm = 0.0;  // 0 lets the layout choose
  int64_t bar_w = 2;
  bool bar_text = true;
  bool center = false;
  bool azn = true;
  double line_gap_mm = 0.0;
  double top_mm = 0.0;
  bool vcenter = false;
  int64_t shop = 0;  // shop-name size level, 0 leaves it out
  std::string price_bg = "black";
  bool cat = true;
  int64_t price_scale = 100;
};

// Every unusable value gives its default; never fails, never changes `cfg`.
LabelStyle style_from_cfg(const Rec& cfg);

}  // namespace zp
