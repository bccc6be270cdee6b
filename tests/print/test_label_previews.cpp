// Label previews: the TSPL job drawn command by command, the layout
// preview, the choice between them, and zbarimg reading a preview's EAN-13.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/errors.h"
#include "graphics/picture_io.h"
#include "print/fonts.h"
#include "print/labels_ean.h"
#include "print/labels_jobs.h"
#include "print/labels_layout.h"
#include "print/labels_preview.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

const std::string HEAD = "SIZE 30.0 mm,20.0 mm\r\nGAP 2.0 mm,0\r\nCLS\r\n";

uint8_t grey(const pic::Picture& p, int x, int y) { return p.grey_at(x, y); }

// A 478 x 318 label with the drawing lines between CLS and PRINT, at scale 2.
pic::Picture one(const std::string& body, int64_t scale = 2) {
  auto pics = render_tspl(HEAD + body + "PRINT 1,1\r\n", scale);
  EXPECT_EQ(pics.size(), 1u);
  return pics.empty() ? pic::Picture(1, 1, pic::Mode::Rgb) : pics[0];
}

bool same(const pic::Picture& a, const pic::Picture& b) {
  return a.width == b.width && a.height == b.height && a.data == b.data;
}

TEST(LabelPreviewTspl, LabelsOutlinesAndLines) {
  const pic::Picture blank = one("");
  ASSERT_EQ(blank.width, 478);
  ASSERT_EQ(blank.height, 318);
  EXPECT_EQ(grey(blank, 0, 0), 180);
  EXPECT_EQ(grey(blank, 1, 1), 180);
  EXPECT_EQ(grey(blank, 477, 317), 180);
  EXPECT_EQ(grey(blank, 2, 2), 255);

  // How many pictures a job gives.
  struct Count {
    std::string job;
    size_t pictures;
  };
  const Count counts[] = {
      {HEAD + "PRINT 1,1\r\nCLS\r\nPRINT 1\r\n", 2},
      {HEAD + "PRINT 3,1\r\n", 1},
      {HEAD, 0},
      {"", 0},
      {"PRINT 1\r\n", 0},
      {"SIZE 30 mm,20 mm\n  CLS  \nPRINT 1", 1},  // blanks around CLS
      {"SIZE 30 mm,20 mm\ncls\nPRINT 1", 0},
      {"SIZE 30 mm,20 mm\x0b" "CLS\x1dPRINT 1\u2028", 1},  // every Unicode line break splits
  };
  for (const auto& c : counts) EXPECT_EQ(render_tspl(c.job).size(), c.pictures) << c.job;

  // Lines the printer would not take as written are passed over.
  for (const char* line : {"TEXT 10, 20,\"2\",0,1,1,\"A\"", "TEXT 10,20,\"2.5\",0,1,1,\"A\"", "text 10,20,\"2\",0,1,1,\"A\"",
                           "TEXT 10,20,\"2\",0,1,1,\"A", "BAR 10,20,-5,2", "GAP 2 mm,0", "BARCODE 1,2,\"128\",3,0,0,2,2,x"})
    EXPECT_TRUE(same(one(std::string(line) + "\r\n"), blank)) << line;

  // BAR: width x s by height x s pixels.
  const pic::Picture bar = one("BAR 10,20,100,2\r\n");
  EXPECT_EQ(grey(bar, 20, 40), 0);
  EXPECT_EQ(grey(bar, 219, 43), 0);
  for (auto [x, y] : {std::pair{19, 40}, {220, 40}, {20, 39}, {20, 44}}) EXPECT_EQ(grey(bar, x, y), 255) << x << "," << y;
  const pic::Picture left = one("BAR -5,20,10,2\r\n");
  EXPECT_EQ(grey(left, 9, 40), 0);
  EXPECT_EQ(grey(left, 10, 40), 255);

  // REVERSE twice restores; past the picture only the inside turns.
  const std::string text = "TEXT 10,20,\"3\",0,1,1,\"Reng\"\r\n";
  const pic::Picture t = one(text);
  EXPECT_TRUE(same(one(text + "REVERSE 5,5,100,50\r\nREVERSE 5,5,100,50\r\n"), t));
  const pic::Picture edge = one("REVERSE 200,100,500,500\r\n");
  EXPECT_EQ(grey(edge, 400, 200), 0);
  EXPECT_EQ(grey(edge, 399, 199), 255);

  // CLS drops a label not yet printed; a SIZE after CLS changes only the next outline.
  EXPECT_TRUE(same(one(text + "CLS\r\n"), blank));
  const pic::Picture resized = one("SIZE 10 mm,10 mm\r\n");
  ASSERT_EQ(resized.width, 478);
  EXPECT_EQ(grey(resized, 157, 157), 180);
  EXPECT_EQ(grey(resized, 477, 317), 255);

  // Sizes: no number fails, a huge label is refused, bytes that are not UTF-8 draw.
  EXPECT_THROW(render_tspl("SIZE 1.2.3 mm,2 mm\nCLS\nPRINT 1"), ValueError);
  try {
    render_tspl("SIZE 30000 mm,20000 mm\nCLS\nPRINT 1");
    FAIL();
  } catch (const LabelError& e) {
    EXPECT_STREQ(e.what(), "Etiket ölçüsü çox böyükdür (ən çoxu 300 mm)");
  }
  EXPECT_EQ(render_tspl("SIZE 0.05 mm,0.05 mm\nCLS\nPRINT 1")[0].width, 1);
  EXPECT_NO_THROW(one("TEXT 1,1,\"2\",0,1,1,\"\xff\xfe\"\r\n"));
}

TEST(LabelPreviewTspl, TextsAtThePrintersPitch) {
  // Each character where the printer puts it, in a font sized from the cell height.
  struct Case {
    std::string line;
    int64_t scale;
    int px, x, pitch, y;
  };
  const Case cases[] = {
      {"TEXT 10,20,\"2\",0,1,1,\"ABC\"", 2, 38, 20, 24, 40},
      {"TEXT 10,20,\"1\",0,1,1,\"ABC\"", 2, 22, 20, 16, 40},
      {"TEXT 10,20,\"1\",0,1,1,\"ABC\"", 1, 11, 10, 8, 20},
      {"TEXT 10,20,\"2\",0,1,0,\"ABC\"", 2, 6, 20, 24, 40},
      {"TEXT 10,20,\"2\",0,2,1,\"ABC\"", 2, 38, 20, 48, 40},
      {"TEXT 10,20,\"9\",90,1,1,\"ABC\"", 2, 38, 20, 24, 40},  // unknown font: 12 x 20 cell; no rotation
      {"TEXT 5,20,\"2\",0,1,1,\"A\"B\"", 1, 19, 5, 12, 20},  // the content runs to the last quote
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    pic::Picture want = one("", c.scale);
    const pic::Font f = _mono_face(c.px);
    int i = 0;
    for (char ch : c.line.substr(c.line.rfind(",\"") + 2, c.line.size() - c.line.rfind(",\"") - 3))
      f.draw(want, c.x + i++ * c.pitch, c.y, std::string(1, ch), pic::BLACK);
    EXPECT_TRUE(same(one(c.line + "\r\n", c.scale), want));
  }
}

TEST(LabelPreviewTspl, Barcodes) {
  const std::string code = "4760000000016";
  const std::string bits = _ean13_bits(code);
  for (int flag : {1, 0}) {
    const pic::Picture p = one("BARCODE 16,100,\"EAN13\",50," + std::to_string(flag) + ",0,2,2,\"" + code + "\"\r\n");
    for (int i = 0; i < 95; ++i)
      for (int y : {200, 300})
        EXPECT_EQ(grey(p, 32 + 4 * i + 2, y), bits[static_cast<size_t>(i)] == '1' ? 0 : 255) << i << " " << y;
    EXPECT_EQ(grey(p, 32, 199), 255);
    EXPECT_EQ(grey(p, 32, 301), 255);
    int ink = 0;  // the digits, centred on x 222 from row 304 (the label ends at 317)
    for (int y = 304; y < 316; ++y)
      for (int x = 100; x < 345; ++x) ink += grey(p, x, y) < 128;
    EXPECT_EQ(ink > 0, flag == 1);
  }
  // The stand-in of other codes: start, MD5 bits, stop; as wide as the printed symbol while the bits last.
  EXPECT_EQ(imitation_modules("abc", 4), "11010010000" "10010000000000010101000010011000001111001101" "1100011101011");
  struct Width {
    std::string code;
    int repeats;
    size_t modules;
  };
  const Width widths[] = {{"ABC", 4, 68},  {"A", 4, 46},   {"", 4, 35},   {std::string(45, 'x'), 4, 530},
                          {std::string(46, 'x'), 4, 536},  {std::string(60, 'x'), 4, 536},
                          {"ABC", 1, 68},  {std::string(11, 'x'), 1, 152}, {"", 1, 35}};
  for (const auto& w : widths) EXPECT_EQ(imitation_modules(w.code, w.repeats).size(), w.modules) << w.code;
  // "ean13" counts as EAN13; a 12-digit EAN13 and a 13-digit "128" are stand-ins.
  const auto width_of = [&](const std::string& type, const std::string& c) {
    const pic::Picture p = one("BARCODE 0,10,\"" + type + "\",20,0,0,1,1,\"" + c + "\"\r\n", 1);
    int last = -1;
    for (int x = 0; x < p.width - 2; ++x)
      if (grey(p, x, 15) == 0) last = x;
    return last + 1;
  };
  EXPECT_EQ(width_of("ean13", code), 95);
  EXPECT_EQ(width_of("EAN13", code.substr(0, 12)), 101);
  EXPECT_EQ(imitation_modules(code, 4).size(), 95u);
}

TEST(LabelPreviewLayout, SizesRoutesAndFlags) {
  const Rec it = {{"name", "Alma qırmızı"}, {"price", "1.20 AZN"}, {"barcode", "4760000000016"}, {"qty", 5}};
  auto [p, over] = preview_image(it, Rec::object());
  EXPECT_EQ(p.width, 717);
  EXPECT_EQ(p.height, 477);
  EXPECT_EQ(grey(p, 0, 0), 180);
  EXPECT_EQ(grey(p, 716, 476), 180);
  EXPECT_FALSE(over);
  EXPECT_EQ(preview_image(it, Rec{{"label_w", "58,5"}}, 1).first.width, 467);
  EXPECT_EQ(preview_image(it, Rec{{"label_w", "abc"}}, 1).first.width, 239);
  // Kinds the layouts do not know are drawn with the barcode layout.
  const auto a = preview_image(it, Rec{{"label_kind", "price"}}, 1).first;
  EXPECT_TRUE(same(a, preview_image(it, Rec::object(), 1).first));
  EXPECT_FALSE(same(a, preview_image(it, Rec{{"label_kind", "geyim"}}, 1).first));
  const Rec big = {{"label_name_lines", "2"}, {"label_name_font", "4"}, {"label_price_font", "5"}};
  Rec crowded = it;
  crowded["name"] = std::string(60, 'W');
  EXPECT_TRUE(preview_image(crowded, big, 1).second);
  EXPECT_THROW(preview_image(it, Rec{{"label_h", "301"}}), LabelError);
  EXPECT_THROW(preview_image(it, Rec{{"label_h", "nan"}}), LabelError);

  // The set: one picture per item from the TSPL job, whatever the copies; ZPL uses the layouts.
  const std::vector<Rec> items = {it, it};
  auto tspl = preview_images(items, Rec::object(), 3);
  ASSERT_EQ(tspl.size(), 2u);
  EXPECT_EQ(it["qty"], 5);
  Rec single = it;
  single["qty"] = 1;
  EXPECT_TRUE(same(tspl[0].first, render_tspl(build_tspl({single}, 30.0, 20.0, 2.0), 3)[0]));
  for (const char* lang : {"ZPL", "zpl"}) {
    auto zpl = preview_images(items, Rec{{"label_lang", lang}}, 3);
    ASSERT_EQ(zpl.size(), 2u);
    EXPECT_TRUE(same(zpl[0].first, preview_image(it, Rec::object(), 3).first));
  }
  EXPECT_TRUE(preview_images({}, Rec::object()).empty());
  // Tags have no layout flag; a TSPL job that fails falls back to the layouts, whose error then shows.
  auto tag = preview_images({Rec{{"name", std::string(200, 'W')}, {"price", "1"}}}, Rec{{"label_kind", "price"}});
  EXPECT_FALSE(tag[0].second);
  // Layout kinds carry their layout's flag on the TSPL route too.
  EXPECT_TRUE(preview_images({crowded}, big, 1)[0].second);
  EXPECT_THROW(preview_images({Rec{{"name", "N"}}}, Rec::object()), std::exception);
  EXPECT_THROW(preview_images({it}, Rec{{"label_w", "30000"}}, 3), LabelError);
}

TEST(LabelPreviewLayout, CharactersAtThePrintersPitch) {
  // The name drawn against the same label without it: each character at the
  // printer's pitch: 12 dots for font "2" on a barcode label, 14 on clothing
  // labels, whose large fonts keep their cell width.
  struct Case {
    std::string kind;
    std::map<std::string, int64_t> pitch;
  };
  for (const Case& c : {Case{"barcode", {{"2", 12}, {"3", 16}, {"4", 24}}}, Case{"geyim", {{"2", 14}, {"3", 18}, {"4", 24}}}}) {
    SCOPED_TRACE(c.kind);
    const Rec cfg = {{"label_kind", c.kind}, {"label_w", "58"}, {"label_h", "40"}};
    Rec it = {{"name", "ABC"}, {"price", "1.00 AZN"}, {"model", "M"}};
    Rec bare = it;
    bare["name"] = "";
    auto layout = [&](const Rec& item) {
      return c.kind == "geyim" ? geyim_layout(item, 463, 319, style_from_cfg(cfg)).elements
                               : barcode_layout(item, 463, 319, style_from_cfg(cfg)).elements;
    };
    const auto with = layout(it), without = layout(bare);
    ASSERT_EQ(with.size(), without.size());
    pic::Picture want = preview_image(bare, cfg, 1).first;
    int named = 0;
    for (size_t i = 0; i < with.size(); ++i) {
      if (with[i] == without[i]) continue;
      const auto& e = with[i];
      ASSERT_TRUE(e.kind == "text" || e.kind == "rtext");
      const int64_t pitch = c.pitch.at(e.font);
      const pic::Font f = _mono_face(static_cast<int>(ch(e.font) * e.mul));
      int k = 0;
      for (char ch : e.text)
        f.draw(want, static_cast<double>(e.x + k++ * pitch * e.mul), static_cast<double>(e.y), std::string(1, ch),
               e.kind == "rtext" ? pic::WHITE : pic::BLACK);
      ++named;
    }
    EXPECT_GE(named, 1);  // bold names are drawn twice
    EXPECT_TRUE(same(preview_image(it, cfg, 1).first, want));
  }
}

TEST(LabelPreviewLayout, ZbarReadsTheCentredEan13) {
  TempDir dir("zp-preview");
  const Rec it = {{"name", "Alma"}, {"price", "1.20 AZN"}, {"barcode", "4760000000016"}};
  for (const char* lang : {"TSPL", "ZPL"}) {
    auto pics = preview_images({it}, Rec{{"label_align", "center"}, {"label_lang", lang}}, 3);
    const std::string path = dir.file("p.png");
    std::ofstream(path, std::ios::binary) << pic::encode_png(pics.at(0).first);
    EXPECT_EQ(run("zbarimg --quiet --raw " + sh_quote(path) + " 2>/dev/null"), "4760000000016\n") << lang;
  }
  // The stand-in of a Code 128 code is not meant to scan.
  auto pics = preview_images({Rec{{"name", "A"}, {"price", "1"}, {"barcode", "ABC-45"}}}, Rec{{"label_align", "center"}}, 3);
  const std::string path = dir.file("q.png");
  std::ofstream(path, std::ios::binary) << pic::encode_png(pics.at(0).first);
  EXPECT_EQ(run("zbarimg --quiet --raw " + sh_quote(path) + " 2>/dev/null"), "");
}

}  // namespace
}  // namespace zp::testing
