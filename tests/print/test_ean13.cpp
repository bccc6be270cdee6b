// EAN-13 modules and SVG barcodes, judged by zint, xmllint, rsvg-convert and zbarimg.
#include <gtest/gtest.h>

#include <algorithm>

#include "print/labels_ean.h"
#include "print/labels_layout.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

// The first row of `zint --dump` as modules; the symbol ends with a bar, so the
// padding of the last hex digit goes.
std::string zint_modules(const std::string& type, const std::string& data) {
  // Standard error is merged into the dump, so a message from zint that holds a non-hex character
  // makes std::stoi throw instead of passing as modules.
  std::string dump = run("zint --dump -b " + type + " -d " + sh_quote(data) + " 2>&1");
  std::string bits;
  for (char c : dump.substr(0, dump.find('\n'))) {
    if (c == ' ') continue;
    const int v = std::stoi(std::string(1, c), nullptr, 16);
    // High bit first, so hex A becomes 1010, the leftmost module leading.
    for (int b = 3; b >= 0; --b) bits += (v >> b) & 1 ? '1' : '0';
  }
  // With no 1 in the row, find_last_of gives npos, and npos + 1 wraps to 0, so the result is
  // empty.
  return bits.substr(0, bits.find_last_of('1') + 1);
}

// Appends the EAN-13 check digit, weighting the digits 1, 3, 1, 3 from the left. For 476000000001
// the sum is 4 + 21 + 6 + 3 = 34, so the digit is 6. The outer % 10 turns the 10 of a sum ending
// in 0 into 0. Needs at least twelve digits.
std::string with_check(const std::string& twelve) {
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (twelve[i] - '0') * (i % 2 ? 3 : 1);
  return twelve + std::to_string((10 - sum % 10) % 10);
}

TEST(Ean13, BitsAgreeWithZint) {
  for (const std::string twelve : {"476000000001", "200000000001", "012345678905", "123456789012", "590123412345",
                                   "978020137962", "300000000000", "699999999999", "811111111111", "455555555555"}) {
    const std::string code = with_check(twelve);
    const std::string bits = _ean13_bits(code);
    // zint gets the twelve digits and adds the check digit itself, so a match also confirms
    // with_check.
    EXPECT_EQ(bits, zint_modules("13", twelve)) << code;
    int bars = 0;
    // Counts the starts of runs of 1s: two bars in each of the three guards and in each of the
    // twelve drawn digits, 6 + 24 = 30.
    for (size_t i = 0; i < bits.size(); ++i) bars += bits[i] == '1' && (i == 0 || bits[i - 1] == '0');
    EXPECT_EQ(bars, 30) << code;
  }
  // A wrong check digit is drawn all the same; only the first 13 characters count.
  EXPECT_EQ(_ean13_bits("4760000000017").size(), 95u);
  EXPECT_EQ(_ean13_bits("4760000000016XYZ"), _ean13_bits("4760000000016"));
  // With no digits only the guards remain: 101, 01010 and 101.
  EXPECT_EQ(_ean13_bits(""), "10101010101");
  EXPECT_THROW(_ean13_bits("47600000A0016"), ValueError);
}

TEST(Ean13, BarModulesAgreeWithZint) {
  // The digit-only codes matter because Code 128 can pack two digits into one symbol, which
  // changes the width.
  for (const std::string code : {"A", "ABC", "Zelmo-128", "a b c d", "12", "1234", "123456", "12345678901234567890"})
    EXPECT_EQ(_bar_modules(code), static_cast<int64_t>(zint_modules("20", code).size())) << code;
}

TEST(Ean13, SvgLayout) {
  // The surrounding blanks are dropped before the 13-digit test. The width is 95 modules plus 10
  // quiet ones on each side, 115; the text line adds 11 to the bar height of 40.
  const std::string svg = barcode_svg("  4760000000016 ");
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 115.0 51\" "
                      "preserveAspectRatio=\"xMidYMid meet\"><rect x=\"10.00\" y=\"0\" width=\"1.00\" height=\"40\"/>"
                      "<rect x=\"12.00\" y=\"0\" width=\"1.00\" height=\"40\"/>",
                      0),
            0u)
      << svg;
  EXPECT_EQ(svg.substr(svg.find("<text")),
            "<text x=\"57.5\" y=\"50\" text-anchor=\"middle\" font-family=\"Arial\" font-size=\"10\">4760000000016</text>"
            "</svg>");
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n'), 0);
  size_t rects = 0;
  for (size_t p = svg.find("<rect"); p != std::string::npos; p = svg.find("<rect", p + 1)) ++rects;
  EXPECT_EQ(rects, 30u);

  // Module width 2.0 scales the quiet zones too: 115 * 2 = 230, with the first bar at 20.
  const std::string bare = barcode_svg("4760000000016", 40, 2.0, false);
  EXPECT_NE(bare.find("viewBox=\"0 0 230.0 40\""), std::string::npos);
  EXPECT_NE(bare.find("<rect x=\"20.00\" y=\"0\" width=\"2.00\" height=\"40\"/>"), std::string::npos);
  EXPECT_EQ(bare.find("<text"), std::string::npos);
  // Two decimals of an inexact module width.
  EXPECT_NE(barcode_svg("4760000000016", 30, 0.333).find("<rect x=\"3.33\" y=\"0\" width=\"0.33\" height=\"30\"/>"),
            std::string::npos);

  for (const Rec& none : {Rec(), Rec(""), Rec("   ")}) EXPECT_EQ(barcode_svg(none), "");
  // Not 13 digits: Code 128, as wide as its modules; numbers by their text.
  EXPECT_NE(barcode_svg("476000000001").find("viewBox=\"0 0 121.0 51\""), std::string::npos);
  EXPECT_NE(barcode_svg(12345).find(">12345</text>"), std::string::npos);
  EXPECT_NE(barcode_svg("a<b&'\"c>").find(">a&lt;b&amp;&#x27;&quot;c&gt;</text>"), std::string::npos);
}

TEST(Ean13, SvgReadsBackWithZbar) {
  TempDir dir("zp-svg");
  for (const std::string code : {"4760000000016", "5901234123457", "ZP-2000<&>'\"", "20000015"}) {
    const std::string svg_path = dir.file("b.svg"), png_path = dir.file("b.png");
    FILE* f = std::fopen(svg_path.c_str(), "wb");
    const std::string svg = barcode_svg(code, 60, 2.0);
    std::fwrite(svg.data(), 1, svg.size(), f);
    std::fclose(f);
    // Starts at a failing value, so the check for 0 passes only once a status has been stored.
    int st = -1;
    EXPECT_EQ(run("xmllint --noout " + svg_path + " 2>&1", &st), "");
    EXPECT_EQ(st, 0);
    // The white background gives the scanner light quiet zones, as the SVG opens straight with its
    // bars. Zoom 3 makes each 2.0 module 6 pixels wide.
    run("rsvg-convert -b white -z 3 -o " + png_path + " " + svg_path, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(run("zbarimg --quiet --raw " + png_path + " 2>/dev/null"), code + "\n");
  }
}

}  // namespace
}  // namespace zp::testing
