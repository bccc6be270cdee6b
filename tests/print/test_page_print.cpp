// Drawn sheets: the job order over a recording device, the A4 page's
// geometry, and A4 pages arriving as PDF through a real CUPS scheduler.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/printers.h"
#include "print/a4_page.h"
#include "print/fonts.h"
#include "print/labels.h"
#include "print/page_print.h"
#include "tests/app/test_ops_fixture.h"
#include "tests/print/cups_fixture.h"
#include "tests/print/print_fixture.h"

namespace zp::testing {
namespace {

// Writes down every call; fails the draw numbered `fail_draw` (from 1).
struct Recorder : platform::PageDevice {
  // A reference to the fixture's log, so the entry written by the destructor is still there to
  // check once the device is gone.
  std::vector<std::string>& log;
  platform::PageMeasures m;
  // `draws` is at least 1 when it is compared, so a fail_draw of 0 lets every draw succeed.
  int fail_draw = 0, draws = 0, font = 0;
  Recorder(std::vector<std::string>& l, platform::PageMeasures pm) : log(l), m(pm) {}
  ~Recorder() override { log.push_back("release"); }
  platform::PageMeasures measures() override { return m; }
  void start_job(const std::string& t) override { log.push_back("job " + t); }
  void start_page() override { log.push_back("page"); }
  void draw(const platform::PageRaster& r, int l, int t, int rt, int b) override {
    // Throws before writing the entry, so a failed draw leaves no "draw" line in the log.
    if (++draws == fail_draw) throw std::runtime_error("draw failed");
    // Of the raster just the width is logged. That is enough to tell pages apart when a test gives
    // them different widths.
    log.push_back("draw " + std::to_string(r.width) + " " + std::to_string(l) + "," + std::to_string(t) + "," +
                  std::to_string(rt) + "," + std::to_string(b));
  }
  // Keeps the height for text_extent, which has no font argument of its own. The face name is
  // ignored.
  void select_font(const std::string&, int h) override { font = h; }
  // Every character is 0.6 of the height wide.
  std::pair<int, int> text_extent(const std::string& s) override {
    // Counts characters, not bytes, so letters outside ASCII do not widen a line. Five characters
    // at height 20 measure 5 * 20 * 0.6 = 60.
    return {static_cast<int>(u8_len(s) * font * 0.6), font};
  }
  void text_out(int x, int y, const std::string& s) override {
    log.push_back("text " + std::to_string(x) + "," + std::to_string(y) + " " + s);
  }
  void end_page() override { log.push_back("end page"); }
  void end_job() override { log.push_back("end job"); }
  void abort() noexcept override { log.push_back("abort"); }
};

// Routes printing to a Recorder through the device hook, so the tests can compare the exact order
// of device calls without a printer.
class PageJobTest : public ::testing::Test {
 protected:
  std::vector<std::string> log;
  // A4 at 300 dpi: the whole sheet, the offset of the printable area, the size of that area, and
  // the resolution.
  platform::PageMeasures m{2480, 3508, 100, 80, 2280, 3348, 300};
  int fail_draw = 0;
  void SetUp() override {
    // `m` and `fail_draw` are read when a device is opened, so a test must change them before it
    // prints.
    platform::page_device_hook = [this](const std::string& name) {
      log.push_back("open " + name);
      auto d = std::make_unique<Recorder>(log, m);
      d->fail_draw = fail_draw;
      return d;
    };
  }
  // The hook captures this fixture, so it must not outlive it.
  void TearDown() override { platform::page_device_hook = nullptr; }
  size_t count(const std::string& prefix) const {
    // Matches at the start of an entry, so count("page") does not include the "end page" entries.
    return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
};

TEST_F(PageJobTest, PicturesFillTheWholeSheetOrThePrintableArea) {
  const std::vector<pic::Picture> pages{pic::Picture(10, 30, pic::Mode::Rgb), pic::Picture(40, 5, pic::Mode::Grey)};
  print_images("a4", pages, "T");
  // Drawing starts from the corner of the printable area, so the sheet's own corner lies at
  // -100,-80 and its far one at 2480 - 100 = 2380 and 3508 - 80 = 3428. Both pictures get this
  // same box, whatever their shape.
  EXPECT_EQ(log, (std::vector<std::string>{"open a4", "job T", "page", "draw 10 -100,-80,2380,3428", "end page", "page",
                                           "draw 40 -100,-80,2380,3428", "end page", "end job", "release"}));
  log.clear();
  // With no sheet width known, the picture falls back to the printable area from 0,0.
  m.pw = 0;
  print_images("a4", {pic::Picture(10, 10, pic::Mode::Rgb)});
  EXPECT_EQ(log[3], "draw 10 0,0,2280,3348");
  log.clear();
  print_images("a4", std::vector<pic::Picture>{});
  // An empty list still opens and closes a job, with the default title and no pages.
  EXPECT_EQ(log, (std::vector<std::string>{"open a4", "job Dorvane", "end job", "release"}));
}

TEST_F(PageJobTest, AFailedDrawAbortsTheJobBeforeTheDeviceGoes) {
  fail_draw = 2;
  const std::vector<pic::Picture> pages(3, pic::Picture(4, 4, pic::Mode::Rgb));
  EXPECT_THROW(print_images("a4", pages), std::runtime_error);
  // The first page is finished. The second was started but gets no "end page", the third never
  // starts, and the abort comes before the device is released.
  EXPECT_EQ(log, (std::vector<std::string>{"open a4", "job Dorvane", "page", "draw 4 -100,-80,2380,3428", "end page",
                                           "page", "abort", "release"}));
}

TEST_F(PageJobTest, TextBreaksIntoSheetsWithAtLeastOneLineEach) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\r\n";
  print_text("a4", text);
  // 201 lines (a final empty one); margin 17 at 300 dpi; the font fits 32 columns in 2246 pixels.
  EXPECT_EQ(count("text "), 201u);
  const size_t sheets = count("page");
  EXPECT_GT(sheets, 1u);
  EXPECT_EQ(log[2], "page");
  EXPECT_EQ(log[3], "text 17,17 line 0");
  EXPECT_EQ(log.back(), "release");

  // Lines taller than the sheet still advance: one line per sheet.
  log.clear();
  // The sheet is now lower than a line of text. Fitting whole lines would give none per sheet, so
  // at least one must be forced or the loop would never finish.
  m.page_h = 40;
  print_text("a4", "a\nb\nc");
  EXPECT_EQ(count("page"), 3u);
  EXPECT_EQ(count("text "), 3u);
}

TEST_F(PageJobTest, NoPrinterAndNoDefaultIsRefused) {
  // Without the hook the real device code runs, and the address below points CUPS at a port where
  // no scheduler is expected, so no default printer can be found.
  platform::page_device_hook = nullptr;
  setenv("CUPS_SERVER", "127.0.0.1:1", 1);
  try {
    print_images("", std::vector<pic::Picture>{});
    FAIL();
  } catch (const LabelError& e) {
    EXPECT_STREQ(e.what(), "Printer tapılmadı — Windows-da printer quraşdırın və ya «PDF saxla» seçin.");
  }
  // The environment belongs to the whole process, so the setting must not reach later tests that
  // start a scheduler.
  unsetenv("CUPS_SERVER");
}

// Every line costs 2.00, so totals are easy to follow: one line with a discount of 1.5 has the
// subtotal 2.00 and the total 0.50.
Rec sale_of(int lines, double discount = 0) {
  Rec items = Rec::array();
  for (int i = 0; i < lines; ++i)
    items.push_back({{"name", "Mal " + std::to_string(i)}, {"qty", 1}, {"price", 2.0}, {"net", 2.0}});
  return Rec{{"kind", "sale"}, {"no", 15},          {"created_at", "2025-03-05T14:07:09"}, {"cashier", "Kassir"},
             {"customer_code", ""}, {"subtotal", 2.0 * lines}, {"discount", discount},
             {"total", 2.0 * lines - discount}, {"items", items}};
}

// Rows whose pixel at x is `grey`.
std::vector<int> rows_of(const pic::Picture& p, int x, uint8_t grey) {
  // Collected from top to bottom, so front() and back() are the first and last row of a band. The
  // grey must match exactly, which lets a shade of its own stand for each element.
  std::vector<int> out;
  for (int y = 0; y < p.height; ++y)
    if (p.grey_at(x, y) == grey) out.push_back(y);
  return out;
}

// The first column from the right, within rows y0..y1, that holds ink.
int right_ink(const pic::Picture& p, int y0, int y1) {
  // Both row bounds are included. An area without ink gives -1.
  for (int x = p.width - 1; x >= 0; --x)
    for (int y = y0; y <= y1; ++y)
      if (p.grey_at(x, y) < 128) return x;
  return -1;
}

// What is on the sheet's head, and the pixel rows and row count expected for it.
struct A4Case {
  bool shop_lines, customer;
  int band_top, band_bottom, first_row, rows_on_one_page;
};

struct A4GeometryTest : PrintTest, ::testing::WithParamInterface<A4Case> {};
struct A4PageTest : PrintTest {};

TEST_P(A4GeometryTest, BandRowsAndPageBreaks) {
  const A4Case c = GetParam();
  Rec meta = {{"shop_name", ""}};
  // These three shop lines, like the customer line, push the table down. That is why the second
  // case starts lower and holds fewer rows.
  if (c.shop_lines) meta.update(Rec{{"shop_address", "Bakı"}, {"shop_phone", "012"}, {"shop_voen", "123"}});
  std::optional<Rec> cust;
  if (c.customer) cust = Rec{{"name", "Əli"}, {"phone", ""}};
  const MetaView view(store, meta);

  // Exactly the number of rows that still fits. The same sale with one row more is tried below, so
  // the limit is pinned from both sides.
  auto pages = a4_pages(sale_of(c.rows_on_one_page), view, cust);
  ASSERT_EQ(pages.size(), 1u);
  const auto band = rows_of(pages[0], a4::X0 + 1, 225);
  ASSERT_FALSE(band.empty());
  EXPECT_EQ(band.front(), c.band_top);
  EXPECT_EQ(band.back(), c.band_bottom);
  // Separators stand 8 pixels above each next row: the first at first_row + 38 - 8.
  const auto seps = rows_of(pages[0], a4::X0, 210);
  // One separator per item row, so their number shows how many rows the sheet holds.
  ASSERT_EQ(seps.size(), static_cast<size_t>(c.rows_on_one_page));
  EXPECT_EQ(seps.front(), c.first_row + 30);
  // Title and date end at the right edge of the text.
  EXPECT_LE(right_ink(pages[0], 88, 100), a4::X1);
  EXPECT_GE(right_ink(pages[0], 88, 100), a4::X1 - 3);

  // One row more goes on a second sheet whose band stands at the top margin.
  pages = a4_pages(sale_of(c.rows_on_one_page + 1), view, cust);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(rows_of(pages[1], a4::X0 + 1, 225).front(), a4::TOP - 2);
  // Just the one extra row moved over, and the rest stayed on the first sheet.
  EXPECT_EQ(rows_of(pages[1], a4::X0, 210).size(), 1u);
}

// In both cases the band is 44 rows high and the first row starts 55 below its top. With shop
// lines and customer all of it moves down by 139, which costs 3 rows.
INSTANTIATE_TEST_SUITE_P(Layouts, A4GeometryTest,
                         ::testing::Values(A4Case{false, false, 174, 217, 229, 34},
                                           A4Case{true, true, 313, 356, 368, 31}));

TEST_F(A4PageTest, TotalsThatWouldPassTheBottomMoveToANewSheet) {
  // Two shop lines and a customer put the 32nd row at 1517, the last start a row may have.
  const MetaView view(store, Rec{{"shop_address", "Bakı"}, {"shop_phone", "012"}});
  const Rec cust{{"name", "Əli"}, {"phone", "050"}};
  // Without a discount everything stays on the sheet; with one the signatures would fall at 1771.
  EXPECT_EQ(a4_pages(sale_of(32), view, cust).size(), 1u);
  const auto pages = a4_pages(sale_of(32, 1.5), view, cust);
  ASSERT_EQ(pages.size(), 2u);
  // No heading band on the second sheet: the totals moved there alone, without item rows.
  EXPECT_EQ(rows_of(pages[1], a4::X0 + 1, 225).size(), 0u);
  EXPECT_GE(right_ink(pages[1], a4::TOP, a4::TOP + 12), 1100);  // the totals row's amount
}

// True when `t`, drawn in the sheet's font at (x, y) (its right edge at x when
// `right`), gives exactly the pixels the sheet holds in that box.
bool drawn(const pic::Picture& page, int x, int y, const std::string& t, double size, bool bold, bool right) {
  // Draws the text again on a blank page of the same size, with the same font and coordinates, so
  // the smoothed edges must agree too and pixels can be compared for equality.
  const pic::Font f = _tag_font(size * a4::MM / 3.2, bold);
  // Rounded toward zero for the pixel loop, while the drawing below keeps the fractional position.
  // The loop starts one pixel further left to cover the difference.
  const int left = right ? static_cast<int>(x - f.advance(t)) : x;
  pic::Picture ref(page.width, page.height, pic::Mode::Grey);
  f.draw(ref, right ? x - f.advance(t) : x, y, t, pic::BLACK);
  for (int yy = y; yy < y + f.size(); ++yy)
    for (int xx = std::max(0, left - 1); xx <= std::min(page.width - 1, x + (right ? 0 : static_cast<int>(f.advance(t)))); ++xx)
      if (page.grey_at(xx, yy) != ref.grey_at(xx, yy)) return false;
  return true;
}

TEST_F(A4PageTest, TextsStandWhereTheSheetPutsThem) {
  Rec sale = sale_of(1, 1.5);
  // A quantity this large is printed with six significant digits, as 1e+06. The last check of the
  // test confirms that 1000000 is not what the sheet shows.
  sale["items"][0]["qty"] = 1000000;
  const auto pages = a4_pages(sale, MetaView(store, Rec{{"shop_name", ""}}), std::nullopt);
  ASSERT_EQ(pages.size(), 1u);
  // 229 is the first row's start without shop lines. The totals follow after one row of 6.5 mm,
  // 6.5 * 150 / 25.4 = 38 pixels, and a gap of 4 mm.
  const int row = 229, totals = row + a4::px(6.5) + a4::px(4);
  // `x` is the left edge of the text, or its right edge when `right` is set.
  struct Want {
    const char* text;
    int x, y;
    double size;
    bool bold, right;
  } const wants[] = {
      {"Mağaza", a4::X0, a4::TOP, 7, true, false},
      {"05.03.2025 14:07 · Kassir: Kassir", 1152, a4::px(23), 3.6, false, true},
      {"1e+06", a4::X0 + a4::px(110), row, 3.8, false, true},
      {"Endirimsiz cəmi:", 739, totals, 4, false, false},
      {"2.00 AZN", 1152, totals, 4, false, true},
      {"Endirim:", 739, totals + a4::px(6), 4, false, false},
      {"-1.50 AZN", 1152, totals + a4::px(6), 4, false, true},
      {"CƏMİ:", 739, totals + 2 * a4::px(6), 6, true, false},
      {"0.50 AZN", 1152, totals + 2 * a4::px(6), 6, true, true},
  };
  // The table above writes the right edge as a plain 1152, so a changed margin fails here with a
  // clear reason.
  EXPECT_EQ(a4::X1, 1152);
  for (const auto& w : wants) EXPECT_TRUE(drawn(pages[0], w.x, w.y, w.text, w.size, w.bold, w.right)) << w.text;
  // The check itself tells texts apart.
  EXPECT_FALSE(drawn(pages[0], a4::X0, a4::TOP, "Magaza", 7, true, false));
  EXPECT_FALSE(drawn(pages[0], a4::X0 + a4::px(110), row, "1000000", 3.8, false, true));
}

// Runs print_a4 through a real scheduler into a sink and examines the PDF that arrives. The
// scheduler and sink are shared by the suite and the sink is emptied before each test.
class A4CupsTest : public OpsTest {
 protected:
  static inline std::unique_ptr<CupsServer> cups;
  static inline std::unique_ptr<SocketSink> sink;
  static void SetUpTestSuite() {
    sink = std::make_unique<SocketSink>();
    cups = std::make_unique<CupsServer>();
    cups->add_queue("a4", sink->uri());
  }
  static void TearDownTestSuite() {
    cups.reset();
    sink.reset();
  }
  void SetUp() override {
    // Installed before the base set-up, so anything that runs there already uses this printer
    // object.
    vuvov.printer = std::make_unique<Labels>(store, *vuvov.fm);
    OpsTest::SetUp();
    sink->clear();
  }
  std::string pdf_tool(const std::string& tool, const std::string& pdf, const std::string& args = "") {
    // Always the same file name, overwritten on each call. The rasterising step in the test below
    // reads the file left by its last pdf_tool call, so that call must come first.
    const auto path = dir.path() / "job.pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    return run_capture(tool + " " + args + " " + path.string() + " 2>&1");
  }
  static std::string run_capture(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    char buf[4096];
    // Appends just the bytes read and stops at the first empty read, so output of any length comes
    // through whole.
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    pclose(f);
    return out;
  }
};

TEST_F(A4CupsTest, ASaleArrivesAsOnePdfJobOfA4Sheets) {
  const std::string kassir = login("3333");
  EXPECT_EQ(err(kassir, "print_a4", {{"id", "no-such"}}), "Çek tapılmadı");
  product({{"unit_code", "P"}, {"code", "7"}, {"name", "Un"}, {"price", 2.5}, {"stock", 100}});
  const Rec s = ok(kassir, "sell", {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 2}}}}}}, {"pay", {{"cash_given", 5}}}});
  // The sale exists now, so the refusal is about the printer setting, and nothing may have reached
  // the sink.
  EXPECT_EQ(err(kassir, "print_a4", {{"id", s["id"]}}), "A4 printer seçilməyib (İdarə → Etiketlər → A4 printer)");
  EXPECT_TRUE(sink->jobs(0).empty());

  store.set_meta("a4_printer", "a4");
  EXPECT_EQ(ok(kassir, "print_a4", {{"id", s["id"]}}), Rec({{"ok", true}}));
  auto jobs = sink->jobs(1);
  ASSERT_EQ(jobs.size(), 1u) << cups->log();
  const std::string info = pdf_tool("pdfinfo", jobs[0]);
  EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;

  // The heading band stands where it is drawn: rows 174..217 at 150 dpi.
  run_capture("pdftoppm -r 150 -gray -singlefile " + (dir.path() / "job.pdf").string() + " " +
              (dir.path() / "page").string());
  std::ifstream pgm(dir.path() / "page.pgm", std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxv = 0;
  pgm >> magic >> w >> h >> maxv;
  // Skips the single whitespace byte that ends a PGM header. Reading maxv stops before it, and
  // without this step every pixel would be shifted by one.
  pgm.get();
  // Reads raw bytes. A formatted read would drop pixels whose value happens to be a whitespace
  // character.
  std::string px((std::istreambuf_iterator<char>(pgm)), {});
  ASSERT_EQ(px.size(), static_cast<size_t>(w) * h);
  // The cast matters where char is signed: 225 would otherwise come out negative.
  auto at = [&](int x, int y) { return static_cast<uint8_t>(px[static_cast<size_t>(y) * w + x]); };
  // Two rows just inside the band, with some tolerance for the conversion to PDF and back. Three
  // rows beyond either edge the paper must be pure white.
  EXPECT_NEAR(at(95, 176), 225, 6);
  EXPECT_NEAR(at(95, 215), 225, 6);
  EXPECT_EQ(at(95, 171), 255);
  EXPECT_EQ(at(95, 220), 255);

  // Sixty lines give two sheets in one job.
  sink->clear();
  // This sale is not stored, so it goes straight to print_a4 and not through the API by id. The
  // sink was emptied above so that jobs(1) cannot return the first job again.
  Rec big = sale_of(60);
  vuvov.print_a4(big);
  jobs = sink->jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(pdf_tool("pdfinfo", jobs[0]).find("Pages:           2"), std::string::npos);
}

}  // namespace
}  // namespace zp::testing
