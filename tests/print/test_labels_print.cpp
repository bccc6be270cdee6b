// The back office's label print request and label form through the API and
// a real CUPS scheduler: the label printer's bytes, A4 sheets as a page job,
// the item fields, refusals and the action log; the form's settings, its
// preview picture and its test print; jobs read back (label_reader.h) against
// their previews and zbarimg.
#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.h"
#include "core/timeutil.h"
#include "graphics/picture_io.h"
#include "print/labels_jobs.h"
#include "tests/scenario.h"
#include "tests/print/cups_fixture.h"
#include "tests/print/label_reader.h"

namespace zp::testing {
namespace {

// Fixture mixed over OpsTest or ScenarioTest: it adds a CUPS scheduler with two queues, a sink
// that receives what they print, a logged-in admin and three products. The using lines are needed
// because Base is a template parameter, so unqualified names are not looked up in it.
template <class Base>
class WithLabelPrinters : public Base {
 protected:
  using Base::count;
  using Base::err;
  using Base::login;
  using Base::ok;
  using Base::product;
  using Base::store;
  // Shared by the tests of one suite. LabelsPrintTest and LabelFormTest are separate
  // instantiations, so each has its own scheduler and sink.
  static inline std::unique_ptr<CupsServer> cups;
  static inline std::unique_ptr<SocketSink> sink;
  std::string admin;

  static void SetUpTestSuite() {
    // The sink comes first because both queues are created with its address.
    sink = std::make_unique<SocketSink>();
    cups = std::make_unique<CupsServer>();
    cups->add_queue("labels", sink->uri());
    // Both queues feed the same sink, so an arrived job does not say which queue it took. Tests
    // tell them apart by setting just one printer or by the format of the bytes.
    cups->add_queue("office", sink->uri());
  }
  static void TearDownTestSuite() {
    // Reverse of the set-up: the scheduler goes before the sink its queues point to.
    cups.reset();
    sink.reset();
  }
  void SetUp() override {
    Base::SetUp();
    // The sink outlives a test, so jobs of the previous one are dropped here.
    sink->clear();
    admin = login("1111");
    // The three products cover the price cases: A has an old price above its price, W is weighed
    // and has neither barcode nor old price, and B is inactive with an old price equal to its
    // price.
    product({{"unit_code", "A"}, {"code", "11"}, {"name", "Alma qırmızı"}, {"price", 1.2},
             {"barcode", "2000000000017"}, {"old_price", 1.5}, {"unit_name", "ədəd"}});
    product({{"unit_code", "W"}, {"code", "21"}, {"name", "Pomidor"}, {"price", 3.4}, {"weighted", 1}});
    product({{"unit_code", "B"}, {"name", "Nar"}, {"price", 3}, {"old_price", 3}, {"active", 0}});
  }
  Rec print(const Rec& body) { return ok(admin, "adm_labels_print", body); }
  Rec print_preview(const Rec& body) { return ok(admin, "adm_label_preview", body); }
  std::string refused(const Rec& body) { return err(admin, "adm_labels_print", body); }
  // Takes the next job and empties the sink, so a second call sees just what was printed in
  // between. It records a failure unless exactly one job is there. With none it returns an empty
  // string, so the caller's comparison fails instead of reading past an empty vector.
  std::string job() {
    auto jobs = sink->jobs(1);
    EXPECT_EQ(jobs.size(), 1u) << cups->log();
    sink->clear();
    return jobs.empty() ? std::string() : jobs[0];
  }
  // Matches the fixed start of the print action's log text, whatever the count and mode after it.
  int64_t logged() { return count("SELECT COUNT(*) FROM log WHERE what LIKE 'Etiket çapı:%'"); }
};

using LabelsPrintTest = WithLabelPrinters<OpsTest>;

// Dots of the read-back label that a preview's ink (`scale` pixels a dot)
// may fall on: the field's area, a dot around it, and below a text the
// descenders of the preview's face.
bool may_ink(const JobLabel& label, int64_t x, int64_t y) {
  for (const JobField& f : label.fields) {
    // A text 20 dots high gets 20 / 4 + 1 = 6 extra rows, so its ink may reach row f.y + 25. Other
    // kinds get the single dot of tolerance they also have on the other sides.
    const int64_t below = f.kind == "text" || f.kind == "digits" ? f.h / 4 + 1 : 1;
    if (x >= f.x - 1 && x <= f.x + f.w && y >= f.y - 1 && y < f.y + f.h + below) return true;
  }
  return false;
}

// Counts pixels darker than 128 in a box given in dots. At scale 3 a box at x 10, 2 dots wide,
// covers pixels 30 to 35. The bounds are clamped to the picture, so a box that passes its edge is
// never read outside it.
int64_t ink_in(const pic::Picture& p, int64_t x, int64_t y, int64_t w, int64_t h, int64_t scale) {
  int64_t n = 0;
  for (int64_t py = std::max<int64_t>(0, y * scale); py < std::min<int64_t>(p.height, (y + h) * scale); ++py)
    for (int64_t px = std::max<int64_t>(0, x * scale); px < std::min<int64_t>(p.width, (x + w) * scale); ++px)
      n += p.grey_at(static_cast<int>(px), static_cast<int>(py)) < 128;
  return n;
}

// The preview places what the job prints: each of its ink pixels lies on a
// field of the job, and each field of the job (each character of a text)
// has ink in the preview.
void expect_same_placement(const pic::Picture& preview, const JobLabel& label, int64_t scale) {
  // The first direction: pixels are turned into dots by whole division, so at scale 3 pixels 30 to
  // 32 are all dot 10. The increment stands last in the condition, so it counts stray pixels
  // alone, and just the first of them is noted for the message.
  int64_t stray = 0;
  std::string first;
  for (int py = 0; py < preview.height; ++py)
    for (int px = 0; px < preview.width; ++px)
      if (preview.grey_at(px, py) < 128 && !may_ink(label, px / scale, py / scale) && stray++ == 0)
        first = std::to_string(px / scale) + "," + std::to_string(py / scale);
  EXPECT_EQ(stray, 0) << "first stray ink at dot " << first;
  // The other direction catches a field that the preview leaves out. For a barcode or other
  // non-text field, ink anywhere in its area is enough.
  for (const JobField& f : label.fields) {
    if (f.kind != "text") {
      EXPECT_GT(ink_in(preview, f.x, f.y, f.w, f.h, scale), 0) << f.kind << " at " << f.x << "," << f.y;
      continue;
    }
    // Character i is looked for in its own cell at f.x + i * cell_w, so one missing letter is
    // found even when the rest of the line is there. Bytes are counted as cells, which suits ASCII
    // text. Spaces have no ink and are skipped.
    for (size_t i = 0; i < f.text.size(); ++i) {
      if (f.text[i] == ' ') continue;
      EXPECT_GT(ink_in(preview, f.x + static_cast<int64_t>(i) * f.cell_w, f.y, f.cell_w, f.h, scale), 0)
          << "'" << f.text[i] << "' of " << f.text;
    }
  }
}

// A label's picture with a white margin, as a file for zbarimg; what it reads.
std::string scanned(const TempDir& dir, const pic::Picture& label) {
  // Barcode readers need a quiet zone. The page is 40 pixels larger each way, and pasting at 20,
  // 20 leaves 20 on every side.
  pic::Picture page(label.width + 40, label.height + 40, pic::Mode::Grey);
  pic::paste(page, label, 20, 20);
  const std::string path = dir.file("label.png");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before zbarimg opens it.
  std::ofstream(path, std::ios::binary) << pic::encode_png(page);
  // Without --raw each line starts with the code's type, as in EAN-13:4760000000016. A picture
  // with no readable code gives an empty string.
  return run("zbarimg --quiet " + sh_quote(path) + " 2>/dev/null");
}

// Sends one body to both the test print and the preview, then compares the printed fields with the
// picture. Seven kind and product pairs on two label sizes make 14 rounds.
TEST_F(LabelsPrintTest, PreviewsPlaceWhatThePrinterPrints) {
  store.set_meta("label_printer", "labels");
  store.set_meta("shop_name", "Dukan 7");
  product({{"unit_code", "C"}, {"code", "31"}, {"name", "Köynək mavi"}, {"price", 25}, {"barcode", "ABC-45"}});
  const std::pair<const char*, const char*> kinds[] = {
      {"barcode", "A"}, {"barcode", "C"}, {"price", "A"}, {"price", "W"}, {"weight", "W"}, {"geyim", "C"}, {"gift", "A"}};
  for (auto [kind, unit] : kinds)
    for (auto [w, h] : {std::pair{"30", "20"}, std::pair{"58", "40"}}) {
      SCOPED_TRACE(std::string(kind) + " " + unit + " " + w + "x" + h);
      const Rec body = {{"unit_code", unit}, {"cfg", {{"label_kind", kind}, {"label_w", w}, {"label_h", h}}}};
      ok(admin, "adm_label_test", body);
      const std::vector<JobLabel> printed = read_tspl(job());
      ASSERT_EQ(printed.size(), 1u);
      EXPECT_EQ(printed[0].copies, 1);
      const std::string png = ok(admin, "adm_label_preview", body)["png"].get<std::string>();
      // The 22 characters cut off are the prefix data:image/png;base64, and what follows is the
      // base64 text.
      const pic::Picture preview = pic::decode_image(base64_decode(png.substr(22)).value());
      // The placement check divides pixels by 3, so it means something only if the preview really
      // has three pixels a dot. Hence the assertion before it.
      ASSERT_EQ(preview.width, printed[0].picture.width * 3);
      expect_same_placement(preview, printed[0], 3);
    }
}

// Prints every label kind in both languages, draws the job back into pictures and scans them, so a
// code must be readable and not just present in the bytes.
TEST_F(LabelsPrintTest, ReadBackJobsScanAndCarryTheirCopies) {
  store.set_meta("label_printer", "labels");
  store.set_meta("shop_name", "Dukan 7");
  product({{"unit_code", "C"}, {"code", "31"}, {"name", "Köynək"}, {"price", 25}, {"barcode", "ABC-45"}});
  // The scanner needs a right EAN-13 check digit: 4 + 3*7 + 6 + 3*1 = 34, and 6 more makes 40, so
  // the last digit is 6. ABC-45 above is not numeric and must come out as CODE-128.
  product({{"unit_code", "E"}, {"code", "34"}, {"name", "Su"}, {"price", 0.5}, {"barcode", "4760000000016"}});
  // The literal is split after \x1b because a hex escape takes all hex digits that follow and
  // would swallow the 6.
  product({{"unit_code", "Q"}, {"code", "32"}, {"name", std::string("Ad\"1^2~3\r4\n5\x1b" "6")}, {"price", 1},
           {"barcode", "2000000000017"}});
  // The plain twin of Q: also 14 characters, with a dash where Q has a special one, so both should
  // lay out alike.
  product({{"unit_code", "P"}, {"code", "33"}, {"name", "Ad-1-2-3-4-5-6"}, {"price", 1}, {"barcode", "2000000000017"}});
  for (const char* lang : {"TSPL", "ZPL"})
    for (const char* kind : {"barcode", "price", "weight", "geyim", "gift"}) {
      SCOPED_TRACE(std::string(lang) + " " + kind);
      store.set_meta("label_lang", lang);
      store.set_meta("label_kind", kind);
      auto read = [&](const std::string& j) { return std::string(lang) == "ZPL" ? read_zpl(j) : read_tspl(j); };
      print({{"items", {{{"unit_code", "E"}, {"qty", 3}}, {{"unit_code", "C"}, {"qty", 2}}}}});
      const std::vector<JobLabel> labels = read(job());
      // Three and two copies still give two labels. The copies travel as a count on each label,
      // and the labels keep the order of the items.
      ASSERT_EQ(labels.size(), 2u);
      EXPECT_EQ(labels[0].copies, 3);
      EXPECT_EQ(labels[1].copies, 2);
      // A weight label carries no barcode, so the scan must find nothing on it.
      const bool coded = std::string(kind) != "weight";
      EXPECT_EQ(scanned(dir, labels[0].picture), coded ? "EAN-13:4760000000016\n" : "");
      EXPECT_EQ(scanned(dir, labels[1].picture), coded ? "CODE-128:ABC-45\n" : "");

      // Quotes, carets, tildes, line ends and ESC in a one-line name stay inside its one text field.
      if (std::string(kind) != "barcode" && std::string(kind) != "price") continue;
      print({{"items", {{{"unit_code", "Q"}}}}});
      const std::vector<JobLabel> odd = read(job());
      print({{"items", {{{"unit_code", "P"}}}}});
      const std::vector<JobLabel> plain = read(job());
      ASSERT_EQ(odd.size(), 1u);
      ASSERT_EQ(plain.size(), 1u);
      // A quote or caret that got through unescaped would end the field early or start a new
      // command. The same number and kinds of fields as the plain twin rule that out.
      ASSERT_EQ(odd[0].fields.size(), plain[0].fields.size());
      std::vector<std::string> names;
      for (size_t i = 0; i < odd[0].fields.size(); ++i) {
        EXPECT_EQ(odd[0].fields[i].kind, plain[0].fields[i].kind);
        if (odd[0].fields[i].text.rfind("Ad", 0) == 0) names.push_back(odd[0].fields[i].text);
      }
      // Exactly one field starts with Ad. The printable specials survive, while the return, the
      // line feed and ESC each become a space.
      EXPECT_EQ(names, std::vector<std::string>{"Ad\"1^2~3 4 5 6"});
    }
}

using LabelFormTest = WithLabelPrinters<ScenarioTest>;

TEST_F(LabelsPrintTest, LabelPrinterGetsTheJobInItsLanguage) {
  store.set_meta("label_printer", "labels");
  // The reply counts products, not copies: one item with two copies answers 1.
  EXPECT_EQ(print({{"items", {{{"unit_code", "A"}, {"qty", 2}}}}}), Rec({{"printed", 1}}));
  // The digits line starts at 27 because it is centred under the code: 95 modules of 2 dots are
  // 190, 13 characters of 12 dots are 156, and 10 + (190 - 156) / 2 = 27.
  EXPECT_EQ(job(),
            "SIZE 30.0 mm,20.0 mm\r\nGAP 2.0 mm,0\r\nDIRECTION 1\r\nCODEPAGE 437\r\nSPEED 4\r\nDENSITY 8\r\nCLS\r\n"
            "TEXT 10,8,\"2\",0,1,1,\"Alma qirmizi\"\r\nTEXT 10,32,\"3\",0,1,1,\"1.20 AZN\"\r\n"
            "BARCODE 10,64,\"EAN13\",50,0,0,2,2,\"2000000000017\"\r\nTEXT 27,117,\"2\",0,1,1,\"2000000000017\"\r\n"
            "PRINT 2,1\r\n");

  store.set_meta("label_lang", "ZPL");
  print({{"items", {{{"unit_code", "A"}, {"qty", 2}}}}});
  const std::string zpl = job();
  EXPECT_EQ(zpl.size(), 183u);
  // ^PW and ^LL are the label in dots, cut down: 30 mm * 203 / 25.4 = 239.8 gives 239, and 20 mm
  // gives 159.
  EXPECT_EQ(zpl,
            "^XA\n^CI28\n^PW239\n^LL159\n^FO10,8^A0N,22,22^FDAlma qirmizi^FS\n^FO10,32^A0N,26,26^FD1.20 AZN^FS\n"
            "^FO10,64^BY2^BEN,50,N,N^FD2000000000017^FS\n^FO27,117^A0N,22,22^FD2000000000017^FS\n^PQ2\n^XZ");

  // The item fields, as a ZPL price tag shows them: shop, old price only above
  // the printed one, the override price, copies cut toward zero, today's date.
  store.set_meta("label_kind", "price");
  store.set_meta("shop_name", "Dukan 7");
  const std::string today = local_time_text(std::time(nullptr), "%d.%m.%Y");
  // Each text in `has` must occur in the job and each in `lacks` must not.
  struct Case {
    Rec body;
    std::vector<std::string> has, lacks;
  };
  // A comma is read as a decimal point, so "2,9" is 2.9 and prints 2 copies. A quantity of 0 or an
  // empty one prints 1. The price "1,5" equals the old price 1.5, so no strike line (^GB) is
  // drawn. Without show_old the old price stays off even when it is higher. The inactive product
  // still prints, and the unknown code beside it is skipped without a refusal.
  const Case cases[] = {
      {{{"items", {{{"unit_code", "A"}, {"qty", "2,9"}}}}, {"show_old", true}},
       {"^FDDukan 7^FS", "^FD1.50 AZN^FS", "^FD1.20 AZN^FS", "^PQ2",
        "^FD" + today + "^FS"},
       {"PLU"}},
      {{{"items", {{{"unit_code", "W"}}}}}, {"^FDPomidor^FS", "^FD3.40 AZN^FS", "^FDPLU 21^FS"}, {"^BEN", "^BCN"}},
      {{{"items", {{{"unit_code", "A"}, {"price", "1,5"}, {"qty", 0}}}}, {"show_old", true}},
       {"^FD1.50 AZN^FS", "^PQ1"},
       {"^GB"}},  // an old price equal to the price is not shown, nor its strike
      {{{"items", {{{"unit_code", "A"}, {"price", 1.4}}}}}, {"^FD1.40 AZN^FS"}, {"1.50"}},
      {{{"items", {{{"unit_code", "B"}, {"qty", ""}}, {{"unit_code", "nope"}}}}, {"show_old", true}},
       {"^FDNar^FS", "^FD3.00 AZN^FS", "^PQ1"},
       {"^GB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(print(c.body), Rec({{"printed", 1}}));
    const std::string j = job();
    for (const auto& s : c.has) EXPECT_NE(j.find(s), std::string::npos) << s << "\n" << j;
    for (const auto& s : c.lacks) EXPECT_EQ(j.find(s), std::string::npos) << s << "\n" << j;
  }

  // Three entries of five copies: three products printed, whatever the copies.
  EXPECT_EQ(print({{"items", {{{"unit_code", "A"}, {"qty", 5}}, {{"unit_code", "A"}, {"qty", 5}},
                               {{"unit_code", "B"}, {"qty", 5}}}}}),
            Rec({{"printed", 3}}));
  // job() has already checked that the three entries came as one job.
  EXPECT_EQ(job().substr(0, 3), "^XA");
  EXPECT_EQ(this->sqlcipher("SELECT who, what FROM log WHERE what LIKE 'Etiket%' ORDER BY id DESC LIMIT 1"),
            "Admin Aynur|Etiket çapı: 3 mal (label)\n");
}

TEST_F(LabelsPrintTest, A4SheetsGoToTheOfficePrinterAsOnePageJob) {
  store.set_meta("a4_printer", "office");
  // The same three entries as in the label test, yet the reply is 15 because sheets count tags, 3
  // * 5. The log line below still counts 3 products.
  const Rec body = {{"mode", "a4"},
                    {"size", "s2"},
                    {"items", {{{"unit_code", "A"}, {"qty", 5}}, {{"unit_code", "A"}, {"qty", 5}},
                               {{"unit_code", "B"}, {"qty", 5}}}}};
  // A4 mode never looks at the label printer.
  EXPECT_EQ(print(body), Rec({{"printed", 15}}));
  const std::string pdf = job();
  ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
  const std::string path = this->dir.file("tags.pdf");
  std::ofstream(path, std::ios::binary) << pdf;
  EXPECT_NE(run("pdfinfo " + sh_quote(path)).find("Pages:           2"), std::string::npos);  // 15 tags, 10 a sheet
  EXPECT_EQ(this->sqlcipher("SELECT what FROM log WHERE what LIKE 'Etiket%' ORDER BY id DESC LIMIT 1"),
            "Etiket çapı: 3 mal (a4)\n");
}

TEST_F(LabelsPrintTest, RefusalsPrintAndLogNothing) {
  const Rec one = {{"items", {{{"unit_code", "A"}}}}};
  struct Case {
    Rec body;
    std::string meta_key, meta_value, message;
  };
  // The order of the checks shows here: a bad number is refused even when no printer is set. The
  // mode is compared exactly, so "A4" is not sheet mode and asks for the label printer, which is
  // empty in that case although the office one is set.
  const Case cases[] = {
      {Rec::object(), "label_printer", "labels", "Etiket üçün mal seçilməyib"},
      {{{"items", {{{"unit_code", "nope"}}}}}, "label_printer", "labels", "Etiket üçün mal seçilməyib"},
      {{{"items", {{{"unit_code", "A"}, {"qty", "abc"}}}}}, "label_printer", "", "Rəqəm düzgün deyil: abc"},
      {{{"items", {{{"unit_code", "A"}, {"price", "1.2.3"}}}}}, "label_printer", "labels",
       "Rəqəm düzgün deyil: 1.2.3"},
      {{{"items", {{{"unit_code", "A"}, {"qty", 10001}}}}, {"mode", "a4"}}, "a4_printer", "office",
       "Nüsxə sayı çox böyükdür (ən çoxu 10000)"},
      {one, "label_printer", "", "Etiket printeri seçilməyib (Etiketlər → Printer ayarları)"},
      {{{"items", one["items"]}, {"mode", "A4"}}, "a4_printer", "office",
       "Etiket printeri seçilməyib (Etiketlər → Printer ayarları)"},
      {one, "label_printer", "missing", "Printer açılmadı: missing\n"},
      {{{"items", one["items"]}, {"mode", "a4"}}, "a4_printer", "missing", "Printer açılmadı: missing\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump() + " " + c.meta_key + "=" + c.meta_value);
    // Both settings are emptied first, so a printer set by an earlier case cannot let a later one
    // through.
    store.set_meta("label_printer", "");
    store.set_meta("a4_printer", "");
    store.set_meta(c.meta_key, c.meta_value);
    const std::string e = refused(c.body);
    // Just the start is compared, since the message for a missing printer goes on with further
    // text after its line break.
    EXPECT_EQ(e.substr(0, c.message.size()), c.message) << e;
  }
  // Checked once after the loop, so a job or log line left by any of the cases shows up here.
  EXPECT_TRUE(sink->jobs(0).empty());
  EXPECT_EQ(logged(), 0);
}

// The steps and expected answers are in the scenario file. ZP_FIXTURES must be a string literal,
// since it is joined to the path at compile time.
TEST_F(LabelFormTest, SettingsSaveAndRefusals) { run_scenario(ZP_FIXTURES "/print/label_form.scn"); }

TEST_F(LabelFormTest, PreviewPictureAndTestPrint) {
  store.set_meta("shop_name", "Dukan 7");
  // The preview: a PNG data URL of the label at three pixels a dot.
  product({{"unit_code", "V"}, {"name", "Su"}, {"price", 0.5}, {"barcode", "4760000000016"}});
  const Rec r = print_preview({{"unit_code", "V"}, {"cfg", {{"label_align", "center"}}}});
  // Asserted before the cut at 22 below, which relies on exactly this prefix.
  ASSERT_TRUE(starts_with(r["png"].get<std::string>(), "data:image/png;base64,"));
  const auto png = base64_decode(r["png"].get<std::string>().substr(22));
  ASSERT_TRUE(png);
  const auto size = pic::probe_size(*png);
  ASSERT_TRUE(size);
  // Three pixels a dot on a label of 239 by 159 dots: 239 * 3 = 717 and 159 * 3 = 477.
  EXPECT_EQ(size->width, 717);
  EXPECT_EQ(size->height, 477);
  EXPECT_EQ(r["overflow"], false);
  const std::string file = dir.file("preview.png");
  std::ofstream(file, std::ios::binary) << *png;
  int status = -1;
  run("pngcheck -q " + sh_quote(file), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run("zbarimg --quiet --raw " + sh_quote(file) + " 2>/dev/null"), "4760000000016\n");
  // An empty width and no product named must still give a preview, not an error.
  EXPECT_EQ(print_preview({{"cfg", {{"label_w", ""}}}})["overflow"], false);

  // The test print: exactly the job print_labels builds from the form's settings, in the stored language.
  store.set_meta("label_printer", "labels");
  store.set_meta("label_lang", "ZPL");
  // The form asks for TSPL while ZPL is stored. The stored language must win, as the comparison
  // with build_zpl below shows.
  EXPECT_EQ(ok(admin, "adm_label_test", {{"unit_code", "A"}, {"cfg", {{"label_kind", "price"}, {"label_lang", "TSPL"}}}}),
            Rec({{"ok", true}}));
  const std::string today = local_time_text(std::time(nullptr), "%d.%m.%Y");
  // The item as the server should build it from product A: the price already as text, the code as
  // plu, one copy, and `old` empty although A has an old price of 1.5.
  const Rec item = {{"name", "Alma qırmızı"}, {"price", "1.20 AZN"}, {"barcode", "2000000000017"}, {"qty", 1},
                    {"store", "Dukan 7"},     {"old", ""},           {"date", today},                {"unit", "ədəd"},
                    {"weighed", false},       {"plu", "11"}};
  Rec cfg = Rec::object();
  // Starts from the defaults, whose size, gap and resolution must come to the 30, 20, 2 and 203
  // passed to build_zpl below.
  for (const auto& [k, v] : DEFAULTS) cfg[k] = v;
  cfg["label_kind"] = "price";
  cfg["label_lang"] = "ZPL";
  cfg["label_printer"] = "labels";
  EXPECT_EQ(job(), build_zpl({item}, 30.0, 20.0, 2.0, 203, "price"));
  // The preview function must return the same bytes as the job, so the two cannot drift apart.
  EXPECT_EQ(preview({item}, cfg), build_zpl({item}, 30.0, 20.0, 2.0, 203, "price"));
}

}  // namespace
}  // namespace zp::testing
