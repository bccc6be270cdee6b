// The picture layer: drawing, PNG and JPEG files, screen pixels, resizing.
#include <gtest/gtest.h>

#include <algorithm>

#include "graphics/picture.h"
#include "graphics/picture_io.h"

namespace zp::testing {
namespace {

using namespace pic;

TEST(PictureLayer, DrawingAndFilesRoundTrip) {
  Picture g(7, 5, Mode::Grey, Colour(200));
  fill_rect(g, 5, 3, 9, 9, BLACK);  // clipped at the edges
  outline_rect(g, 0, 0, 3, 3, 1, Colour(10));
  // Both corners belong to a rectangle: the outline from 0,0 to 3,3 is the border of a 4 by 4
  // square, 16 - 4 = 12 dark pixels, and the clipped fill leaves columns 5 and 6 of rows 3 and 4,
  // 4 more.
  EXPECT_EQ(std::count_if(g.data.begin(), g.data.end(), [](uint8_t v) { return v < 128; }), 12 + 4);
  EXPECT_EQ(g.grey_at(1, 1), 200);
  // The crop starts at 4,2, so its pixel 1,1 is the black 5,3 of g, while 4,4 would be 8,6, past
  // the 7 by 5 source.
  Picture c = crop(g, 4, 2, 5, 5);
  EXPECT_EQ(c.grey_at(1, 1), 0);
  EXPECT_EQ(c.grey_at(4, 4), 255);  // outside the source
  invert(c);
  EXPECT_EQ(c.grey_at(1, 1), 255);

  Picture rgb(3, 2, Mode::Rgb, Colour(10, 200, 30));
  for (const Picture& p : {g, rgb, threshold(g, 100)}) {
    const std::string png = encode_png(p);
    const Picture back = decode_image(png);
    EXPECT_EQ(back.width, p.width);
    EXPECT_EQ(back.height, p.height);
    EXPECT_EQ(convert(back, p.mode).data, p.data);
    EXPECT_EQ(probe_size(png)->width, p.width);
  }
  const std::string jpeg = encode_jpeg(Picture(30, 20, Mode::Rgb, Colour(250, 0, 0)), 95);
  EXPECT_EQ(probe_size(jpeg)->height, 20);
  const Picture j = decode_image(jpeg);
  EXPECT_EQ(j.mode, Mode::Rgb);
  EXPECT_NEAR(j.row(10)[15 * 3], 250, 4);
  EXPECT_THROW(decode_image("GIF89a"), PictureError);
  // Forty bytes hold the 8-byte signature and the 25-byte header chunk and break off inside the
  // next one, so a readable size alone must not pass for a picture.
  EXPECT_THROW(decode_image(encode_png(g).substr(0, 40)), PictureError);
  EXPECT_FALSE(probe_size("hello").has_value());
  EXPECT_THROW(Picture(100000, 100000, Mode::Grey), PictureError);
}

TEST(PictureLayer, FromScreenPixels) {
  // Two rows of two BGRX pixels, each row padded to 12 bytes; the fourth byte never shows.
  const uint8_t px[] = {1, 2, 3, 99, 4, 5, 6, 99, 0xEE, 0xEE, 0xEE, 0xEE,
                        7, 8, 9, 99, 10, 11, 12, 99, 0xEE, 0xEE, 0xEE, 0xEE};
  const Picture p = from_bgrx(px, 2, 2, 12);
  EXPECT_EQ(p.mode, Mode::Rgb);
  EXPECT_EQ(p.data, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
}

TEST(PictureLayer, ResizeKeepsFlatAreasAndAveragesDetail) {
  Picture flat(9, 7, Mode::Grey, Colour(77));
  Picture stripes(64, 4, Mode::Grey, WHITE);
  for (int x = 0; x < 64; x += 2) fill_rect(stripes, x, 0, x, 3, BLACK);
  for (Filter f : {Filter::Bilinear, Filter::Bicubic, Filter::Lanczos}) {
    const Picture up = resize(flat, 31, 3, f);
    for (uint8_t v : up.data) EXPECT_EQ(v, 77);
    // Even columns are black and odd ones white, so each of the 8 results spans 4 of either and
    // must come near their mean, 127.5; a filter that only picked single columns would give 0 or
    // 255.
    const Picture down = resize(stripes, 8, 1, f);
    for (uint8_t v : down.data) EXPECT_NEAR(v, 128, 8);
  }
  const Picture bits = resize(threshold(flat, 50), 4, 4, Filter::Bicubic);
  EXPECT_EQ(bits.mode, Mode::Grey);
}

}  // namespace
}  // namespace zp::testing
