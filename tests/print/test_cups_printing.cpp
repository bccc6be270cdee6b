// Receipts, reports, test prints and the drawer as raw jobs through a real
// CUPS scheduler, driven through the program's API.
#include "platform/printers.h"
#include "rights/zp_rights.h"
#include "print/escpos.h"
#include "print/labels.h"
#include "tests/app/test_ops_fixture.h"
#include "tests/print/cups_fixture.h"

namespace zp::testing {
namespace {

size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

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
    vuvov.printer->set_feed_source([this] { return vuvov._receipt_feed(); });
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
  EXPECT_EQ(jobs[0], build_escpos_styled(Labels::_bonus_raw(r.lines, r.cols), job));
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
  EXPECT_EQ(sink->jobs(1), std::vector<std::string>{"a"});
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

}  // namespace
}  // namespace zp::testing
