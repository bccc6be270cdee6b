// Receipts, reports, test prints and the drawer as raw jobs through a real
// CUPS scheduler, driven through the program's API: their bytes, the
// preview's budgets on paper, and the messages of failed prints.
#include <cstdlib>
#include <fstream>

#include "bench/server_proc.h"
#include "core/base64.h"
#include "graphics/picture_io.h"
#include "platform/printers.h"
#include "print/escpos.h"
#include "print/labels.h"
#include "print/receipt_pictures.h"
#include "print/receipt_preview.h"
#include "rights/zp_rights.h"
#include "tests/app/test_ops_fixture.h"
#include "tests/print/cups_fixture.h"
#include "tests/print/labels_probe.h"
#include "tests/sale/vuvov_probe.h"

namespace zp::testing {
namespace {

size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Peak resident memory of this process, which runs the server, in bytes,
// since the last reset_peak_rss.
int64_t peak_rss() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The process's print service moved to a port nobody listens on, for the
// requests made while it lives.
class ServiceGone {
 public:
  ServiceGone() : saved_(std::getenv("CUPS_SERVER") ? std::getenv("CUPS_SERVER") : "") {
    setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(gone_.port())).c_str(), 1);
  }
  ~ServiceGone() { setenv("CUPS_SERVER", saved_.c_str(), 1); }

 private:
  std::string saved_;
  RefusingPort gone_;
};

const std::string KICK("\x1b\x70\x00\x19\xfa", 5);
const std::string TAIL_FEED12_CUT("\x1b\x4a\x60\x1d\x56\x42\x00", 7);

class CupsPrintTest : public OpsTest {
 protected:
  static inline std::unique_ptr<CupsServer> cups;
  static inline std::unique_ptr<SocketSink> sink;
  std::string admin, kassir;

  static void SetUpTestSuite() {
    sink = std::make_unique<SocketSink>();
    cups = std::make_unique<CupsServer>();
    cups->add_queue("till", sink->uri());
    cups->add_queue("spare", sink->uri());
    cups->set_default("spare");
  }
  static void TearDownTestSuite() {
    cups.reset();
    sink.reset();
  }

  void SetUp() override {
    vuvov.printer = std::make_unique<Labels>(store, *vuvov.fm);
    vuvov.printer->set_feed_source([this] { return VuvovProbe::_receipt_feed(vuvov); });
    OpsTest::SetUp();
    sink->clear();
    admin = login("1111");
    kassir = login("3333");
    store.set_meta("printer", "till");
    store.set_meta("receipt_charset", "ascii");
    product({{"unit_code", "P"}, {"code", "7"}, {"name", std::string("Un\x1bp\x00\x19x", 7)}, {"price", 2.5},
             {"stock", 100}});
  }
  void TearDown() override {
    OpsTest::TearDown();
    platform::raw_write_hook = nullptr;
  }
  Rec sell_cash() {
    return ok(kassir, "sell", {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 2}}}}}}, {"pay", {{"cash_given", 5}}}});
  }
};

TEST_F(CupsPrintTest, EachPrintIsOneJobWithItsBytes) {
  // A cash sale: the receipt with one drawer kick at its head; a product's
  // ESC p bytes reach the paper as blanks.
  const Rec s = sell_cash();
  EXPECT_EQ(s["warnings"], Rec::array());
  auto jobs = sink->jobs(1);
  ASSERT_EQ(jobs.size(), 1u) << cups->log();
  const Rec stored = *store.sale(s["id"].get<std::string>());
  const ReceiptLayout r = vuvov.receipt_lines(stored);
  EscposJob job;
  job.cols = r.cols;
  job.drawer = true;
  EXPECT_EQ(jobs[0], build_escpos_styled(LabelsProbe::_bonus_raw(r.lines, r.cols), job));
  EXPECT_EQ(jobs[0].substr(2, 5), KICK);
  EXPECT_EQ(count_of(jobs[0], "\x1bp"), 1u);

  // A reprint never kicks the drawer.
  ok(kassir, "reprint", {{"id", s["id"]}});
  jobs = sink->jobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(count_of(jobs[1], "\x1bp"), 0u);
  EXPECT_EQ(jobs[1].substr(jobs[1].size() - 7), TAIL_FEED12_CUT);

  // The drawer alone: seven bytes.
  ok(admin, "drawer_open");
  jobs = sink->jobs(3);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[2], DRAWER_KICK);
  EXPECT_EQ(log_of("Admin Aynur").back(), "Pul qutusu açıldı (satışsız)");

  // The X report at the stored width.
  store.set_meta("receipt_cols", "32");
  ok(kassir, "x_report");
  jobs = sink->jobs(4);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_NE(jobs[3].find("X-HESABAT"), std::string::npos);
  EXPECT_NE(jobs[3].find("  Cemi:" + std::string(20, ' ') + "5.00\n"), std::string::npos);
  EXPECT_EQ(count_of(jobs[3], "\x1bp"), 0u);

  // A test print with unsaved settings: their feed and width, never the drawer.
  ok(admin, "print_test", {{"meta", {{"receipt_feed", "0"}, {"receipt_cols", "48"}, {"drawer", "1"}}}});
  jobs = sink->jobs(5);
  ASSERT_EQ(jobs.size(), 5u);
  EXPECT_EQ(jobs[4].substr(jobs[4].size() - 7), std::string("\x1b\x4a\x00\x1d\x56\x42\x00", 7));
  EXPECT_EQ(count_of(jobs[4], "\x1bp"), 0u);
  EXPECT_EQ(store.meta("receipt_feed", "12"), "12");
  EXPECT_EQ(err(admin, "print_test", {{"meta", {{"printer", ""}}}}), "Çek printeri seçilməyib");
  EXPECT_EQ(cups->pending_jobs(), "");
}

TEST_F(CupsPrintTest, OwnReceiptRegisterOnlyKicksTheDrawer) {
  store.set_meta("fiscal_own_receipt", "1");
  sell_cash();
  EXPECT_EQ(sink->jobs(1), std::vector<std::string>{DRAWER_KICK});
  store.set_meta("drawer", "0");
  sell_cash();
  const Rec s = sell_cash();
  ok(kassir, "reprint", {{"id", s["id"]}});
  EXPECT_EQ(sink->jobs(2, std::chrono::seconds(2)).size(), 1u);
}

TEST_F(CupsPrintTest, PrinterListMatchesTheScheduler) {
  const Rec p = ok(kassir, "printers");
  std::string listed;
  for (const auto& n : p["list"]) listed += n.get<std::string>() + "\n";
  EXPECT_EQ(listed, cups->lp("lpstat -e"));
  EXPECT_EQ("system default destination: " + p["default"].get<std::string>() + "\n", cups->lp("lpstat -d"));
}

TEST_F(CupsPrintTest, UnknownPrinterWarnsTheSale) {
  store.set_meta("printer", "nope");
  const Rec s = sell_cash();
  ASSERT_EQ(s["warnings"].size(), 1u);
  EXPECT_EQ(s["warnings"][0].get<std::string>().rfind("Çek çap olunmadı: Printer açılmadı: nope\n", 0), 0u);
  EXPECT_EQ(err(admin, "reprint", {{"id", "no-such"}}), "Çek tapılmadı");
  EXPECT_EQ(sink->jobs(1, std::chrono::seconds(1)).size(), 0u);
}

TEST_F(CupsPrintTest, AWriteFailingMidJobLeavesNoJob) {
  platform::raw_write_hook = [](size_t off) {
    if (off > 0) throw std::runtime_error("cable pulled");
  };
  EXPECT_THROW(platform::send_raw("till", std::string(50000, 'x')), std::runtime_error);
  platform::raw_write_hook = nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(cups->pending_jobs(), "");
  EXPECT_EQ(sink->jobs(1, std::chrono::seconds(2)).size(), 0u);
  // The scheduler takes no empty document: nothing to send is no job, and no error.
  platform::send_raw("till", "");
  platform::send_raw("till", "a");
  EXPECT_EQ(sink->jobs(1), std::vector<std::string>{"a"})
      << cups->lp("lpstat -l -o -p till") << cups->log();
}

TEST_F(CupsPrintTest, SaleViewLogoAndDrawerGates) {
  insert("customers", Rec{{"code", "C1"}, {"name", "Leyla"}, {"card", "9001"}, {"fold", "leyla"}});
  const Rec s = ok(kassir, "sell", {{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}, {"customer_code", "C1"}}},
                                    {"pay", {{"card", 2.5}}}});
  Rec v = ok(kassir, "sale_view", {{"id", s["id"]}});
  EXPECT_EQ(v["customer_name"], "Leyla");
  EXPECT_EQ(v["items"].size(), 1u);
  store.db().execute("DELETE FROM customers");
  EXPECT_EQ(ok(kassir, "sale_view", {{"id", s["id"]}})["customer_name"], "C1");
  EXPECT_EQ(err(kassir, "sale_view"), "Çek tapılmadı");

  EXPECT_EQ(err(kassir, "receipt_logo", {{"data", "x"}}), "Yalnız admin");
  ok(admin, "receipt_logo", {{"data", std::string(3000000, 'A')}});
  EXPECT_EQ(err(admin, "receipt_logo", {{"data", std::string(3000001, 'A')}}), "Şəkil çox böyükdür");
  EXPECT_EQ(store.meta("receipt_logo").size(), 3000000u);
  ok(admin, "receipt_logo");
  EXPECT_EQ(store.meta("receipt_logo"), "");

  // A right that asks for a PIN opens nothing without one.
  zp_rights::save(store, Rec{{"kassir", {{"cash_out", "pin"}}}});
  const size_t before = sink->jobs(1, std::chrono::seconds(5)).size();
  EXPECT_EQ(err(kassir, "drawer_open"), "ADMIN_PIN");
  ok(kassir, "drawer_open", {{"admin_pin", "1111"}});
  const auto jobs = sink->jobs(before + 1);
  EXPECT_EQ(jobs.back(), DRAWER_KICK);
  const auto log = log_of("Kassir Kamal");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back(), "Pul qutusu açıldı (satışsız)");
  EXPECT_EQ(log[log.size() - 2].rfind("Pul qutusunu açmaq — təsdiq: ", 0), 0u);
}

TEST_F(CupsPrintTest, LongReceiptsAreRefusedAsTheirPreviewIs) {
  // A cashier's unsaved header of 200,000 lines, in the picture mode: refused
  // before anything is drawn, with the preview's own answer.
  std::string header;
  for (int i = 0; i < 200000; ++i) header += "a\n";
  const Rec huge = {{"receipt_header", header}, {"receipt_charset", "image"}};
  reset_peak_rss();
  const int64_t before = peak_rss();
  const std::string refused = err(kassir, "print_test", {{"meta", huge}});
  EXPECT_LT(peak_rss() - before, int64_t(300) << 20);
  EXPECT_EQ(refused, "Xəta: Çekin şəkli çox uzundur");
  EXPECT_EQ(err(kassir, "receipt_preview", {{"meta", huge}}), refused);

  // At the edge of the page budget both print and preview take the receipt;
  // one header line more and both refuse it.
  const int64_t line = text_lines_height({{"a", "C"}}, 48, 576);
  int64_t bare = 0;
  for (const auto& p : receipt_pieces(vuvov.receipt_lines(vuvov.sample_sale(), MetaView(store)), 576, MetaView(store)))
    bare += p.height;
  const int64_t most = (PREVIEW_MAX_HEIGHT - bare) / line;
  for (const int64_t n : {most, most + 1}) {
    std::string lines;
    for (int64_t i = 0; i < n; ++i) lines += "a\n";
    const Rec meta = {{"receipt_header", lines}};
    const std::string preview = err(kassir, "receipt_preview", {{"meta", meta}});
    EXPECT_EQ(preview.empty(), n == most) << preview;
    EXPECT_EQ(err(kassir, "print_test", {{"meta", meta}}), preview) << n;
  }
  EXPECT_EQ(sink->jobs(1).size(), 1u);

  // A stored header over the budget: the sale is saved and warned.
  store.set_meta("receipt_header", header);
  EXPECT_EQ(sell_cash()["warnings"], Rec::array({"Çek çap olunmadı: Çekin şəkli çox uzundur"}));
  EXPECT_EQ(sink->jobs().size(), 1u);
}

TEST_F(CupsPrintTest, ALogoThePreviewLeavesOutIsLeftOffThePaper) {
  // 8 x 30000 would be 1.29 million rows at 345 dots: no logo anywhere.
  store.set_meta("receipt_logo", base64_encode(pic::encode_png(pic::Picture(8, 30000, pic::Mode::Grey, pic::BLACK))));
  ok(admin, "print_test");
  sell_cash();
  const auto jobs = sink->jobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  const std::string raster_first("\x1b\x40\x1b\x61\x01\x1d\x76\x30", 8);
  for (const std::string& j : jobs) {
    EXPECT_LT(j.size(), 100000u);
    EXPECT_NE(j.substr(0, 8), raster_first);
  }
  EXPECT_EQ(ok(kassir, "receipt_preview")["png"], ok(kassir, "receipt_preview", {{"meta", {{"receipt_logo", ""}}}})["png"]);

  // A 40 x 20 logo at the default 60 %: 345 dots wide, first on the paper.
  const std::string png = pic::encode_png(pic::Picture(40, 20, pic::Mode::Grey, pic::BLACK));
  store.set_meta("receipt_logo", base64_encode(png));
  ok(admin, "print_test");
  const std::string logo = image_escpos(logo_image(png, 345));
  EXPECT_EQ(sink->jobs(3).at(2).substr(0, 2 + logo.size()), "\x1b\x40" + logo);
}

TEST_F(CupsPrintTest, PrintingMessagesAreInAzerbaijani) {
  // A width that is no number reads as 48 columns.
  store.set_meta("receipt_cols", "abc");
  EXPECT_EQ(sell_cash()["warnings"], Rec::array());
  EXPECT_NE(sink->jobs(1).at(0).find(std::string(47, '-') + "\n"), std::string::npos);
  const std::string png = ok(kassir, "receipt_preview")["png"].get<std::string>();
  EXPECT_EQ(pic::decode_image(base64_decode(png.substr(22)).value()).width, 616);
  ok(admin, "drawer_open");
  EXPECT_EQ(sink->jobs(2).size(), 2u);

  {
    const ServiceGone gone;
    const std::string why = "Printer açılmadı: till\nÇap xidməti cavab vermir.";
    EXPECT_EQ(sell_cash()["warnings"], Rec::array({"Çek çap olunmadı: " + why}));
    EXPECT_EQ(err(admin, "drawer_open"), "Xəta: " + why);
    EXPECT_EQ(err(admin, "print_test"), "Xəta: " + why);
    ok(kassir, "receipt_preview");
  }
  // A queue the service does not know keeps its own message.
  store.set_meta("printer", "nope");
  EXPECT_EQ(err(admin, "drawer_open").rfind("Xəta: Printer açılmadı: nope\n", 0), 0u);
  EXPECT_EQ(sink->jobs().size(), 2u);
}

}  // namespace
}  // namespace zp::testing
