// End to end: Debian's headless Chromium loads a page from a temporary web
// folder served by the real application and server, logs in through the API
// with the first cashier's PIN and shows the reply on the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/zp_app.h"
#include "app/zp_server.h"
#include "platform/processes.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"
#include "tests/platform/fake_program.h"
#include "tests/testutil.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using zp::testing::sh_quote;
using zp::testing::TempDir;
using zp::testing::write_file;

// The pre element's text tells three outcomes apart in the dumped DOM: "waiting" means the script
// never finished, REPLY that the API answered with JSON, FAILED that the request or the parsing
// broke. The fetch path is relative, so the call goes back to whichever port served the page.
const char* const PAGE = R"(<!doctype html>
<html><body><pre id="out">waiting</pre>
<script>
fetch('/api/login', {method: 'POST', headers: {'Content-Type': 'application/json'},
                     body: JSON.stringify({pin: '@PIN@'})})
  .then(r => r.json())
  .then(j => { document.getElementById('out').textContent = 'REPLY ' + JSON.stringify(j); })
  .catch(e => { document.getElementById('out').textContent = 'FAILED ' + e; });
</script></body></html>
)";

TEST(BrowserLogin, HeadlessChromiumLogsInThroughTheApi) {
  const std::string chromium = platform::find_program("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";

  TempDir dir("zp-e2e");
  fs::create_directories(dir.path() / "web");
  std::string page = PAGE;
  // 5 is the length of "@PIN@". The placeholder has to stay in PAGE: without it find gives npos
  // and replace throws.
  page.replace(page.find("@PIN@"), 5, ZP_TEST_KASSIR_PIN);
  write_file(dir.path() / "web" / "index.html", page);

  DataStore store(dir.file("zelmoplus.db"));
  Vuvov engine(store, dir.path().string());
  App app(store, engine, (dir.path() / "web").string(), [](const std::string&) {});
  // Port 0 lets the system choose a free port, so the address can only be put together once the
  // server is up.
  auto server = serve(app, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/";

  // A fresh profile, and every address but loopback sent nowhere.
  const std::string cmd = "timeout 90 " + sh_quote(chromium) +
                          " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                          " --disable-background-networking --disable-component-update --disable-sync"
                          " --proxy-server=http://127.0.0.1:9"
                          " --host-resolver-rules='MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'"
                          " --user-data-dir=" +
                          sh_quote(dir.file("profile")) + " --virtual-time-budget=15000 --dump-dom " + sh_quote(url) +
                          " 2>/dev/null";
  int status = -1;
  const std::string dom = zp::testing::run(cmd, &status);
  // timeout exits with 124 when its 90 seconds run out, so a browser that hangs fails here.
  ASSERT_EQ(status, 0) << dom;

  std::smatch m;
  // The dump also holds the script's own source, but there REPLY is followed by a quote, not a
  // brace, so only the filled-in element matches.
  ASSERT_TRUE(std::regex_search(dom, m, std::regex(R"(REPLY (\{.*\}))"))) << dom;
  Rec reply = Rec::parse(m[1].str());
  EXPECT_EQ(reply["ok"], true) << dom;
  EXPECT_TRUE(std::regex_match(reply["data"]["token"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(reply["data"]["user"]["name"], "Kassir");
  EXPECT_EQ(reply["data"]["user"]["role"], "kassir");
  // One login leaves one session, and it is found under the very token the page received.
  EXPECT_EQ(app.sessions.size(), 1u);
  EXPECT_NE(app.sessions.find(reply["data"]["token"].get<std::string>()), nullptr);
  server->stop();
}

}  // namespace
}  // namespace zp
