// The launcher as a real process (a stub server in place of the
// application): its log, its port, a second start, the port held by another
// program (said, no traceback), its own end after the screen falls silent,
// and a folder where it can hold nothing, said in the window.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <sys/mount.h>

#include <filesystem>
#include <future>
#include <regex>

#include "platform/processes.h"
#include "tests/iofault/small_fs.h"
#include "tests/launcher/stub_http.h"
#include "tests/platform/fake_program.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using zp::testing::FakeProgram;
using zp::testing::free_port;
using zp::testing::read_file;
using zp::testing::TempDir;
using zp::testing::wait_until;

const std::regex HEADER(R"(\n=== \d{4}-\d\d-\d\d \d\d:\d\d:\d\d Zelmo \+ 1\.44 ===\n)");

// Starts the stub launcher; the future gives its exit status.
std::future<int> start(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ZP_STUB_LAUNCHER};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::async(std::launch::async, [argv] {
    platform::StartOptions o;
    o.wait = true;
    return platform::start_process(argv, o);
  });
}

// POSTs to the launcher's port; the reply body, or "" when nothing answers.
std::string post(int port, const std::string& path) {
  CURL* c = curl_easy_init();
  std::string body;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  return rc == CURLE_OK ? body : "";
}

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(LauncherProcess, ServesAnswersASecondStartAndEndsAfterSilence) {
  TempDir dir("zp-run");
  const fs::path data = dir.path() / "till", data2 = dir.path() / "second";
  fs::create_directories(data / "mubadile");
  fs::create_directories(data2);
  FakeProgram edge(dir.path(), "msedge", 0.2);
  FakeProgram edge2(dir.path(), "msedge2");
  const int port = free_port();
  const std::string p = std::to_string(port);
  const double keepalive = 2.0, poll = 0.25;

  auto first = start({"--data", data.string(), "--port", p, "--keepalive", std::to_string(keepalive), "--poll",
                      std::to_string(poll), "--browser", edge.path()});
  ASSERT_TRUE(wait_until([&] { return post(port, "/api/boot").find("version") != std::string::npos; }));

  // A second start only opens a window on the running copy, and ends.
  auto second = start({"--data", data2.string(), "--port", p, "--browser", edge2.path()});
  ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(second.get(), 0);
  auto args2 = edge2.args(0);
  ASSERT_FALSE(args2.empty());
  EXPECT_EQ(args2[0], "--app=http://127.0.0.1:" + p + "/");
  std::string log2 = read_file(data2 / "zelmoplus.log");
  EXPECT_TRUE(std::regex_search(log2, HEADER)) << log2;
  EXPECT_EQ(log2.find("store opened"), std::string::npos) << "the second start opens no database";

  // The screen keeps it alive while it calls; then silence ends it.
  double last = 0;
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(post(port, "/api/ping"), "");
    last = steady_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_NE(first.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const double ended_after = steady_seconds() - last;
  EXPECT_EQ(first.get(), 0);
  EXPECT_GE(ended_after, keepalive - 0.3);  // the POST's own round trip
  EXPECT_LT(ended_after, keepalive + poll + 1.0);

  const std::string log = read_file(data / "zelmoplus.log");
  EXPECT_EQ(log.find("\n=== "), 0u) << log;
  EXPECT_TRUE(std::regex_search(log, HEADER)) << log;
  EXPECT_NE(log.find("store opened: " + (data / "zelmoplus.db").string()), std::string::npos) << log;
  EXPECT_NE(log.find("set onec_dir = " + (data / "mubadile").string()), std::string::npos) << log;
  EXPECT_NE(log.find("export_sales"), std::string::npos) << log;
  auto args = edge.args(0);
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args[0], "--app=http://127.0.0.1:" + p + "/");
  EXPECT_EQ(args[2], "--user-data-dir=" + (data / "edge_vuvov").string());
  EXPECT_TRUE(fs::exists(data / "edge_vuvov" / "Default" / "Preferences"));
}

TEST(LauncherProcess, PortHeldByAnotherProgramEndsWithStatusOne) {
  TempDir dir("zp-held");
  FakeProgram edge(dir.path(), "msedge");
  int port = 0;
  int held = zp::testing::listen_on(0, &port);  // takes connections, never answers
  auto run = start({"--data", dir.path().string(), "--port", std::to_string(port), "--probe-timeout", "0.5",
                    "--keepalive", "0", "--browser", edge.path()});
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(run.get(), 1);
  ::close(held);
  const std::string log = read_file(dir.path() / "zelmoplus.log");
  EXPECT_NE(log.find("store opened"), std::string::npos) << log;
  // Said once, in Azerbaijani, with no traceback.
  EXPECT_EQ(count(log, "Zelmo + açılmadı: 127.0.0.1:" + std::to_string(port) +
                           " portunu başqa proqram tutub. O proqramı bağlayıb yenidən başladın.\n"),
            1u)
      << log;
  EXPECT_EQ(log.find("Traceback"), std::string::npos) << log;
  EXPECT_EQ(log.find("export_sales"), std::string::npos);
  EXPECT_FALSE(edge.started());
}

TEST(LauncherProcess, EveryStartAppendsItsHeaderAndALogThatCannotOpenIsNoFailure) {
  TempDir dir("zp-log");
  FakeProgram edge(dir.path(), "msedge");
  const std::vector<std::string> args{"--data", dir.path().string(), "--keepalive", "0", "--browser", edge.path()};
  for (int i = 0; i < 2; ++i) {
    auto a = args;
    a.insert(a.end(), {"--port", std::to_string(free_port())});
    EXPECT_EQ(start(a).get(), 0);
  }
  const std::string log = read_file(dir.path() / "zelmoplus.log");
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), HEADER), std::sregex_iterator()), 2) << log;

  TempDir dir2("zp-log");
  fs::create_directories(dir2.path() / "zelmoplus.log");  // cannot be opened as a file
  auto a = std::vector<std::string>{"--data", dir2.path().string(), "--keepalive", "0", "--browser", edge.path(),
                                    "--port", std::to_string(free_port())};
  EXPECT_EQ(start(a).get(), 0);
}

// A data folder on a disk that is only read: neither the lock nor the
// marker can be had, so the start ends with status 1, and since its own
// screen cannot be served, the window it opens says why in a page of its
// own address.
TEST(LauncherProcess, AFolderWhereNothingCanBeHeldIsSaidInTheWindow) {
  zp::testing::SmallFs disk;
  ZP_NEED_SMALL_FS(disk);
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  TempDir dir("zp-refused");
  FakeProgram edge(dir.path(), "msedge");
  auto run = start({"--data", disk.path().string(), "--port", std::to_string(free_port()), "--browser", edge.path()});
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(run.get(), 1);
  const auto args = edge.args(0);
  ASSERT_FALSE(args.empty());
  const std::string prefix = "--app=data:text/html;charset=utf-8,";
  ASSERT_EQ(args[0].rfind(prefix, 0), 0u) << args[0];
  std::string page;
  for (size_t i = prefix.size(); i < args[0].size(); ++i) {
    if (args[0][i] == '%' && i + 2 < args[0].size()) {
      page += static_cast<char>(std::stoi(args[0].substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      page += args[0][i];
    }
  }
  EXPECT_NE(page.find("<p>Zelmo + açılmadı: məlumat qovluğunda fayl yaradılmır (disk yalnız oxunur): " +
                      disk.path().string() + "</p>"),
            std::string::npos)
      << page;
}

}  // namespace
}  // namespace zp
