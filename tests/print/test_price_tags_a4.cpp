// A4 price-tag sheets: zbarimg reads every tag's code back, one per tag, in
// every size; sheet counts, cut lines and copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/errors.h"
#include "core/text.h"
#include "graphics/picture_io.h"
#include "print/labels_a4.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

std::string ean(std::string twelve) {
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (twelve[i] - '0') * (i % 2 ? 3 : 1);
  return twelve + static_cast<char>('0' + (10 - sum % 10) % 10);
}

Rec tag(const std::string& name, const std::string& code, Rec qty = 1) {
  return {{"name", name}, {"price", "1.20 AZN"}, {"old", "1.50"},        {"barcode", code},
          {"qty", qty},   {"store", "Dukan 7"},  {"date", "16.12.2025"}, {"unit", "ədəd"}};
}

// The codes zbarimg finds on a sheet, sorted.
std::vector<std::string> codes_on(const pic::Picture& sheet, const TempDir& dir) {
  const std::string path = dir.file("sheet.png");
  std::ofstream(path, std::ios::binary) << pic::encode_png(sheet);
  std::vector<std::string> out = split(run("zbarimg --quiet --raw " + sh_quote(path) + " 2>/dev/null"), '\n');
  out.erase(std::remove(out.begin(), out.end(), ""), out.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PriceTagsA4, EveryTagsCodeReadsBackOnce) {
  TempDir dir("zp-a4");
  struct Case {
    std::string size;
    int per_sheet;
  };
  for (const Case& c : {Case{"s4", 36}, Case{"s3", 24}, Case{"s2", 10}}) {
    SCOPED_TRACE(c.size);
    // EAN-13s and Code 128 texts (blanks around them trimmed), copies side by side, one tag without a code.
    std::vector<Rec> items = {tag("Alma qırmızı", ean("476000000001"), 3), tag("Çörək ağ", " ABC-45 ", 2),
                              tag("Süd 1 l", ean("200000000001")), tag("Yumurta", ""),
                              tag("Kərə yağı 82% çox uzun ad ilə bir məhsul", "12345678", 2)};
    // One tag per entry, in order; "" for the tag without a code.
    std::vector<std::string> expect;
    for (const Rec& it : items)
      for (int i = 0; i < it["qty"].get<int>(); ++i) expect.push_back(strip(it["barcode"].get<std::string>()));
    // Fill past one sheet so the second starts mid-list.
    while (static_cast<int>(expect.size()) <= c.per_sheet) {
      items.push_back(tag("Əlavə", ean("20000000010" + std::to_string(expect.size() % 10))));
      expect.push_back(items.back()["barcode"]);
    }
    const auto sheets = render_price_tags_a4(items, c.size);
    ASSERT_EQ(sheets.size(), 2u);
    const A4TagSize& g = A4_TAG_SIZES.at(c.size);
    const int cw = (1653 - 124) / g.cols, ch = (2338 - 124) / g.rows;
    for (size_t i = 0; i < expect.size(); ++i) {
      const auto& s = sheets[i / c.per_sheet];
      ASSERT_EQ(s.width, 1653);
      ASSERT_EQ(s.height, 2338);
      ASSERT_EQ(s.mode, pic::Mode::Rgb);
      const int at = static_cast<int>(i % c.per_sheet);
      const auto cell = pic::crop(s, 62 + at % g.cols * cw, 62 + at / g.cols * ch, cw, ch);
      EXPECT_EQ(codes_on(cell, dir), expect[i].empty() ? std::vector<std::string>{} : std::vector{expect[i]})
          << "tag " << i;
    }
    // Cells past the last tag stay empty.
    EXPECT_EQ(codes_on(pic::crop(sheets[1], 62 + (expect.size() % c.per_sheet) % g.cols * cw,
                                 62 + (expect.size() % c.per_sheet) / g.cols * ch, cw, ch),
                       dir),
              std::vector<std::string>{});
  }
}

TEST(PriceTagsA4, SheetsCutLinesAndCopies) {
  // No items: one white sheet.
  const auto blank = render_price_tags_a4({});
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_TRUE(std::all_of(blank[0].data.begin(), blank[0].data.end(), [](uint8_t v) { return v == 255; }));

  // 25 tags at "s3": the second sheet holds one tag, and only its cell has cut lines.
  const int mx = 62, cw = 509, ch = 276;
  const auto two = render_price_tags_a4({tag("A", ean("200000000001"), 25)}, "s3");
  ASSERT_EQ(two.size(), 2u);
  auto grey = [](const pic::Picture& p, int x, int y) { return p.row(y)[x * 3]; };
  EXPECT_EQ(grey(two[1], mx, mx), 150);                // the tag's own corner
  EXPECT_EQ(grey(two[1], mx + 2 * cw, mx), 255);       // right edge of the empty second cell
  EXPECT_EQ(grey(two[1], mx, mx + ch + 2), 255);       // left edge of the empty cell below
  EXPECT_EQ(grey(two[0], mx, mx + ch + 2), 150);

  // A size outside the table: the "s3" grid with 14 mm bars (rows 210..297 of the first cell).
  const auto odd = render_price_tags_a4({tag("A", ean("200000000001"), 25)}, "s9");
  ASSERT_EQ(odd.size(), 2u);
  const int bx = mx + 18 + 7 * 2;
  EXPECT_EQ(grey(odd[0], bx, 209), 255);
  EXPECT_EQ(grey(odd[0], bx, 210), 0);
  EXPECT_EQ(grey(odd[0], bx, 297), 0);
  EXPECT_EQ(grey(two[0], bx, 249), 255);  // 9 mm bars start lower
  EXPECT_EQ(grey(two[0], bx, 250), 0);

  // Copies: missing, 0, -3 and 0.5 give one, 2.9 two, "3" three; other text fails before any sheet.
  std::vector<Rec> items;
  for (const Rec& q : {Rec(), Rec(0), Rec(-3), Rec(0.5), Rec(2.9), Rec("3")}) {
    Rec it = {{"name", "N"}};
    if (!q.is_null()) it["qty"] = q;
    items.push_back(it);
  }
  EXPECT_EQ(PriceTagSheets(items).tags(), 9);
  EXPECT_THROW(PriceTagSheets(std::vector<Rec>{Rec{{"qty", "2.5"}}}), ValueError);
  EXPECT_THROW(PriceTagSheets(std::vector<Rec>{Rec("not a map")}), ValueError);

  // Many copies are counted, not drawn, until their sheet is asked for.
  PriceTagSheets many({tag("A", "1", 10000)}, "s3");
  EXPECT_EQ(many.count(), 417);
}

}  // namespace
}  // namespace zp::testing
