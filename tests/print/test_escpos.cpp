// ESC/POS bytes of receipts, QR codes, pictures, the feed and report lines.
#include <gtest/gtest.h>

#include "print/escpos.h"
#include "print/fonts.h"
#include "print/labels.h"
#include "print/receipt_pictures.h"
#include "print/receipt_preview.h"
#include "tests/print/labels_probe.h"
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
    // Blanks may stand between pairs but not inside one: "1 B" would read as 01 and shift
    // everything after it. A pair that does not start with a hex digit makes std::stoi throw.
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

// Size, bold, alignment and font back to normal, three bytes each. These constants contain zero
// bytes, so they are std::string and compare by full length; a C string would end at the first 00.
const std::string RESET = hex("1D 21 00 1B 45 00 1B 61 00 1B 4D 00");
// ESC J takes dots: 0x60 is 96, which is 12 mm at 8 dots per mm.
const std::string FEED12 = hex("1B 4A 60");
const std::string CUT = hex("1D 56 42 00");

TEST(Escpos, TextPathLines) {
  // bytes holds only what the line itself adds. The start, reset and feed around it are the same
  // for every case and are joined on in the loop.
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
  // The limit is one less than the characters that fit. Double width halves the columns, 48 / 2 -
  // 1 = 23. The small font fits four for every three, 48 * 4 / 3 - 1 = 63, and 32 columns give 42
  // - 1 = 41 after rounding down. With W and S together the double width decides.
  for (const auto& [style, cols, n] : std::vector<std::tuple<std::string, int, size_t>>{
           {"", 48, 47}, {"W", 48, 23}, {"S", 48, 63}, {"WS", 48, 23}, {"", 32, 31}, {"W", 32, 15}, {"S", 32, 41}}) {
    const std::string got = build_escpos_styled({{t, style}}, job(cols, "ascii", false));
    // Sizes in order: ESC @, four setup commands of three bytes, the text, its line feed, RESET
    // and the feed.
    EXPECT_EQ(got.size(), 2 + 12 + n + 1 + 12 + 3) << style << cols;
  }
}

TEST(Escpos, HeadAndTail) {
  EXPECT_EQ(build_escpos_styled({}), hex("1B 40") + RESET + FEED12 + CUT);
  // An empty picture job has no text state to undo, so RESET is absent here.
  EXPECT_EQ(build_escpos_styled({}, job(48, "image")), hex("1B 40 1B 4A 60 1D 56 42 00"));
  const std::string logo = "LOGO";
  // The order is fixed: the logo straight after ESC @, then the code page, then the drawer pulse,
  // then the text.
  EXPECT_EQ(build_escpos_styled({}, job(48, "cp857", false, true, logo)),
            hex("1B 40") + logo + hex("1B 74 0D 1B 70 00 19 FA") + RESET + FEED12);
  EXPECT_EQ(build_escpos(std::string("a\n"), job(48, "ascii", false)), hex("1B 40 61 0A 0A 1B 4A 60"));
  // The literal is split because \x1bb would be read as one longer hex escape. The two control
  // characters leave a single blank, and the blanks at the end of the line are dropped.
  EXPECT_EQ(build_escpos(std::string("a\r\x1b" "b  "), job(48, "image", false)), hex("1B 40 61 20 62 0A 1B 4A 60"));
  // Sent on its own, the pulse needs its own ESC @; inside a job the one at the start serves.
  EXPECT_EQ(DRAWER_KICK, hex("1B 40 1B 70 00 19 FA"));
}

TEST(Escpos, FeedValues) {
  // Missing, empty and unreadable values give 12 mm. Numbers lose their fraction, so 7.9 is 7 * 8
  // = 56 = 0x38, and are held between 0 and 30 mm: 45 becomes 30 * 8 = 240 = 0xF0. ESC J has one
  // byte for the dots, so 32 mm would already overflow it.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "1B 4A 60"}, {"", "1B 4A 60"},   {"0", "1B 4A 00"},   {"45", "1B 4A F0"},
      {"abc", "1B 4A 60"},        {"-3", "1B 4A 00"}, {"7.9", "1B 4A 38"}, {"-2.5", "1B 4A 00"},
  };
  for (const auto& [v, bytes] : cases) EXPECT_EQ(receipt_feed(feed_mm(v)), hex(bytes)) << v.value_or("none");
}

TEST(Escpos, QrCommands) {
  const std::string model = hex("1D 28 6B 04 00 31 41 32 00");
  // After the model come module size, error correction, store and print. The store length counts
  // three bytes more than the data, so an empty text still gives 03 00.
  EXPECT_EQ(escpos_qr("", 5), model + hex("1D 28 6B 03 00 31 43 05 1D 28 6B 03 00 31 45 31") +
                                  hex("1D 28 6B 03 00 31 50 30 1D 28 6B 03 00 31 51 30"));
  const std::string store400 = escpos_qr(std::string(400, 'a'));
  // The data is cut to 300 bytes: 300 + 3 = 303 = 0x012F, sent low byte first. The next command's
  // opening bytes in the pattern prove that the data ends there.
  EXPECT_NE(store400.find(hex("1D 28 6B 2F 01 31 50 30") + std::string(300, 'a') + hex("1D 28 6B")), std::string::npos);
  // 150 two-byte letters and one more: the cut keeps whole letters only.
  std::string az;
  for (int i = 0; i < 151; ++i) az += "ə";
  // The leading x puts the 300-byte limit in the middle of a letter. 1 + 149 * 2 = 299 bytes
  // remain, and 299 + 3 = 302 = 0x012E.
  const std::string s = escpos_qr("x" + az);
  EXPECT_NE(s.find(hex("1D 28 6B 2E 01 31 50 30") + "x" + az.substr(0, 298) + hex("1D 28 6B")), std::string::npos);
  // The model command fills bytes 0 to 8 and the size command 9 to 16, so index 16 is the module
  // size, capped at 16.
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
  // Ten dots need two bytes a row, and the first dot is the top bit of the first byte, 0x80.
  EXPECT_EQ(image_escpos(one), hex("1B 61 01 1D 76 30 00 02 00 01 00 80 00 0A 1B 61 00"));
  // Without rows there is no band, but the centring, line feed and return to the left remain.
  EXPECT_EQ(image_escpos(pic::Picture(8, 0, pic::Mode::Bit)), hex("1B 61 01 0A 1B 61 00"));
  pic::Picture tall(9, 300, pic::Mode::Bit);
  tall.set(8, 299, pic::BLACK);
  const std::string b = image_escpos(tall);
  // 300 rows split into bands of 128, 128 and 44 (0x2C), each with an 8-byte header. Three bytes
  // of centring stand before them, four of line feed and left alignment after.
  EXPECT_EQ(b.size(), 3 + 3 * 8 + 300 * 2 + 4);
  EXPECT_EQ(b.substr(3, 8), hex("1D 76 30 00 02 00 80 00"));
  EXPECT_EQ(b.substr(3 + 8 + 256, 8), hex("1D 76 30 00 02 00 80 00"));
  EXPECT_EQ(b.substr(3 + 16 + 512, 8), hex("1D 76 30 00 02 00 2C 00"));
  EXPECT_EQ(b.substr(b.size() - 6, 2), hex("00 80"));  // last row: only the ninth dot
}

TEST(Escpos, PicturePathSplicesSpecialLines) {
  const std::vector<ReceiptLine> ab = {{"A", ""}, {"B", "C"}};
  // A and B must be drawn together: neighbouring text lines share one picture, and only a special
  // line such as the QR code ends it. 576 dots over 48 columns are 12 dots a column.
  const std::string pic_ab = image_escpos(text_lines_image(ab, 48, 576));
  const std::string pic_c = image_escpos(text_lines_image({{"C", ""}}, 48, 576));
  const std::string got = build_escpos_styled({{"A", ""}, {"B", "C"}, {"q", "QR"}, {"C", ""}}, job(48, "image"));
  // RESET follows the QR code because its commands changed the alignment; the pictures around it
  // need none.
  EXPECT_EQ(got, hex("1B 40") + pic_ab + hex("1B 61 01") + escpos_qr("q", 5) + "\n" + RESET + pic_c + FEED12 + CUT);
}

}  // namespace
}  // namespace zp::testing

namespace zp::testing {
namespace {

// The raster bands of a job drawn back into one picture.
pic::Picture bands_picture(const std::string& b) {
  std::vector<std::string> rows;
  int wb = 0;
  // The search resumes behind the rows of the band just read, so picture data that happens to look
  // like a header is not taken for one.
  for (size_t at = b.find(hex("1D 76 30 00")); at != std::string::npos; at = b.find(hex("1D 76 30 00"), at)) {
    const auto u = [&](size_t i) { return static_cast<unsigned char>(b[at + i]); };
    // u reads relative to at, which it captures by reference, so width and height must be taken
    // before at moves past the header.
    wb = u(4) + 256 * u(5);
    const int bh = u(6) + 256 * u(7);
    at += 8;
    for (int y = 0; y < bh; ++y, at += static_cast<size_t>(wb)) rows.push_back(b.substr(at, static_cast<size_t>(wb)));
  }
  // The width comes from the last band, so all bands must be equally wide. No band at all gives an
  // empty picture.
  pic::Picture p(wb * 8, static_cast<int>(rows.size()), pic::Mode::Grey);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (static_cast<unsigned char>(rows[static_cast<size_t>(y)][static_cast<size_t>(x / 8)]) & (0x80 >> (x % 8)))
        p.set(x, y, pic::BLACK);
  return p;
}

TEST_F(PrintTest, BonusBlockBandsCarryAReadableQr) {
  const std::string url = "https://dorvane.az/bonus/#q=AB12";
  const std::string b = bonus_block_escpos(576, "Aynur", 1.5, 3.5, "AB12", url);
  ASSERT_FALSE(b.empty());
  // Equality with one line also proves that nothing else in the block was read as a code.
  EXPECT_EQ(zbar(write("bonus.png", pic::encode_png(bands_picture(b)))), url + "\n");
}

TEST_F(PrintTest, BonusLinesBecomeRawOrText) {
  const ReceiptLine bonus{R"({"name": "Aynur", "earned": 1, "balance": 3.5, "code": 77, "url": "https://x.az/b"})",
                          "BONUS"};
  const auto raw = LabelsProbe::_bonus_raw({{"a", ""}, bonus, {"b", "C"}, bonus}, 48);
  ASSERT_EQ(raw.size(), 4u);
  // Each bonus line is replaced in its own place, so the lines between keep their order.
  EXPECT_EQ(raw[1].style, "RAW");
  EXPECT_EQ(raw[3].style, "RAW");
  EXPECT_EQ(raw[2], (ReceiptLine{"b", "C"}));
  // No QR code from an empty link: the text form.
  const ReceiptLine no_qr{R"({"name": "Aynur", "earned": 1, "balance": 3.5, "code": 77, "url": ""})", "BONUS"};
  const auto text = LabelsProbe::_bonus_raw({no_qr}, 48);
  // One bonus line grows to five here, so later lines of a receipt would move down. The numeric
  // code 77 is accepted as well as a text one.
  ASSERT_EQ(text.size(), 5u);
  EXPECT_EQ(text[2], (ReceiptLine{"Balans: 3.50 AZN", "CB"}));
  EXPECT_EQ(text[4].text, bonus_page_text() + " · kod 77");
  EXPECT_THROW(LabelsProbe::_bonus_raw({{"{}", "BONUS"}}, 48), std::exception);
}

TEST_F(PrintTest, ReceiptLogoFromTheStoredSetting) {
  const std::string png = pic::encode_png(pic::Picture(40, 20, pic::Mode::Grey, pic::BLACK));
  const std::string b64 = base64_encode(png);
  auto logo = [&](const std::string& text, const std::string& w, int dots = 576) {
    return receipt_logo(dots, MetaView(store, Rec{{"receipt_logo", text}, {"receipt_logo_w", w}}));
  };
  const auto as_url = logo("data:image/png;base64," + b64, "");
  ASSERT_TRUE(as_url);
  // An empty width setting means 60 percent, and a data URL prefix makes no difference.
  EXPECT_EQ(as_url->data, logo(b64, "60")->data);
  const struct {
    std::string w;
    int dots, width;
  } widths[] = {{"150", 576, 576}, {"10", 576, 115}, {"60", 384, 230}, {" 60 ", 576, 345}};
  for (const auto& c : widths) {
    const auto l = logo(b64, c.w, c.dots);
    ASSERT_TRUE(l) << c.w;
    EXPECT_EQ(l->data, logo_image(png, c.width).data) << c.w;
  }
  for (const auto& [text, w] : {std::pair<std::string, std::string>{b64, "abc"}, {b64, "60.5"}, {"%%%", ""},
                                {"", ""}, {"bm90IGEgcGljdHVyZQ==", ""}})
    EXPECT_FALSE(logo(text, w)) << text << " " << w;
}

TEST_F(PrintTest, UndrawableTextFallsBackToPlainLines) {
  // A font file that is no font: the text pictures cannot be drawn.
  const std::string bad = write("bad.ttf", "not a font");
  // The finder is shared by the whole process, so it is put back right after the build; later
  // tests would otherwise draw with the broken font.
  set_font_finder([bad](const std::string&) { return bad; });
  const std::string got = build_escpos_styled(
      {{"Cəmi " + std::string(60, 'x'), "CB"}, {"q", "QR"}, {std::string("a\x1b" "b"), ""}}, job(48, "image"));
  set_font_finder(nullptr);
  // The plain form loses centring and bold and is cut to 47 characters, "Cemi " and 42 x. The QR
  // code is still sent as commands.
  EXPECT_EQ(got, hex("1B 40") + "Cemi " + std::string(42, 'x') + "\n" + hex("1B 61 01") + escpos_qr("q", 5) + "\n" +
                     RESET + "a b\n" + FEED12 + CUT);
}

TEST(Escpos, ReportLines) {
  // The number splits into 2 * 10000000 + 15 and prints as K2-15.
  const Rec sh = {{"id", 20000015}, {"opened_at", "2024-05-01T14:03:09"}};
  Rec rep = {{"sales_n", 3},  {"sales", 12.5},  {"cash", 10},     {"card", 2.5},     {"discount", 0},
             {"refunds_n", 1}, {"refunds", 2},  {"net", 10.5},    {"cash_ops_in", 0}, {"cash_exp", 15.5},
             {"cash_in_box", -4}};
  const auto l = Labels::report_lines(sh, rep, true, 32, "2024-05-01 22:10");
  EXPECT_EQ(l[0], (ReceiptLine{"Z-HESABAT · Növbə №K2-15", "CB"}));
  EXPECT_EQ(l[1], (ReceiptLine{"2024-05-01 14:03 — 2024-05-01 22:10", "C"}));
  EXPECT_EQ(l[2].text, std::string(31, '-'));
  // Rows are 31 characters wide on 32 columns: 7 + 19 + 5. Letters are counted, not bytes, or ə
  // would pull the amount one place left.
  EXPECT_EQ(l[4].text, "  Cəmi:" + std::string(19, ' ') + "12.50");
  ASSERT_EQ(l.size(), 14u);
  EXPECT_EQ(l[12].text.rfind("Kassadan xərc:", 0), 0u);
  EXPECT_EQ(l[13].text, "Kassada nağd:" + std::string(13, ' ') + "-4.00");
  // A missing total must fail instead of printing as zero.
  rep.erase("net");
  EXPECT_THROW(Labels::report_lines(sh, rep, false, 48, ""), std::exception);
}

}  // namespace
}  // namespace zp::testing
