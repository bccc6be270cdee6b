/*
 * Turns the stored label settings into a LabelStyle and holds the option tables the label form
 * offers. style_from_cfg reads the settings through small helpers that differ in how they treat an
 * empty value, and checks the choices against the same tables, so a choice and its validation stay
 * together. Since the tables are globals filled at program start, style_from_cfg must not be
 * called from the initialiser of a global in another source file, where they may still be empty.
 */
#include "print/labels_style.h"

#include <algorithm>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "print/labels_layout.h"

namespace zp {

// style_from_cfg takes the defaults of label_name_font, label_price_font and label_bar_w from
// here; for the other keys it reads, it has its own literals, so a changed default must be changed
// there and in LabelStyle as well.
const OptionTable DEFAULTS = {
    {"label_lang", "TSPL"},       {"label_w", "30"},          {"label_h", "20"},          {"label_gap", "2"},
    {"label_printer", ""},        {"label_kind", "barcode"},  {"label_name_font", "2"},   {"label_name_lines", "1"},
    {"label_price_font", "3"},    {"label_bar_h", "0"},       {"label_bar_w", "2"},       {"label_bar_text", "1"},
    {"label_align", "left"},      {"label_azn", "1"},         {"label_line_gap", "0"},    {"label_top", "0"},
    {"label_valign", "top"},      {"label_shop", "0"},        {"label_price_bg", "black"}, {"label_price_scale", "100"},
    {"label_cat", "1"},
};

const OptionTable NAME_FONTS = {{"1", "Kiçik"}, {"2", "Orta"}, {"3", "Böyük"}, {"4", "Çox böyük"}};
const OptionTable PRICE_FONTS = {{"2", "Kiçik"}, {"3", "Orta"}, {"4", "Böyük"}, {"5", "Çox böyük"}};
const OptionTable BAR_WIDTHS = {{"1", "Dar"}, {"2", "Normal"}, {"3", "Enli"}};
// The values must also stand in SHOP_LEVELS, which style_from_cfg checks, and stay single digits,
// as the level is read from the first character.
const OptionTable SHOP_SIZES = {{"0", "Yazılmasın"}, {"1", "Kiçik"}, {"2", "Orta"}, {"3", "Böyük"}, {"4", "Çox böyük"}};
const OptionTable LINE_GAPS = {{"0", "Sıx"}, {"1", "+1 mm"}, {"2", "+2 mm"}, {"3", "+3 mm"}, {"4", "+4 mm"}};
const OptionTable TOP_GAPS = {{"0", "0"},       {"1", "1 mm"}, {"2", "2 mm"},
                              {"3", "3 mm"},    {"5", "5 mm"}, {"8", "8 mm"}};
const std::vector<std::string> LABEL_SIZES = {"30×20 mm", "40×20 mm", "40×25 mm", "40×30 mm",
                                              "50×30 mm", "58×40 mm", "30×15 mm"};
const OptionTable LABEL_KINDS = {
    {"barcode", "Barkod etiketi (ad, qiymət, barkod)"},
    {"price", "Qiymət etiketi — cennik (mağaza, ad, qiymət, barkod, tarix)"},
    {"weight", "Çəki malı cenniki (ad, qiymət/kq, PLU)"},
    {"geyim", "Geyim etiketi (model, ölçü, rəng, qiymət, barkod)"},
};
const std::vector<std::string> SHOP_LEVELS = {"0", "1", "2", "3", "4"};
const OptionTable LANGS = {{"TSPL", "TSPL — Xprinter, TSC, Godex"}, {"ZPL", "ZPL — Zebra"}};
const OptionTable PRICE_BGS = {{"black", "Qara fon, ağ rəqəm"}, {"white", "Ağ fon, qara rəqəm"}};
const OptionTable PRICE_SCALES = {{"100", "Normal"}, {"80", "20% kiçik"}, {"70", "30% kiçik"}};

namespace {

std::string default_of(const std::string& key) {
  for (const auto& [k, v] : DEFAULTS)
    if (k == key) return v;
  return "";
}

// The pointer leads into `cfg` and is valid as long as that map is unchanged. Settings that are
// not an object count as having no keys.
const Rec* find(const Rec& cfg, const std::string& key) {
  if (!cfg.is_object()) return nullptr;
  auto i = cfg.find(key);
  return i == cfg.end() ? nullptr : &*i;
}

// The value's text, or `dflt` when the value is missing or empty (falsy).
std::string text_or(const Rec& cfg, const std::string& key, const std::string& dflt) {
  const Rec* v = find(cfg, key);
  return v && truthy(*v) ? py_str(*v) : dflt;
}

// The value's text, or `dflt` only when the key is missing.
std::string text_if_present(const Rec& cfg, const std::string& key, const std::string& dflt) {
  const Rec* v = find(cfg, key);
  return v ? py_str(*v) : dflt;
}

// A stored "9" for label_name_font is not in NAME_FONTS, so the result is "2". The default itself
// is not checked against the table and must be one of its values.
std::string choice(const Rec& cfg, const std::string& key, const OptionTable& table) {
  std::string d = default_of(key);
  std::string t = text_or(cfg, key, d);
  for (const auto& [value, caption] : table)
    if (value == t) return t;
  return d;
}

}  // namespace

LabelStyle style_from_cfg(const Rec& cfg) {
  LabelStyle s;
  s.name_font = choice(cfg, "label_name_font", NAME_FONTS);
  s.name_lines = text_if_present(cfg, "label_name_lines", "") == "2" ? 2 : 1;
  s.price_font = choice(cfg, "label_price_font", PRICE_FONTS);
  // A decimal comma is accepted: "12,5" gives 12.5 mm. "45" is held to 30, and text that is no
  // number gives 0.
  std::string bar_h = replace_all(text_or(cfg, "label_bar_h", "0"), ",", ".");
  auto bh = parse_float(bar_h);
  s.bar_h_mm = bh ? limit(*bh, 0.0, 30.0) : 0.0;
  s.bar_w = parse_int(choice(cfg, "label_bar_w", BAR_WIDTHS)).value_or(2);
  // The on/off settings are read with text_if_present because a stored number 0 is falsy: text_or
  // would replace it with the default "1" and switch the option back on.
  s.bar_text = text_if_present(cfg, "label_bar_text", "1") != "0";
  s.center = text_or(cfg, "label_align", "left") == "center";
  s.azn = text_if_present(cfg, "label_azn", "1") != "0";
  const Rec* gap = find(cfg, "label_line_gap");
  s.line_gap_mm = _mm(gap ? *gap : Rec(), 6);
  const Rec* top = find(cfg, "label_top");
  s.top_mm = _mm(top ? *top : Rec(), 15);
  s.vcenter = text_or(cfg, "label_valign", "top") == "center";
  std::string shop = text_if_present(cfg, "label_shop", "0");
  // The membership test comes first, so shop[0] is read just for a known level: "3" gives 3, while
  // an empty text or "7" gives 0.
  s.shop = std::find(SHOP_LEVELS.begin(), SHOP_LEVELS.end(), shop) != SHOP_LEVELS.end() ? shop[0] - '0' : 0;
  s.price_bg = text_or(cfg, "label_price_bg", "") == "white" ? "white" : "black";
  std::string scale = text_or(cfg, "label_price_scale", "100");
  // Scales other than the two reduced ones, such as "90", fall back to 100.
  s.price_scale = scale == "80" ? 80 : scale == "70" ? 70 : 100;
  s.cat = text_if_present(cfg, "label_cat", "1") != "0";
  return s;
}

}  // namespace zp
