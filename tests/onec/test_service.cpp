// The exchange's settings, status and thread.
#include "tests/onec/exchange_fixture.h"

#include <thread>

namespace zp::testing {
namespace {

using ServiceTest = ExchangeTest;

TEST_F(ServiceTest, ModeAndFolderFromTheSettings) {
  struct {
    const char* mode;
    const char* upload;
  } modes[] = {{"zelmoplus", "zp_upload.sql"}, {"zelmoplus ", "Upload.sql"}, {"ZELMOPLUS", "Upload.sql"},
               {"", "Upload.sql"}};
  for (const auto& m : modes) {
    store.set_meta("onec_mode", m.mode);
    EXPECT_EQ(sync.names().upload, m.upload) << m.mode;
  }
  store.set_meta("onec_dir", "  " + folder.string() + " ");
  EXPECT_EQ(sync.folder(), folder.string());
  store.set_meta("onec_enabled", "true");
  EXPECT_EQ(sync.folder(), "");
}

TEST_F(ServiceTest, Status) {
  auto st = [&] { return sync.status()["level"].get<std::string>() + " " + sync.status()["text"].get<std::string>(); };
  auto stale = [&](const char* name, double age) {
    put(name, "");
    using namespace std::chrono;
    const auto at = system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(wall - age)));
    fs::last_write_time(folder / name, file_clock::from_sys(at));
  };
  EXPECT_EQ(st(), "ok 1C: sinxron ");
  store.set_meta("onec_last_ok", "2024-05-01T14:03:09");
  EXPECT_EQ(st(), "ok 1C: sinxron 14:03");
  stale("invexp1.xml", 3600);
  stale("zp_sales_1.xml", 7200);  // the other mode's file does not count
  stale("invexp2.xml.tmp", 7200);
  EXPECT_EQ(st(), "ok 1C: sinxron 14:03");
  stale("invexp3.xml", 3660);
  EXPECT_EQ(st(), "warn 1C: 61 dəq. satışları götürməyib");
  sync.set_last_error(std::string(40, 'x') + std::string(60, 'y'));
  EXPECT_EQ(st(), "warn 1C: " + std::string(40, 'x'));
  store.set_meta("onec_dir", (folder / "none").string());
  EXPECT_EQ(st(), "err 1C: qovluq tapılmır");
  store.set_meta("onec_dir", "   ");
  EXPECT_EQ(st(), "off 1C: qoşulmayıb");
  store.set_meta("onec_enabled", "yes");
  EXPECT_EQ(st(), "off 1C: söndürülüb");
}

TEST_F(ServiceTest, ExportPeriod) {
  struct {
    const char* value;
    double seconds;
  } cases[] = {{"10", 600}, {"0", 60},    {"-5", 60},  {"", 600},  {"abc", 600},
               {"2,7", 120}, {"0.5", 60}, {"1 5", 900}, {"1e400", 600}, {"1e300", 6e10}};
  for (const auto& c : cases) {
    store.set_meta("onec_auto_min", c.value);
    EXPECT_EQ(sync.export_period(), c.seconds) << c.value;
  }
}

// The real thread with a hand-moved clock: an export one full period after
// start and not before, a failure kept cut to 60 characters and not retried
// at the next pass, and a prompt stop.
TEST_F(ServiceTest, ThreadExportsOncePerPeriod) {
  auto exported = [&] { return q("SELECT COUNT(*) FROM sales WHERE exported = 1"); };
  // For what must not happen: some passes of the thread.
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
  store.set_meta("onec_auto_min", "1");
  sell(1);
  sync.start();
  steady = 59.9;
  settle();
  EXPECT_EQ(exported(), 0);
  steady = 60;
  wait_until([&] { return exported() != 0; });
  EXPECT_EQ(exported(), 1);

  const std::string why(100, 'm');
  store.db().exec_script("CREATE TRIGGER no_marks BEFORE UPDATE OF exported ON sales BEGIN SELECT RAISE(ABORT, '" +
                         why + "'); END;");
  sell(2);
  steady = 120;
  wait_until([&] { return !sync.last_error().empty(); });
  EXPECT_EQ(sync.last_error(), std::string(60, 'm'));
  store.db().exec_script("DROP TRIGGER no_marks;");
  settle();
  EXPECT_EQ(exported(), 1) << "the next attempt waits a full period";
  steady = 180;
  // The error is cleared just after the marks are committed: wait for both.
  wait_until([&] { return exported() != 1 && sync.last_error().empty(); });
  EXPECT_EQ(exported(), 2);
  EXPECT_EQ(sync.last_error(), "");

  const auto t0 = std::chrono::steady_clock::now();
  sync.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  sell(3);
  steady = 1000;
  settle();
  EXPECT_EQ(exported(), 2) << "no pass after stop";
}

}  // namespace
}  // namespace zp::testing
