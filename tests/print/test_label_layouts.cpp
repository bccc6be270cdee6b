// Label settings, fitting helpers and the three label layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/pyvalue.h"
#include "print/labels_layout.h"

namespace zp::testing {
namespace {

// As one record a style compares and prints field by field. A field added to LabelStyle must be
// added here too, or no test in this file notices when it is read wrongly.
Rec style_rec(const LabelStyle& s) {
  return Rec{{"name_font", s.name_font},     {"name_lines", s.name_lines}, {"price_font", s.price_font},
             {"bar_h_mm", s.bar_h_mm},       {"bar_w", s.bar_w},           {"bar_text", s.bar_text},
             {"center", s.center},           {"azn", s.azn},               {"line_gap_mm", s.line_gap_mm},
             {"top_mm", s.top_mm},           {"vcenter", s.vcenter},       {"shop", s.shop},
             {"price_bg", s.price_bg},       {"cat", s.cat},               {"price_scale", s.price_scale}};
}

TEST(LabelLayoutStyle, FromSettings) {
  const Rec dflt = style_rec(LabelStyle{});
  // The stored defaults read back as the default style.
  Rec defaults = Rec::object();
  for (const auto& [k, v] : DEFAULTS) defaults[k] = v;
  // A setting added to or removed from the defaults has to change this count as well.
  EXPECT_EQ(DEFAULTS.size(), 21u);
  EXPECT_EQ(style_rec(style_from_cfg(defaults)), dflt);
  EXPECT_EQ(style_rec(style_from_cfg(Rec::object())), dflt);
  // A null configuration counts as an empty one.
  EXPECT_EQ(style_rec(style_from_cfg(Rec())), dflt);

  struct Case {
    Rec cfg;
    Rec changed;  // fields that differ from the default style
  };
  // Choices must match exactly: " 3" and "Center" are ignored and the default stays, though the
  // number 4 passes as "4". Measures are more lenient: blanks and a decimal comma are accepted,
  // too large a value is held at the limit, so a bar height of 45 becomes 30, and NaN lands on the
  // upper limit as well. Switches go off only for "0" or 0; "no", "false" and an empty text leave
  // them on.
  const Case cases[] = {
      {{{"label_name_font", "5"}}, {}},
      {{{"label_name_font", "3"}}, {{"name_font", "3"}}},
      {{{"label_name_font", " 3"}}, {}},
      {{{"label_name_font", ""}}, {}},
      {{{"label_name_font", 4}}, {{"name_font", "4"}}},
      {{{"label_price_font", "1"}}, {}},
      {{{"label_price_font", "5"}}, {{"price_font", "5"}}},
      {{{"label_bar_w", "4"}}, {}},
      {{{"label_bar_w", "3"}}, {{"bar_w", 3}}},
      {{{"label_bar_h", "2,5"}}, {{"bar_h_mm", 2.5}}},
      {{{"label_bar_h", "45"}}, {{"bar_h_mm", 30.0}}},
      {{{"label_bar_h", "-2"}}, {}},
      {{{"label_bar_h", "abc"}}, {}},
      {{{"label_bar_h", "inf"}}, {{"bar_h_mm", 30.0}}},
      {{{"label_bar_h", "nan"}}, {{"bar_h_mm", 30.0}}},
      {{{"label_bar_h", "-inf"}}, {}},
      {{{"label_line_gap", "9"}}, {{"line_gap_mm", 6.0}}},
      {{{"label_top", "20"}}, {{"top_mm", 15.0}}},
      {{{"label_top", "2,5"}}, {{"top_mm", 2.5}}},
      {{{"label_top", " 1.5 "}}, {{"top_mm", 1.5}}},
      {{{"label_name_lines", "3"}}, {}},
      {{{"label_name_lines", "2"}}, {{"name_lines", 2}}},
      {{{"label_bar_text", "0"}, {"label_azn", "0"}, {"label_cat", "0"}},
       {{"bar_text", false}, {"azn", false}, {"cat", false}}},
      {{{"label_bar_text", 0}}, {{"bar_text", false}}},
      {{{"label_bar_text", "no"}, {"label_azn", "false"}, {"label_cat", ""}}, {}},
      {{{"label_align", "Center"}}, {}},
      {{{"label_align", "center"}, {"label_valign", "center"}}, {{"center", true}, {"vcenter", true}}},
      {{{"label_shop", "5"}}, {}},
      {{{"label_shop", "4"}}, {{"shop", 4}}},
      {{{"label_shop", ""}}, {}},
      {{{"label_price_bg", "White"}}, {}},
      {{{"label_price_bg", "white"}}, {{"price_bg", "white"}}},
      {{{"label_price_scale", "90"}}, {}},
      {{{"label_price_scale", "70"}}, {{"price_scale", 70}}},
  };
  for (const auto& c : cases) {
    // Starting from the whole default style also proves that a setting changes no field but its
    // own.
    Rec want = dflt;
    for (const auto& [k, v] : c.changed.items()) want[k] = v;
    EXPECT_EQ(style_rec(style_from_cfg(c.cfg)), want) << c.cfg.dump();
  }
}

TEST(LabelLayoutStyle, LabelErrorIsAPlainUserError) {
  static_assert(std::is_base_of_v<ZpError, LabelError>);
  LabelError e("Etiket siyahısı boşdur");
  EXPECT_STREQ(e.what(), "Etiket siyahısı boşdur");
}

TEST(LabelLayoutHelpers, Arithmetic) {
  // C++ division would give -4 here; fdiv rounds down, which matters for negative offsets when a
  // text is wider than its space.
  EXPECT_EQ(fdiv(-9, 2), -5);
  EXPECT_EQ(fdiv(-129, 2), -65);
  EXPECT_EQ(fdiv(9, 2), 4);
  EXPECT_EQ(fdiv(-8, 2), -4);
  // Halves go to the even dot.
  for (auto [mm, dots] : std::vector<std::pair<double, int64_t>>{
           {0.0625, 0}, {0.1875, 2}, {0.3125, 2}, {2.5, 20}, {1.0, 8}, {0.06, 0}, {0.07, 1}})
    EXPECT_EQ(mm_dots(mm), dots) << mm;
  // 71 * 0.6 = 42.6 loses its fraction and is not rounded to 43.
  EXPECT_EQ(times_trunc(71, 0.6), 42);
  EXPECT_EQ(times_trunc(-5, 0.6), -3);  // toward zero, not down
  EXPECT_EQ(times_trunc(463, 0.4), 185);
  EXPECT_EQ(times_trunc(12.5, 8), 100);
  // NaN compares false with everything, so the result is fixed here: it gives the upper bound.
  EXPECT_EQ(limit(std::nan(""), 0, 6), 6.0);
  EXPECT_EQ(limit(-1, 0, 6), 0.0);
}

TEST(LabelLayoutHelpers, Measuring) {
  // EAN-13 always has 95 modules. Code 128 takes 11 each for start, check and every symbol, and 13
  // for stop, so 35 + 11 * symbols. An even number of digits packs two to a symbol: 12 digits give
  // 35 + 6 * 11 = 101. One letter or an odd count costs a symbol per character: 13 characters give
  // 35 + 143 = 178.
  for (auto [code, ean, modules] : std::vector<std::tuple<const char*, bool, int64_t>>{
           {"4760000000017", true, 95},     // wrong check digit still counts
           {"476000000001", false, 101},    // 12 digits: set C
           {"47600000000170", false, 112},  // 14 digits
           {"476000000001A", false, 178},
           {"123456", false, 68},
           {"12345", false, 90},  // odd digit count: one symbol per digit
           {"AB12345", false, 112},
           {"", false, 35}})
    EXPECT_EQ(std::pair(is_ean13(code), _bar_modules(code)), std::pair(ean, modules)) << code;

  // Font "2" is 12 dots wide: (240 - 3 * 12) / 2 = 102, and doubled (240 - 72) / 2 = 84. A text
  // wider than the label starts at 4 instead of a negative position.
  EXPECT_EQ(_center("abc", "2", 240), 102);
  EXPECT_EQ(_center("abc", "2", 240, 2), 84);
  EXPECT_EQ(_center(std::string(40, 'a'), "2", 240), 4);
  EXPECT_EQ(_center("əəə", "2", 240), 102);  // characters, not bytes

  // The largest font that fits wins: five characters of 24 dots take 120 of 150. At double size
  // font "3" would need 160, so "2" is chosen. When even "1" is too wide it is still returned, so
  // the caller must cut the text itself.
  EXPECT_EQ(_fit_font("abcde", 150), "4");
  EXPECT_EQ(_fit_font("abcde", 150, {"5", "4", "3", "2", "1"}, 2), "2");
  EXPECT_EQ(_fit_font("abcdefghij", 50), "1");

  EXPECT_EQ(shop_font("Magaza", 240, "2"), "3");
  // The level is only a wish, and the width can lower it: 14 letters need 336 dots in font "4" but
  // 224 in "3".
  EXPECT_EQ(shop_font(std::string(14, 'M'), 240, 4), "3");
  EXPECT_EQ(shop_font(std::string(30, 'M'), 240, 4), "1");
  // Zero, blank and unknown levels fall back to font "2"; only a text that is no number fails, as
  // the next check shows.
  for (const Rec& level : {Rec("0"), Rec(0), Rec(), Rec(""), Rec(7)})
    EXPECT_EQ(shop_font("Magaza", 240, level), "2") << level.dump();
  EXPECT_THROW(shop_font("Magaza", 240, "x"), ValueError);
  EXPECT_THROW(cw("6"), std::out_of_range);

  // The second argument is the upper limit in millimetres. Unreadable values count as 0 and do not
  // fail.
  for (auto [v, mm] : std::vector<std::pair<Rec, double>>{
           {"2,5", 2.5}, {"10", 6.0}, {"-1", 0.0}, {"", 0.0}, {Rec(), 0.0}, {"word", 0.0}, {" 3 ", 3.0}, {4, 4.0}, {2.5, 2.5}})
    EXPECT_EQ(_mm(v, 6), mm) << v.dump();
}

TEST(LabelLayoutHelpers, Wrap) {
  using L = std::vector<std::string>;
  struct Case {
    const char* text;
    int64_t n, lines;
    L want;
  };
  // Lines before the last break at words, and a single word that is too long is cut with its rest
  // dropped. The last line is simply cut at n characters, even inside a word or just after a
  // blank, which gives "COTTON BLU" and "RED SHIRT " with its blank. Zero lines work like one. n
  // counts letters, so ŞAL ŞAL is 7.
  const Case cases[] = {
      {"RED SHIRT COTTON", 10, 2, {"RED SHIRT", "COTTON"}},
      {"RED SHIRT COTTON BLUE", 10, 2, {"RED SHIRT", "COTTON BLU"}},
      {"RED SHIRT COTTON BLUE", 10, 3, {"RED SHIRT", "COTTON", "BLUE"}},
      {"RED SHIRT COTTON", 10, 1, {"RED SHIRT "}},
      {"ABCDEFGHIJKLMNOP", 10, 2, {"ABCDEFGHIJ"}},
      {"RED SHIRT", 20, 3, {"RED SHIRT"}},
      {"              ", 10, 2, {""}},
      {"RED SHIRT COTTON", 10, 0, {"RED SHIRT "}},
      // The last line starts at the first word not on a closed line, keeping
      // the text's own spacing, whatever comes before it.
      {"  RED SHIRT COTTON", 10, 2, {"RED SHIRT", "COTTON"}},
      {"RED   SHIRT  COTTON  BLUE", 10, 2, {"RED SHIRT", "COTTON  BL"}},
      {"ABCDEFGHIJKLMN RED SHIRT", 10, 2, {"ABCDEFGHIJ", "RED SHIRT"}},
      {"RED\tSHIRT\nCOTTON", 10, 2, {"RED SHIRT", "COTTON"}},
      {"ŞAL ŞAL ŞAL", 7, 2, {"ŞAL ŞAL", "ŞAL"}},
  };
  for (const auto& c : cases) EXPECT_EQ(_wrap(c.text, c.n, c.lines), c.want) << c.text;
}

// Every case of the fixture: item, label size and settings give exactly these
// elements and this overflow flag.
TEST(LabelLayoutCases, FixtureCases) {
  std::ifstream f(std::string(ZP_FIXTURES) + "/print/label_layouts.json");
  std::stringstream ss;
  ss << f.rdbuf();
  const Rec cases = parse_json(ss.str());
  ASSERT_GT(cases.size(), 20u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string kind = c["layout"];
    const LabelStyle style = style_from_cfg(c["cfg"]);
    const int64_t W = c["W"], H = c["H"];
    // Any other layout name in the file is drawn as a gift label, so a misspelt one shows up as
    // wrong elements.
    LayoutResult r = kind == "barcode" ? barcode_layout(c["item"], W, H, style)
                     : kind == "geyim" ? geyim_layout(c["item"], W, H, style)
                                       : gift_layout(c["item"], W, H, style);
    Rec got = Rec::array();
    for (const auto& e : r.elements) got.push_back(e.members());
    // Comparing the dumped text is stricter than comparing values: 2 and 2.0 are equal as JSON
    // numbers but differ here.
    EXPECT_EQ(got.dump(), c["elements"].dump());
    EXPECT_EQ(r.over, c["over"].get<bool>());
  }
}

TEST(LabelLayoutCases, ItemFaults) {
  const LabelStyle s;
  // The barcode label needs a name and a price.
  EXPECT_THROW(barcode_layout(Rec{{"price", "1"}}, 239, 159, s), nlohmann::json::out_of_range);
  EXPECT_THROW(barcode_layout(Rec{{"name", "x"}}, 239, 159, s), nlohmann::json::out_of_range);
  // A non-text, non-empty text value fails the layout; empty values do not.
  EXPECT_THROW(barcode_layout(Rec{{"name", 5}, {"price", "1"}}, 239, 159, s), ValueError);
  EXPECT_THROW(gift_layout(Rec{{"price", 50}}, 239, 159, s), ValueError);
  // The keys have to be there, but zero and null count as empty text.
  EXPECT_NO_THROW(barcode_layout(Rec{{"name", 0}, {"price", Rec()}}, 239, 159, s));
  // The clothing label turns attribute values of other kinds into text; zero,
  // false and blanks drop a row, the text "0" keeps it.
  LayoutResult r = geyim_layout(Rec{{"size", 42}, {"color", "0"}, {"model", 0}, {"brand", "  "}}, 463, 319);
  std::vector<std::string> rows;
  for (const auto& e : r.elements)
    if (e.font == "2" && e.kind == "text") rows.push_back(e.text);
  EXPECT_EQ(rows, (std::vector<std::string>{"Olcu: 42", "Reng: 0"}));
}

TEST(LabelLayoutCases, RowsStopAboveTheBarcodeReserve) {
  // Font "1" rows on a label 159 high may start at 107 at the lowest.
  Rec item{{"price", "1"}, {"title", "T"}, {"model", "a"}, {"size", "b"}, {"color", "c"}, {"brand", "d"}};
  // 8.875 mm is 71 dots and 9 mm is 72, and the first row starts 36 dots lower. One dot therefore
  // decides between one row and none. The other rows never appear, since each would start lower
  // than the first.
  for (auto [top_mm, want] : std::vector<std::pair<double, std::vector<int64_t>>>{{8.875, {107}}, {9.0, {}}}) {
    LabelStyle s;
    s.top_mm = top_mm;  // the title at 77 or 78, the rows from 107 or 108
    std::vector<int64_t> ys;
    // Only the attribute rows use font "1" on this label, so the filter leaves out the title and
    // the price.
    for (const auto& e : geyim_layout(item, 239, 159, s).elements)
      if (e.font == "1") ys.push_back(e.y);
    EXPECT_EQ(ys, want) << top_mm;
  }
}

}  // namespace
}  // namespace zp::testing
