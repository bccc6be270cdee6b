// The picture fonts and the receipt pictures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "graphics/picture.h"
#include "graphics/picture_io.h"
#include "platform/fonts.h"
#include "print/fonts.h"
#include "print/receipt_pictures.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

using namespace pic;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZP_FIXTURES) + "/print/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int ink(const Picture& p, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = std::max(0, y0); y <= std::min(p.height - 1, y1); ++y)
    for (int x = std::max(0, x0); x <= std::min(p.width - 1, x1); ++x) n += p.grey_at(x, y) < 128;
  return n;
}

// Leftmost and rightmost inked columns.
std::pair<int, int> ink_span(const Picture& p) {
  int lo = p.width, hi = -1;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (p.grey_at(x, y) < 128) lo = std::min(lo, x), hi = std::max(hi, x);
  return {lo, hi};
}

TEST(PictureFonts, SizesAndFallbacks) {
  EXPECT_EQ(_mono_font(3.7).size(), 6);
  EXPECT_EQ(_mono_font(12.9).size(), 12);
  const Font mono = _mono_font(20);
  EXPECT_DOUBLE_EQ(mono.advance("i"), mono.advance("M"));
  EXPECT_GT(mono.advance("M"), 11.9);  // fractional advances of the monospaced face
  EXPECT_TRUE(_tag_font(20, true).has_glyph(U'•'));

  // Without the monospaced bold files a bold request takes the proportional bold face.
  set_font_finder([](const std::string& name) {
    return name.find("Mono") != std::string::npos ? std::string() : platform::find_font(name);
  });
  const Font bold = _mono_font(20, true);
  EXPECT_LT(bold.advance("i"), bold.advance("M"));
  set_font_finder([](const std::string&) { return std::string(); });
  const Font none = _mono_font(33, true);
  EXPECT_EQ(none.size(), 10);
  EXPECT_FALSE(none.has_glyph(U'•'));
  EXPECT_TRUE(none.has_glyph(U'ə'));
  // The built-in "M" fits a 48-column line at every size: base size 60, lines 81 high.
  EXPECT_EQ(_base_size(48, 576), 60);
  const Picture p = text_lines_image({{"Mərkəz", ""}}, 48, 576);
  EXPECT_EQ(p.height, 81);
  EXPECT_EQ(ink(p, 0, 0, 575, 33), 0);  // drawn from (81 - 10) / 2 - 1 = 34 down
  EXPECT_GT(ink(p, 0, 34, 575, 44), 0);
  set_font_finder(nullptr);
}

TEST(ReceiptPictures, TextLineGeometry) {
  EXPECT_EQ(_base_size(44, 576), 21);
  EXPECT_EQ(_base_size(4, 384), _base_size(8, 384));
  const std::vector<ReceiptLine> lines = {
      {"Plain", ""}, {"Small", "S"}, {"High", "H"}, {"Big", "HW"}, {"Wide", "W"}, {"", ""}, {"Sağ", "R"},
      {"  Band  ", "I"}, {"Orta", "CR"},
  };
  const Picture p = text_lines_image(lines, 44, 576);
  EXPECT_EQ(p.mode, Mode::Bit);
  EXPECT_EQ(p.width, 576);
  EXPECT_EQ(p.height, 28 * 7 + 56 * 2);
  EXPECT_EQ(text_lines_height(lines, 44, 576), p.height);
  auto line = [&](int top, int h) { return crop(p, 0, top, 576, h); };
  // Plain text sits at the left; its ink starts below the line's top.
  EXPECT_LE(ink_span(line(0, 28)).first, 2);
  EXPECT_EQ(ink(p, 0, 0, 575, 1), 0);
  // W alone doubles the width of the same text; H alone its height.
  const auto wide = ink_span(line(28 + 28 + 56 + 56, 28));
  const Picture one = text_lines_image({{"Wide", ""}}, 44, 576);
  EXPECT_NEAR(wide.second - wide.first + 1, 2 * (ink_span(one).second - ink_span(one).first + 1), 3);
  // The empty line stays blank; R ends at the right edge; I is a full black band.
  EXPECT_EQ(ink(p, 0, 196, 575, 223), 0);
  EXPECT_GE(ink_span(line(224, 28)).second, 570);
  const Picture band = line(252, 28);
  EXPECT_GT(ink(band, 0, 0, 575, 27), 576 * 28 - 1500);
  EXPECT_EQ(ink(band, 0, 0, 575, 0), 576);
  // C with R is centred.
  const auto mid = ink_span(line(280, 28));
  EXPECT_NEAR(mid.first, 575 - mid.second, 3);
  // A text wider than the paper starts at 0 and is cut at the edge.
  const Picture cut = text_lines_image({{std::string(200, 'X'), "C"}}, 44, 576);
  EXPECT_LE(ink_span(cut).first, 2);
  EXPECT_EQ(text_lines_image({}, 44, 576).height, 1);
}

TEST(ReceiptPictures, LogoSizesAndTransparency) {
  const std::pair<Size, Size> sizes[] = {
      {{4, 5}, {10, 12}}, {{4, 3}, {10, 8}}, {{4, 5}, {576, 720}}, {{1000, 1}, {8, 1}}};
  for (auto [in, out] : sizes) {
    const std::string png = encode_png(Picture(in.width, in.height, Mode::Grey, BLACK));
    const Picture l = logo_image(png, out.width == 576 ? 1000 : out.width == 8 ? 3 : 10);
    EXPECT_EQ(l.width, out.width);
    EXPECT_EQ(l.height, out.height);
  }
  for (const char* name : {"logo_alpha.png", "logo_palette.png"}) {
    const Picture l = logo_image(fixture(name), 40);
    ASSERT_EQ(l.width, 40) << name;
    EXPECT_EQ(ink(l, 0, 0, 39, 19), 30 * 10) << name;  // only the drawn rectangle is ink
    EXPECT_EQ(ink(l, 5, 5, 34, 14), 300) << name;
  }
  EXPECT_THROW(logo_image("not a picture", 100), PictureError);
}

TEST(ReceiptPictures, BonusBlockGeometry) {
  const QrMatrix m25(25, std::vector<bool>(25, true)), m29(29, std::vector<bool>(29, false));
  struct Case {
    int width;
    const QrMatrix* m;
    int height, head, qr_side, tx;
  } cases[] = {{576, &m25, 265, 38, 200, 233}, {576, &m29, 239, 38, 174, 207}, {384, &m25, 168, 25, 125, 147}};
  for (const Case& c : cases) {
    const auto b = bonus_block_image(c.width, "Müştəri", 0.02, 12.5, "8719", "https://x.test/", c.m);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->height, c.height);
    EXPECT_EQ(ink(*b, 0, 0, c.width - 1, 0), c.width);            // the title band
    EXPECT_EQ(b->grey_at(c.width / 2, c.head + 1), 0);           // the frame's top edge
    EXPECT_EQ(b->grey_at(c.width - 1, c.height - 1), 0);          // its corner
    const int x0 = c.width == 576 ? 15 : 10, y0 = c.head + (c.width == 576 ? 12 : 8);
    EXPECT_EQ(ink(*b, x0, y0, x0 + c.qr_side - 1, y0 + c.qr_side - 1), c.m == &m25 ? c.qr_side * c.qr_side : 0);
    EXPECT_EQ(ink(*b, x0 + c.qr_side, y0, c.tx - 1, c.height - 10), 0);  // the gap before the text
    EXPECT_GT(ink(*b, c.tx, y0, c.width - 10, c.height - 10), 0);
  }
  const QrMatrix no_rows;
  EXPECT_THROW(bonus_block_image(576, "", 0, 0, "", "", &no_rows), PictureError);
  // A link too long for any QR version gives no block.
  EXPECT_FALSE(bonus_block_image(576, "A", 0, 0, "1", std::string(8000, 'x')).has_value());
}

}  // namespace
}  // namespace zp::testing
