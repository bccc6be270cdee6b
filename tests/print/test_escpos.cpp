// ESC/POS bytes of receipts, QR codes, pictures, the feed and report lines.
#include <gtest/gtest.h>

#include "print/escpos.h"
#include "print/labels.h"
#include "print/receipt_pictures.h"
#include "tests/print/print_fixture.h"

namespace zp::testing {
namespace {

// Bytes from hex pairs ("1B 40"), blanks ignored.
std::string hex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i < h.size();) {
    if (h[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

EscposJob job(int cols, const char* charset, bool cut = true, bool drawer = false, const std::string& logo = "") {
  EscposJob j;
  j.cols = cols;
  j.charset = charset;
  j.cut = cut;
  j.drawer = drawer;
  j.logo = logo;
  return j;
}

const std::string RESET = hex("1D 21 00 1B 45 00 1B 61 00 1B 4D 00");
const std::string FEED12 = hex("1B 4A 60");
const std::string CUT = hex("1D 56 42 00");

TEST(Escpos, TextPathLines) {
  struct Case {
    ReceiptLine line;
    int cols;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {{"TOTAL", "CBH"}, 48, hex("1B 61 01 1B 45 01 1B 4D 00 1D 21 01") + "TOTAL\n"},
      {{"x", ""}, 48, hex("1B 61 00 1B 45 00 1B 4D 00 1D 21 00") + "x\n"},
      {{"x", "CR"}, 48, hex("1B 61 01 1B 45 00 1B 4D 00 1D 21 00") + "x\n"},
      {{"x", "WH"}, 48, hex("1B 61 00 1B 45 00 1B 4D 00 1D 21 11") + "x\n"},
      {{"x", "BONUS"}, 48, hex("1B 61 00 1B 45 01 1B 4D 01 1D 21 00") + "x\n"},
      {{"x", "bar"}, 48, hex("1B 61 00 1B 45 00 1B 4D 00 1D 21 00") + "x\n"},
      {{"  Cəmi:   ", ""}, 48, hex("1B 61 00 1B 45 00 1B 4D 00 1D 21 00") + "  Cemi:\n"},
      {{"  Cəmi:   ", "C"}, 48, hex("1B 61 01 1B 45 00 1B 4D 00 1D 21 00") + "Cemi:\n"},
      {{"ZP15", "BAR"}, 48, hex("1B 61 01 1D 68 50 1D 77 02 1D 48 02 1D 66 00 1D 6B 49 06 7B 42 5A 50 31 35 0A")},
      {{"TOTAL", "I"}, 10, hex("1B 61 00 1B 45 01 1B 4D 00 1D 21 00 1D 42 01") + "  TOTAL  " + hex("1D 42 00 0A")},
      {{"ab", "I"}, 6, hex("1B 61 00 1B 45 01 1B 4D 00 1D 21 00 1D 42 01") + "  ab " + hex("1D 42 00 0A")},
      {{std::string("\x1b\x70\x00\x19\xfa", 5), "RAW"}, 48, std::string("\x1b\x70\x00\x19\xfa", 5)},
      // Text never turns into commands: an ESC p inside a name is blanks.
      {{std::string("A\x1bp\x00\x19", 5) + "\x7f" + "B", ""}, 48,
       hex("1B 61 00 1B 45 00 1B 4D 00 1D 21 00") + "A p  " + " B\n"},
  };
  for (const auto& c : cases) {
    const std::string got = build_escpos_styled({c.line}, job(c.cols, "ascii", false));
    EXPECT_EQ(got, hex("1B 40") + c.bytes + RESET + FEED12) << c.line.text << " / " << c.line.style;
  }
}

TEST(Escpos, LineCutsByWidthAndFont) {
  const std::string t(100, 'x');
  for (const auto& [style, cols, n] : std::vector<std::tuple<std::string, int, size_t>>{
           {"", 48, 47}, {"W", 48, 23}, {"S", 48, 63}, {"WS", 48, 23}, {"", 32, 31}, {"W", 32, 15}, {"S", 32, 41}}) {
    const std::string got = build_escpos_styled({{t, style}}, job(cols, "ascii", false));
    EXPECT_EQ(got.size(), 2 + 12 + n + 1 + 12 + 3) << style << cols;
  }
}

TEST(Escpos, HeadAndTail) {
  EXPECT_EQ(build_escpos_styled({}), hex("1B 40") + RESET + FEED12 + CUT);
  EXPECT_EQ(build_escpos_styled({}, job(48, "image")), hex("1B 40 1B 4A 60 1D 56 42 00"));
  const std::string logo = "LOGO";
  EXPECT_EQ(build_escpos_styled({}, job(48, "cp857", false, true, logo)),
            hex("1B 40") + logo + hex("1B 74 0D 1B 70 00 19 FA") + RESET + FEED12);
  EXPECT_EQ(build_escpos(std::string("a\n"), job(48, "ascii", false)), hex("1B 40 61 0A 0A 1B 4A 60"));
  EXPECT_EQ(build_escpos(std::string("a\r\x1b" "b  "), job(48, "image", false)), hex("1B 40 61 20 62 0A 1B 4A 60"));
  EXPECT_EQ(DRAWER_KICK, hex("1B 40 1B 70 00 19 FA"));
}

TEST(Escpos, FeedValues) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "1B 4A 60"}, {"", "1B 4A 60"},   {"0", "1B 4A 00"},   {"45", "1B 4A F0"},
      {"abc", "1B 4A 60"},        {"-3", "1B 4A 00"}, {"7.9", "1B 4A 38"}, {"-2.5", "1B 4A 00"},
  };
  for (const auto& [v, bytes] : cases) EXPECT_EQ(receipt_feed(feed_mm(v)), hex(bytes)) << v.value_or("none");
}

TEST(Escpos, QrCommands) {
  const std::string model = hex("1D 28 6B 04 00 31 41 32 00");
  EXPECT_EQ(escpos_qr("", 5), model + hex("1D 28 6B 03 00 31 43 05 1D 28 6B 03 00 31 45 31") +
                                  hex("1D 28 6B 03 00 31 50 30 1D 28 6B 03 00 31 51 30"));
  const std::string store400 = escpos_qr(std::string(400, 'a'));
  EXPECT_NE(store400.find(hex("1D 28 6B 2F 01 31 50 30") + std::string(300, 'a') + hex("1D 28 6B")), std::string::npos);
  // 150 two-byte letters and one more: the cut keeps whole letters only.
  std::string az;
  for (int i = 0; i < 151; ++i) az += "ə";
  const std::string s = escpos_qr("x" + az);
  EXPECT_NE(s.find(hex("1D 28 6B 2E 01 31 50 30") + "x" + az.substr(0, 298) + hex("1D 28 6B")), std::string::npos);
  EXPECT_EQ(escpos_qr("q", 40)[16], 16);
  // Module size by width: 5 from 40 columns, 4 below, 3 for the small code.
  for (const auto& [style, cols, size] :
       std::vector<std::tuple<std::string, int, int>>{{"QR", 48, 5}, {"QR", 32, 4}, {"QRS", 48, 3}}) {
    const std::string got = build_escpos_styled({{"q", style}}, job(cols, "ascii", false));
    EXPECT_EQ(got, hex("1B 40 1B 61 01") + escpos_qr("q", size) + "\n" + RESET + FEED12);
  }
}

TEST(Escpos, RasterBands) {
  pic::Picture one(10, 1, pic::Mode::Bit);
  one.set(0, 0, pic::BLACK);
  EXPECT_EQ(image_escpos(one), hex("1B 61 01 1D 76 30 00 02 00 01 00 80 00 0A 1B 61 00"));
  EXPECT_EQ(image_escpos(pic::Picture(8, 0, pic::Mode::Bit)), hex("1B 61 01 0A 1B 61 00"));
  pic::Picture tall(9, 300, pic::Mode::Bit);
  tall.set(8, 299, pic::BLACK);
  const std::string b = image_escpos(tall);
  EXPECT_EQ(b.size(), 3 + 3 * 8 + 300 * 2 + 4);
  EXPECT_EQ(b.substr(3, 8), hex("1D 76 30 00 02 00 80 00"));
  EXPECT_EQ(b.substr(3 + 8 + 256, 8), hex("1D 76 30 00 02 00 80 00"));
  EXPECT_EQ(b.substr(3 + 16 + 512, 8), hex("1D 76 30 00 02 00 2C 00"));
  EXPECT_EQ(b.substr(b.size() - 6, 2), hex("00 80"));  // last row: only the ninth dot
}

TEST(Escpos, PicturePathSplicesSpecialLines) {
  const std::vector<ReceiptLine> ab = {{"A", ""}, {"B", "C"}};
  const std::string pic_ab = image_escpos(text_lines_image(ab, 48, 576));
  const std::string pic_c = image_escpos(text_lines_image({{"C", ""}}, 48, 576));
  const std::string got = build_escpos_styled({{"A", ""}, {"B", "C"}, {"q", "QR"}, {"C", ""}}, job(48, "image"));
  EXPECT_EQ(got, hex("1B 40") + pic_ab + hex("1B 61 01") + escpos_qr("q", 5) + "\n" + RESET + pic_c + FEED12 + CUT);
}

TEST(Escpos, LogoBands) {
  EXPECT_EQ(logo_escpos("", 300), "");
  EXPECT_EQ(logo_escpos("not a picture", 300), "");
}

}  // namespace
}  // namespace zp::testing
