// The launcher in-process, with recording stand-ins for what it builds:
// the order of construction, the default 1C folder, the start-up guard, the
// keep-alive wait, the running-copy probe and the log header.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/vuvov.h"
#include "platform/processes.h"
#include "tests/launcher/stub_http.h"
#include "tests/testutil.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using zp::testing::free_port;
using zp::testing::StubHttp;
using zp::testing::TempDir;

// Seconds passed on the steady clock, which a change of the wall clock does not disturb.
double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Pieces that record each call, with a settings map and a chosen failure.
struct Recorder {
  std::vector<std::string> calls;
  std::map<std::string, std::string> meta;
  // The start of the entry to fail at: "store" matches "store /some/dir/zelmoplus.db". Empty means
  // that nothing fails.
  std::string fail_at;
  double last_seen = 0;

  void note(const std::string& s) {
    calls.push_back(s);
    // The entry is stored before the throw, so after a failure calls.back() is the step that
    // failed. An empty prefix would match every entry, hence the second condition.
    if (s.rfind(fail_at, 0) == 0 && !fail_at.empty()) throw std::runtime_error("boom in " + s);
  }
  // The lambdas hold this Recorder by pointer, so it must outlive the launcher that is given them.
  LauncherPieces pieces() {
    LauncherPieces p;
    p.open_store = [this](const std::string& path) { note("store " + path); };
    // A key that was never set reads as "". Reads are not noted, here or in last_seen, so the
    // expected lists hold only actions.
    p.get_meta = [this](const std::string& k) { return meta[k]; };
    p.set_meta = [this](const std::string& k, const std::string& v) {
      meta[k] = v;
      note("set " + k + "=" + v);
    };
    p.make_onec = [this] { note("onec"); };
    p.make_engine = [this](const std::string& d) { note("engine " + d); };
    p.make_app = [this](const std::string& w) { note("app " + w); };
    p.serve = [this](int port) { note("serve " + std::to_string(port)); };
    p.start_onec = [this] { note("onec.start"); };
    p.last_seen = [this] { return last_seen; };
    p.export_sales = [this] { note("export"); };
    p.open_window = [this](const std::string& url, const std::string& d) { note("window " + url + " " + d); };
    return p;
  }
};

struct LauncherTest : ::testing::Test {
  TempDir dir{"zp-launch"};
  Recorder rec;
  // Short times keep a run brief, and each call picks a port anew, so a test that needs the port
  // must keep the returned config.
  LauncherConfig cfg() {
    LauncherConfig c;
    c.data_dir = dir.path().string();
    c.port = free_port();
    c.keepalive = 0.5;
    c.poll = 0.05;
    return c;
  }
};

TEST_F(LauncherTest, BuildsInOrderThenWindowWaitAndExport) {
  auto c = cfg();
  const std::string d = c.data_dir, port = std::to_string(c.port);
  rec.meta["onec_dir"] = "/somewhere";
  // 1000 s of silence against a keep-alive of 0.5 s, so the wait has nothing left to wait for.
  rec.last_seen = steady_seconds() - 1000;
  EXPECT_EQ(Launcher(c, rec.pieces()).run(), 0);
  // The whole list is compared, so it also shows that a 1C folder already chosen is not set again:
  // no "set" entry may appear.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"store " + d + "/zelmoplus.db", "onec", "engine " + d, "app " + d + "/web",
                                                 "serve " + port, "onec.start",
                                                 "window http://127.0.0.1:" + port + "/ " + d, "export"}));
}

TEST_F(LauncherTest, DefaultOneCFolder) {
  struct Case {
    bool mubadile;
    std::string onec_dir;
    bool set;
  };
  // The folder beside the data becomes the default only when it exists and the setting is empty. A
  // chosen folder stays even when it is gone from the disk.
  const Case cases[] = {{true, "", true}, {true, "/gone/folder", false}, {false, "", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.mubadile) + " '" + k.onec_dir + "'");
    TempDir d("zp-onec");
    if (k.mubadile) fs::create_directories(d.path() / "mubadile");
    Recorder r;
    r.meta["onec_dir"] = k.onec_dir;
    auto c = cfg();
    c.data_dir = d.path().string();
    ASSERT_EQ(Launcher(c, r.pieces()).run(), 0);
    const std::string full = (d.path() / "mubadile").string();
    EXPECT_EQ(r.meta["onec_dir"], k.set ? full : k.onec_dir);
    EXPECT_EQ(r.meta["onec_mode"], k.set ? "zelmoplus" : "");
    // The final export follows the setting as it stands at the end.
    bool exported = std::find(r.calls.begin(), r.calls.end(), "export") != r.calls.end();
    // In the first case the setting is empty at the start and filled during the run, so the export
    // is due there too.
    EXPECT_EQ(exported, !r.meta["onec_dir"].empty());
  }
}

TEST_F(LauncherTest, AnyStartFailureEndsWithStatusOneAndNothingAfterIt) {
  for (const std::string step : {"store", "app", "serve", "window"}) {
    SCOPED_TRACE(step);
    Recorder r;
    r.fail_at = step;
    // With a 1C folder set, a run that reached its end would export; the count of 0 below
    // therefore has a meaning.
    r.meta["onec_dir"] = "/x";
    ::testing::internal::CaptureStderr();
    int status = Launcher(cfg(), r.pieces()).run();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(r.calls.back().rfind(step, 0), 0u) << "nothing ran after the failing step";
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "export"), 0);
    // Written by the guard and once more on the way out: type, message, step.
    const std::string tb = "std::runtime_error: boom in " + r.calls.back();
    ASSERT_NE(err.find(tb), std::string::npos) << err;
    // The second search begins one character past the first hit, so it needs another copy of the
    // same message.
    EXPECT_NE(err.find(tb, err.find(tb) + 1), std::string::npos) << err;
    EXPECT_NE(err.find("Traceback"), std::string::npos);
  }
}

TEST_F(LauncherTest, AnErrorInTheWaitOrTheExportAlsoEndsWithStatusOne) {
  auto c = cfg();
  rec.meta["onec_dir"] = "/x";
  rec.fail_at = "export";
  rec.last_seen = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Launcher(c, rec.pieces()).run(), 1);
  // The recorder's own message is "boom in export", so the longer name has to come from what the
  // launcher writes about the failing step.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("export_sales"), std::string::npos);
}

TEST(KeepAlive, EndsAtTheFirstTestThatFindsTheScreenSilent) {
  // Already silent for long: no wait at all.
  auto t0 = std::chrono::steady_clock::now();
  // A wait that slept for one poll before its first test would take 5 s and miss the bound below.
  keep_alive_wait([] { return steady_seconds() - 100; }, 75, 5);
  EXPECT_LT(since(t0), 0.1);

  // Last POST 0.3 s ago, 1 s of silence wanted, tested every 0.2 s: ends
  // between 0.7 s and 0.9 s from now.
  const double last = steady_seconds() - 0.3;
  t0 = std::chrono::steady_clock::now();
  // Silence is 0.3 s at the first test and grows by 0.2 s a test: 0.5, 0.7, 0.9, then 1.1 at about
  // 0.8 s, the first value past 1.0.
  keep_alive_wait([&] { return last; }, 1.0, 0.2);
  EXPECT_GE(since(t0), 0.69);
  EXPECT_LT(since(t0), 1.2);

  // A POST that keeps arriving holds it until it stops.
  std::atomic<double> seen{steady_seconds()};
  std::thread screen([&] {
    // Gaps of 0.1 s stay well under the 0.4 s of silence wanted. The last POST comes at about 0.6
    // s, so the wait can end at about 1.0 s; the bound of 0.95 leaves room for the thread's head
    // start.
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      seen = steady_seconds();
    }
  });
  t0 = std::chrono::steady_clock::now();
  keep_alive_wait([&] { return seen.load(); }, 0.4, 0.05);
  screen.join();
  EXPECT_GE(since(t0), 0.95);
}

TEST(Probe, OnlyACopyThatAnswersWithItsVersionCounts) {
  struct Case {
    std::string answer;
    bool running;
  };
  // Neither half is enough alone: a 200 without a version is refused, and so is a version that
  // comes with a 500.
  const Case cases[] = {
      {StubHttp::json(200, "{\"ok\": true, \"data\": {\"version\": \"1.44\"}}"), true},
      {StubHttp::json(200, "{\"ok\": true, \"data\": {}}"), false},
      {StubHttp::json(500, "{\"version\": \"1.44\"}"), false},
      {"garbage", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.answer);
    std::string seen;
    StubHttp srv(0, [&](const std::string& m, const std::string& p) {
      seen = m + " " + p;
      return k.answer;
    });
    EXPECT_EQ(already_running(srv.port()), k.running);
    // The request is checked for the refused answers too, so a false result comes from the reply
    // and not from a probe that never asked.
    EXPECT_EQ(seen, "POST /api/boot");
  }
}

TEST(Probe, NothingListeningOrASilentHolderIsNoCopy) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(already_running(free_port()));
  EXPECT_LT(since(t0), 0.5);

  // A program that takes the connection and never answers: false once the
  // POST's time-out runs out.
  int port = 0;
  // The system completes connections to a listening socket even if nobody accepts them, so
  // connecting succeeds and only the missing reply can end the probe.
  int fd = zp::testing::listen_on(0, &port);
  t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(already_running(port, 0.5, 0.6));
  // 0.55 lies above the first limit of 0.5 and below the second of 0.6, so giving up at the first
  // one would fail here.
  EXPECT_GE(since(t0), 0.55);
  EXPECT_LT(since(t0), 2.0);
  ::close(fd);
}

TEST(LogHeader, NamesTheStartAndTheVersion) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  // Months count from 0, so 4 is May, the 05 in the header.
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = 14;
  tm.tm_min = 3;
  tm.tm_sec = 9;
  // -1 lets mktime work out summer time itself; a fixed value could move the printed hour by one
  // in some time zones.
  tm.tm_isdst = -1;
  EXPECT_EQ(start_header(std::mktime(&tm), "1.44"), "\n=== 2024-05-01 14:03:09 Zelmo + 1.44 ===\n");
}

TEST(BaseDir, FolderOfTheProgramAsStarted) {
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(base_dir("/opt/zelmo plus/ZelmoPlus"), "/opt/zelmo plus");
  // A relative path is taken from the current folder, and "bin/.." cancels out.
  EXPECT_EQ(base_dir("bin/../tills/zelmoplus"), cwd + "/tills");
  // A bare name carries no folder, so the running program's own path supplies it.
  EXPECT_EQ(base_dir("test_launcher"), fs::path(platform::program_path()).parent_path().string());
}

}  // namespace
}  // namespace zp
