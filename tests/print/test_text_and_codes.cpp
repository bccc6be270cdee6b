// Printer text encoding and the Code 128 encoder.
#include <gtest/gtest.h>

#include "core/text.h"
#include "graphics/picture.h"
#include "graphics/picture_io.h"
#include "print/code128.h"
#include "print/text_encoding.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

TEST(TextEncoding, AsciiTextAndReceiptBytes) {
  const std::pair<const char*, const char*> ascii[] = {
      {"Şəkər çörəyi", "Seker coreyi"}, {"İSMAYILLI", "ISMAYILLI"}, {"Əliyev Ələkbər", "Eliyev Elekber"},
      {"12.50 ₼", "12.50 "},           {"Café", "Caf"},           {"X · Y", "X - Y"},
      {"", ""},                        {"a\nb\tc", "a\nb\tc"},
  };
  for (auto [in, out] : ascii) EXPECT_EQ(ascii_text(in), out) << in;
  EXPECT_EQ(_encode_receipt("Növbə №5", "ascii"), "Novbe 5");
  EXPECT_EQ(_encode_receipt("Növbə №5", "cp857"), "N\x94v" "be ?5");
  EXPECT_EQ(_encode_receipt("Növbə №5", "CP857"), "Novbe 5");
  EXPECT_EQ(_encode_receipt("Növbə", "image"), "Novbe");
  EXPECT_EQ(_encode_receipt("Alış-verişə görə təşəkkür edirik!", "cp857"),
            "Al\x8d\x9f-veri\x9f" "e g\x94re te\x9f" "ekk\x81r edirik!");
  EXPECT_EQ(_encode_receipt("", "cp857"), "");
  ASSERT_EQ(CHARSETS.size(), 3u);
  EXPECT_EQ(CHARSETS[2].first, "cp857");
}

// Every character iconv maps to code page 857 gives the same byte; the rest give "?".
TEST(TextEncoding, Cp857AgreesWithIconv) {
  TempDir dir("zp-cp857");
  std::string all;
  for (char32_t c = 0x20; c < 0x2600; ++c)
    if (c != 0x259 && c != 0x18F && (c < 0xD800 || c > 0xDFFF)) all += u8_encode(c);
  // One character a line, so iconv's refusals stay where they are.
  std::string text, expect;
  for (char32_t c : u8_decode(all)) text += u8_encode(c) + "\n";
  {
    FILE* f = std::fopen(dir.file("in.txt").c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // -c drops what it cannot convert: an empty line means "?".
  const std::string conv = run("iconv -c -f UTF-8 -t CP857 " + dir.file("in.txt") + " 2>/dev/null");
  std::string got;
  for (const std::string& line : split(conv, '\n')) got += line.empty() ? "?" : line;
  got.pop_back();  // the split's last, empty piece
  std::string mine = _encode_receipt(all, "cp857");
  ASSERT_EQ(mine.size(), got.size());
  size_t differences = 0;
  for (size_t i = 0; i < mine.size(); ++i) differences += mine[i] != got[i];
  EXPECT_EQ(differences, 0u);
  EXPECT_EQ(_encode_receipt("əƏ", "cp857"), "eE");
}

// Symbol values of the module string, read back through the pattern table.
std::vector<int> values_of(const std::string& modules) {
  std::vector<int> out;
  size_t i = 0;
  while (i < modules.size()) {
    std::string widths;
    const size_t elements = modules.size() - i == 13 ? 7 : 6;
    for (size_t e = 0; e < elements; ++e) {
      size_t run = 0;
      while (i < modules.size() && modules[i] == (e % 2 == 0 ? '1' : '0')) ++i, ++run;
      widths += static_cast<char>('0' + run);
    }
    for (size_t v = 0; v < _C128.size(); ++v)
      if (widths == _C128[v]) out.push_back(static_cast<int>(v));
  }
  return out;
}

TEST(Code128, SymbolValues) {
  const std::pair<std::string, std::vector<int>> cases[] = {
      {"", {104, 1, 106}},
      {"42", {104, 20, 18, 57, 106}},
      {"4711", {105, 47, 11, 71, 106}},
      {"0000", {105, 0, 0, 2, 106}},
      {"98765", {104, 25, 24, 23, 22, 21, 27, 106}},
      {"ABC", {104, 33, 34, 35, 1, 106}},
      {"Aə", {104, 33, 95, 18, 106}},
      {"\t", {104, 0, 1, 106}},
      {"١٢٣٤", {104, 95, 95, 95, 95, 24, 106}},  // other scripts' digits stay in set B
  };
  for (const auto& [text, values] : cases) {
    const std::string m = code128_modules(text);
    EXPECT_EQ(values_of(m), values) << text;
    EXPECT_EQ(m.size(), 11 * (values.size() - 1) + 13);
    EXPECT_EQ(m.substr(m.size() - 13), "1100011101011");
  }
  EXPECT_EQ(code128_modules("").size(), 35u);
  EXPECT_EQ(code128_modules("ABC").substr(0, 11), "11010010000");
  EXPECT_EQ(values_of(code128_modules("1234567890123")).size(), 13u + 3);
  EXPECT_EQ(values_of(code128_modules("12345678901234")).size(), 7u + 3);
}

// Every symbol of both code sets, drawn with a quiet zone, reads back through zbarimg.
TEST(Code128, DecodesWithZbar) {
  TempDir dir("zp-c128");
  std::string set_b, set_c;
  for (char c = ' '; c < 127; ++c) set_b += c;
  for (int v = 0; v < 100; ++v) set_c += std::to_string(v / 10) + std::to_string(v % 10);
  for (const std::string& text : {set_b.substr(0, 48), set_b.substr(48), set_c, std::string("ZP20000015")}) {
    const std::string m = code128_modules(text);
    const int mod = 2, quiet = 20;
    pic::Picture p(static_cast<int>(m.size()) * mod + 2 * quiet * mod, 80, pic::Mode::Bit);
    for (size_t i = 0; i < m.size(); ++i)
      if (m[i] == '1')
        pic::fill_rect(p, (quiet + static_cast<int>(i)) * mod, 10, (quiet + static_cast<int>(i)) * mod + mod - 1, 70,
                       pic::BLACK);
    const std::string path = dir.file("c128.png");
    FILE* f = std::fopen(path.c_str(), "wb");
    const std::string png = pic::encode_png(p);
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
    EXPECT_EQ(run("zbarimg --quiet --raw " + path + " 2>/dev/null"), text + "\n");
  }
}

}  // namespace
}  // namespace zp::testing
