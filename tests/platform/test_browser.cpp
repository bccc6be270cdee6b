// The screen's window and the link opener, with fake browsers in the places
// the layer looks: the exact command lines, which way was taken, whether the
// call waited, and the app-mode profile written once and then left alone.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/browser.h"
#include "platform/processes.h"
#include "tests/platform/fake_program.h"

namespace zp::platform {
namespace {

namespace fs = std::filesystem;
using zp::testing::FakeProgram;
using zp::testing::read_file;
using zp::testing::TempDir;
using zp::testing::write_file;

const char* const PREFS =
    "{\"browser\": {\"has_seen_welcome_page\": true, \"show_home_button\": false}, \"session\": "
    "{\"restore_on_startup\": 5}, \"signin\": {\"allowed\": false, \"allowed_on_next_startup\": false}, "
    "\"sync\": {\"requested\": false}, \"profile\": {\"exit_type\": \"Normal\", \"exited_cleanly\": true}, "
    "\"translate\": {\"enabled\": false}, \"credentials_enable_service\": false, \"autofill\": {\"enabled\": false}}";

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<std::string> expected_app_args(const std::string& url, const std::string& prof) {
  return {"--app=" + url,
          "--start-maximized",
          "--user-data-dir=" + prof,
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-sync",
          "--disable-session-crashed-bubble",
          "--hide-crash-restore-bubble",
          "--disable-features=Translate,msImplicitSignin,msEdgeSyncConsent",
          "--kiosk-printing"};
}

struct WindowTest : ::testing::Test {
  TempDir dir{"zp-win"};
  fs::path data = dir.path() / "data folder";  // a blank in the path
  AppWindow win() {
    return {"http://127.0.0.1:18765/", "Zelmo + 1.44", (data / "edge_vuvov").string(), (data / "webview").string()};
  }
};

TEST_F(WindowTest, AppBrowserGetsTheExactCommandLineAndIsWaitedFor) {
  FakeProgram edge(dir.path(), "msedge", 0.6);
  BrowserSetup setup;
  setup.app_browsers = {dir.file("not-here"), edge.path()};
  EXPECT_EQ(app_browser_path(setup), edge.path());

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(open_app_window(win(), setup), WindowKind::app_browser);
  EXPECT_GE(seconds_since(t0), 0.5) << "returns only when the browser ends";
  EXPECT_EQ(edge.args(0), expected_app_args("http://127.0.0.1:18765/", win().profile_dir));
}

TEST_F(WindowTest, ProfileIsWrittenOnceAndThenLeftAlone) {
  FakeProgram edge(dir.path(), "msedge");
  BrowserSetup setup;
  setup.app_browsers = {edge.path()};
  const fs::path prof = win().profile_dir;

  open_app_window(win(), setup);
  EXPECT_EQ(read_file(prof / "Default" / "Preferences"), PREFS);
  EXPECT_EQ(std::string(PREFS).size(), 365u);
  EXPECT_EQ(app_profile_preferences(), PREFS);
  ASSERT_TRUE(fs::is_regular_file(prof / "First Run"));
  EXPECT_EQ(fs::file_size(prof / "First Run"), 0u);

  // Whatever the browser (or anyone) made of the profile stays.
  for (const std::string& changed : {std::string("{\"edited\": 1}"), std::string()}) {
    write_file(prof / "Default" / "Preferences", changed);
    write_file(prof / "First Run", "x");
    open_app_window(win(), setup);
    EXPECT_EQ(read_file(prof / "Default" / "Preferences"), changed);
    EXPECT_EQ(read_file(prof / "First Run"), "x");
  }
}

TEST_F(WindowTest, UnwritableProfileStillStartsTheBrowser) {
  FakeProgram edge(dir.path(), "msedge");
  BrowserSetup setup;
  setup.app_browsers = {edge.path()};
  fs::create_directories(data);
  write_file(data / "edge_vuvov", "a file where the folder should be");
  EXPECT_EQ(open_app_window(win(), setup), WindowKind::app_browser);
  auto args = edge.args(0);
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args[2], "--user-data-dir=" + win().profile_dir);
}

TEST_F(WindowTest, WithoutAppBrowserTheDefaultBrowserIsAskedAndNotWaitedFor) {
  FakeProgram opener(dir.path(), "xdg-open", 3);
  BrowserSetup setup;
  setup.app_browsers = {dir.file("no-edge"), dir.file("no-chromium")};
  setup.opener = {opener.path()};
  EXPECT_EQ(app_browser_path(setup), "");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(open_app_window(win(), setup), WindowKind::default_browser);
  EXPECT_LT(seconds_since(t0), 1.5);
  EXPECT_EQ(opener.args(), std::vector<std::string>{"http://127.0.0.1:18765/"});
  EXPECT_FALSE(fs::exists(win().profile_dir)) << "no profile without the app browser";
}

TEST_F(WindowTest, AnAppBrowserThatCannotStartIsAnError) {
  write_file(dir.path() / "msedge", "not a program");  // exists, cannot run
  BrowserSetup setup;
  setup.app_browsers = {dir.file("msedge")};
  EXPECT_THROW(open_app_window(win(), setup), ProcessError);
}

TEST_F(WindowTest, EnvironmentNamesTheAppBrowser) {
  FakeProgram fake(dir.path(), "chromium-of-the-test");
  ::setenv("ZP_BROWSER", fake.path().c_str(), 1);
  EXPECT_EQ(app_browser_path(), fake.path());
  ::unsetenv("ZP_BROWSER");
}

TEST_F(WindowTest, WebViewComesFirstAndFallsBackOnlyWhenUnavailable) {
  FakeProgram edge(dir.path(), "msedge");
  BrowserSetup setup;
  setup.app_browsers = {edge.path()};
  WebViewSettings seen;
  setup.webview = [&](const WebViewSettings& s) { seen = s; };
  EXPECT_EQ(open_app_window(win(), setup), WindowKind::webview);
  EXPECT_EQ(seen.title, "Zelmo + 1.44");
  EXPECT_EQ(seen.url, "http://127.0.0.1:18765/");
  EXPECT_EQ(seen.storage_dir, win().webview_dir);
  EXPECT_EQ(std::vector<int>({seen.width, seen.height, seen.min_width, seen.min_height}),
            std::vector<int>({1366, 768, 1024, 640}));
  EXPECT_TRUE(seen.maximized);
  EXPECT_FALSE(seen.private_mode);
  EXPECT_FALSE(edge.started());

  setup.webview = [](const WebViewSettings&) { throw WebViewUnavailable("no component"); };
  EXPECT_EQ(open_app_window(win(), setup), WindowKind::app_browser);
  EXPECT_TRUE(edge.started());

  setup.webview = [](const WebViewSettings&) { throw ZpError("window failed"); };
  EXPECT_THROW(open_app_window(win(), setup), ZpError);
}

struct LinkTest : ::testing::Test {
  TempDir dir{"zp-link"};
};

TEST_F(LinkTest, WebAddressGoesToTheFirstBrowserThatStarts) {
  FakeProgram chrome(dir.path(), "chrome");
  FakeProgram opera(dir.path(), "opera");
  FakeProgram opener(dir.path(), "xdg-open");
  fs::create_directories(dir.path() / "a-folder");
  write_file(dir.path() / "not-runnable", "text");
  BrowserSetup setup;
  setup.link_browsers = {dir.file("missing"), dir.file("a-folder"), dir.file("not-runnable"), chrome.path(), opera.path()};
  setup.opener = {opener.path()};
  const std::string url = "https://example.test/a?b=1&c='d' e";
  open_link(url, setup);
  EXPECT_EQ(chrome.args(), std::vector<std::string>{url});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(opera.started());
  EXPECT_FALSE(opener.started());
}

TEST_F(LinkTest, DefaultHandlerTakesWhatNoBrowserDoes) {
  FakeProgram chrome(dir.path(), "chrome");
  FakeProgram opener(dir.path(), "xdg-open");
  struct Case {
    std::vector<std::string> browsers;
    std::string url;
  };
  const Case cases[] = {
      {{dir.file("missing")}, "https://example.test/"},
      {{chrome.path()}, "tel:+994501234567"},  // only web addresses go to a browser
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    fs::remove(dir.path() / "xdg-open.args");
    BrowserSetup setup;
    setup.link_browsers = c.browsers;
    setup.opener = {opener.path()};
    open_link(c.url, setup);
    EXPECT_EQ(opener.args(), std::vector<std::string>{c.url});
  }
  EXPECT_FALSE(chrome.started());
}

TEST_F(LinkTest, TextThatIsNoAddressIsNeverHandedOn) {
  FakeProgram chrome(dir.path(), "chrome");
  FakeProgram opener(dir.path(), "xdg-open");
  BrowserSetup setup;
  setup.link_browsers = {chrome.path()};
  setup.opener = {opener.path()};
  for (std::string url : {"", "/bin/sh", "--help", "C:\\Windows\\notepad.exe", "c:x", "1http://x", "http"}) {
    EXPECT_FALSE(has_url_scheme(url)) << url;
    open_link(url, setup);
  }
  for (std::string url : {"https://x", "tel:+994", "mailto:a@b", "web+zp:x"}) EXPECT_TRUE(has_url_scheme(url)) << url;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(chrome.started());
  EXPECT_FALSE(opener.started());
}

}  // namespace
}  // namespace zp::platform
