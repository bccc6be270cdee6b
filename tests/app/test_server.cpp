/*
 * Drives the HTTP server through real sockets and checks what comes back: static files, the JSON
 * envelope of API calls, the mapping of failures, the Host and Origin rules and the limits on slow
 * or huge requests. The fixture adds web files and a few test operations to the running program.
 * Ordinary calls go through get() and post(); requests with odd headers or unfinished bodies are
 * written out by hand. Besides the reply, the tests watch state shared with the server: last_seen,
 * the open sessions, the call counter and the log lines filed under "xəta".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

#include "app/vuvov.h"
#include "core/text.h"
#include "tests/app/app_fixture.h"

namespace zp::testing {
namespace {

using namespace std::chrono_literals;

class ServerTest : public AppTest {
 protected:
  // The last two files lie outside the web folder as bait. The name webview begins with web, so a
  // check that merely compared the start of the path would let it through. The file a%20b.css
  // carries the percent sign in its real name and can be found only if the target is not decoded.
  void SetUp() override {
    AppTest::SetUp();
    write_file("web/index.html", "<h1>kassa</h1>");
    write_file("web/style.css", "body{}");
    write_file("web/app.js", "let a=1;");
    write_file("web/logo.png", "\x89PNG");
    write_file("web/data.qqq", "raw");
    write_file("web/a%20b.css", "literal");
    write_file("web/sub/index.html", "sub index");
    write_file("webview/secret.txt", "beside");
    write_file("secret.txt", "above");
  }
  // Atomic because the operation raises it while a request is being served and the test reads it
  // from its own thread.
  std::atomic<int> calls{0};
  // Test operations: an echo, a counter, a failure of each kind.
  void add_ops() override {
    app->ops().add({"t_count", OpGroup::Public, [this](App&, const ApiCall&) {
                      ++calls;
                      return Rec(true);
                    }});
    app->ops().add({"t_echo", OpGroup::Public, [](App&, const ApiCall& c) { return c.data; }});
    // The closing slash together with the last argument registers a prefix: any name below it
    // arrives here, and c.name holds the full name, such as t_name/x/y.
    app->ops().add({"t_name/", OpGroup::Public, [](App&, const ApiCall& c) { return Rec(c.name); }, true});
    // Without a session c.user is null and the reply data is JSON null, which the token test tells
    // apart from a user.
    app->ops().add({"t_who", OpGroup::Public, [](App&, const ApiCall& c) { return c.user ? *c.user : Rec(); }});
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void.
    app->ops().add({"t_fail", OpGroup::Public, [](App&, const ApiCall& c) -> Rec {
                      throw std::runtime_error(c.data.value("msg", std::string("boom")));
                    }});
    app->ops().add({"t_refuse", OpGroup::Public, [](App&, const ApiCall&) -> Rec {
                      throw VuvovError("Qalıq kifayət etmir");
                    }});
    app->ops().add({"t_denied", OpGroup::Public, [](App&, const ApiCall&) -> Rec {
                      throw std::filesystem::filesystem_error("cannot open", "C:/x.db",
                                                              std::make_error_code(std::errc::permission_denied));
                    }});
  }
};

TEST_F(ServerTest, StaticFilesFromTheWebFolderOnly) {
  struct Case {
    std::string target;
    int status;
    std::string ctype, body;
  };
  // Query and fragment are cut off before the lookup. Only "/" stands for index.html: a subfolder
  // gives 404 with or without its slash, even though it holds an index.html. The last target needs
  // its length of 16 (11 characters, the zero byte, then 4), since a plain literal would end at
  // the zero byte.
  const std::vector<Case> cases = {
      {"/", 200, "text/html; charset=utf-8", "<h1>kassa</h1>"},
      {"/?v=2", 200, "text/html; charset=utf-8", "<h1>kassa</h1>"},
      {"/index.html#top", 200, "text/html; charset=utf-8", "<h1>kassa</h1>"},
      {"/style.css", 200, "text/css; charset=utf-8", "body{}"},
      {"/app.js", 200, "text/javascript; charset=utf-8", "let a=1;"},
      {"/logo.png", 200, "image/png", "\x89PNG"},
      {"/data.qqq", 200, "application/octet-stream", "raw"},
      {"/a%20b.css", 200, "text/css; charset=utf-8", "literal"},
      {"/sub/", 404, "text/plain", "not found"},
      {"/sub", 404, "text/plain", "not found"},
      {"/missing.js", 404, "text/plain", "not found"},
      {"/../secret.txt", 404, "text/plain", "not found"},
      {"/../webview/secret.txt", 404, "text/plain", "not found"},
      {"/sub/../../webview/secret.txt", 404, "text/plain", "not found"},
      // A backslash is a separator like "/", on every system.
      {"/..\\secret.txt", 404, "text/plain", "not found"},
      {"/sub\\..\\..\\secret.txt", 404, "text/plain", "not found"},
      {"/sub/..\\../webview\\secret.txt", 404, "text/plain", "not found"},
      {"/sub\\index.html", 200, "text/html; charset=utf-8", "sub index"},
      {"/api/login", 404, "text/plain", "not found"},
      {std::string("/index.html\0.png", 16), 404, "text/plain", "not found"},
  };
  const double seen = app->last_seen.load();
  for (const auto& c : cases) {
    auto r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.header("Content-Type"), c.ctype) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    // Compared as a list, so the order of the headers is fixed too, and a 404 carries the same six
    // as a found file.
    EXPECT_EQ(r.header_names(), (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length",
                                                          "Cache-Control", "X-Content-Type-Options"}))
        << c.target;
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(r.header("Server").starts_with("ZelmoPlus"));
  }
  EXPECT_EQ(app->last_seen.load(), seen) << "GET never keeps the program alive";
}

// The work is done on the text alone. In an absolute path a ".." at the root is dropped, so /../x
// becomes /x. A relative path keeps what it cannot resolve: in a/../../x the first ".." cancels a
// and the second stays, giving ../x. An empty path becomes "." and a double leading separator
// shrinks to one.
TEST(NormPath, BackslashIsASeparator) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b/../c", "/a/c"},          {"/a//b/./c/", "/a/b/c"},        {"/../x", "/x"},
      {"a/../../x", "../x"},          {"", "."},                       {"/a\\b", "/a/b"},
      {"/w\\..\\..\\log", "/log"}, {"C:\\Users\\Əli\\web\\..\\x", "C:/Users/Əli/x"},
      {"/w/sub\\../x", "/w/x"},       {"\\\\srv\\share", "/srv/share"},
  };
  for (const auto& c : cases) EXPECT_EQ(normpath(c.in), c.out) << c.in;
}

TEST_F(ServerTest, PostRouteAndBodies) {
  struct Case {
    std::string target, head, body;
    std::string want;  // the whole reply body
  };
  // A missing body, whether undeclared, declared as zero or never sent, reaches the operation as
  // an empty object. Content-Length counts bytes: [1, "ə"] has eight characters but needs 9,
  // because ə takes two bytes in UTF-8. Any JSON value is accepted as a body, not only an object.
  const std::vector<Case> cases = {
      {"/api/ping?x=1", "", "", "{\"ok\": true, \"data\": {\"ok\": true}}"},
      {"/api/t_echo", "", "", "{\"ok\": true, \"data\": {}}"},
      {"/api/t_echo", "Content-Length: 0\r\n", "", "{\"ok\": true, \"data\": {}}"},
      {"/api/t_echo", "Content-Length: 5\r\n", "", "{\"ok\": true, \"data\": {}}"},
      {"/api/t_echo", "Content-Length: 9\r\n", "[1, \"ə\"]", "{\"ok\": true, \"data\": [1, \"ə\"]}"},
      {"/api/t_echo", "Content-Length: 3\r\n", "2.5", "{\"ok\": true, \"data\": 2.5}"},
      {"/api/t_name/x/y", "", "", "{\"ok\": true, \"data\": \"t_name/x/y\"}"},
      {"/index.html", "Content-Length: 2\r\n", "{}", "{}"},
  };
  for (const auto& c : cases) {
    // Built by hand because several rows need a Content-Length that is absent or does not match
    // the body.
    std::string req = "POST " + c.target + " HTTP/1.0\r\nHost: " + host() + "\r\n" + c.head + "\r\n" + c.body;
    RawConn conn(port());
    conn.send(req);
    // Closing only the sending side tells the server at once that nothing more will come, while
    // the reply can still be read. Without it the server would go on waiting for the five bytes.
    if (c.head == "Content-Length: 5\r\n") ::shutdown(conn.fd(), SHUT_WR);  // promised 5, sent none
    auto r = parse_reply(conn.read_all());
    EXPECT_EQ(r.body, c.want) << c.target << " " << c.head;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    // A POST outside /api/ gets 404 and a bare {} instead of the ok and data envelope, though
    // still typed as JSON.
    EXPECT_EQ(r.status, c.target == "/index.html" ? 404 : 200);
  }
}

TEST_F(ServerTest, EveryPostKeepsTheProgramAlive) {
  const double t0 = app->clocks.steady();
  // Setting the stamp back to 1.0 before each call shows that this very call renewed it. An
  // unknown path and a failing operation both count as a sign of life.
  app->last_seen.store(1.0);
  EXPECT_EQ(post("/index.html", "{}").status, 404);
  EXPECT_GE(app->last_seen.load(), t0);
  app->last_seen.store(1.0);
  post("/api/t_fail", "{}");
  EXPECT_GE(app->last_seen.load(), t0);
}

// The launcher's wait over the real server, while the computer's clock is
// set hours forward and back: the screen's calls keep the program, and 75 s
// of silence end it, whatever the clock says.
TEST_F(ServerTest, KeepAliveIgnoresTheClockBeingSet) {
  const RefusingPort no_copy;  // the running-copy probe finds none
  LauncherConfig cfg;
  cfg.data_dir = dir.path().string();
  cfg.port = no_copy.port();
  // Polling every 10 ms lets the launcher look at the shifted clock several times within one 100
  // ms wait of running().
  cfg.poll = 0.01;
  // The launcher shares the clocks of the server, so one shift moves both, and stamp and silence
  // are measured on the same scale.
  cfg.clocks = app->clocks;
  LauncherPieces pieces;
  pieces.open_window = [](const std::string&, const std::string&) {};
  pieces.last_seen = [this] { return app->last_seen.load(); };
  auto ended = std::async(std::launch::async, [&] { return Launcher(cfg, pieces).run(); });
  // Waits up to 100 ms; a time-out means that run() has not returned.
  auto running = [&] { return ended.wait_for(100ms) == std::future_status::timeout; };

  EXPECT_EQ(post("/api/ping", "{}").status, 200);
  // The wall clock jumps by three hours while the steady clock moves by 2 s, so silence measured
  // by the wall clock would end the program here.
  wall_shift = wall_shift + 3 * 3600;  // set 3 h forward 2 s after a call
  steady_shift = steady_shift + 2;
  EXPECT_TRUE(running());
  EXPECT_EQ(post("/api/ping", "{}").status, 200);
  wall_shift = wall_shift - 5 * 3600;  // then 2 h behind where it began, and the screen falls silent
  // The second ping renewed the stamp, so the silence is now 74 s, one short of the limit. The
  // extra second further down makes it 75 and run() has to return.
  steady_shift = steady_shift + 74;
  EXPECT_TRUE(running());
  steady_shift = steady_shift + 1;
  // Has to be an ASSERT: get() below would wait without limit for a launcher that never ends.
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready) << "the program stays after 75 s of silence";
  EXPECT_EQ(ended.get(), 0);
}

TEST_F(ServerTest, FailureMapping) {
  // Refusals with a ready message: 200, not logged.
  Rec r = json(post("/api/t_refuse", "{}"));
  EXPECT_EQ(r, (Rec{{"ok", false}, {"error", "Qalıq kifayət etmir"}}));
  // Missing session: 401, not logged.
  auto denied = post("/api/logout", "{}");
  EXPECT_EQ(denied.status, 401);
  EXPECT_EQ(denied.body, "{\"ok\": false, \"error\": \"Giriş tələb olunur\"}");
  // size() counts bytes, as the header must; counting letters would give less, because the message
  // holds letters of two bytes.
  EXPECT_EQ(denied.header("Content-Length"), std::to_string(denied.body.size()));
  // The log must be empty at this point, because the loop below expects i + 1 lines after row i.
  EXPECT_TRUE(log_of("xəta").empty());

  // Every other failure: 200, "Xəta: ", exactly one log line each.
  struct Case {
    std::string target, head, body, error_starts;
  };
  const std::vector<Case> cases = {
      {"/api/t_echo", "Content-Length: abc\r\n", "", "Xəta: invalid literal for int() with base 10: 'abc'"},
      {"/api/t_echo", "Content-Length: -5\r\n", "", "Xəta: "},
      {"/api/t_echo", "Content-Length: 8\r\n", "not json", "Xəta: "},
      {"/api/t_fail", "Content-Length: 2\r\n", "{}", "Xəta: boom"},
      // A permission failure of the operating system inside an operation is ordinary.
      {"/api/t_denied", "Content-Length: 2\r\n", "{}", "Xəta: filesystem error: cannot open"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto reply = raw_request(port(), "POST " + c.target + " HTTP/1.0\r\nHost: " + host() + "\r\n" + c.head + "\r\n" + c.body);
    EXPECT_EQ(reply.status, 200) << c.head;
    Rec j = json(reply);
    EXPECT_EQ(j["ok"], false);
    EXPECT_TRUE(j["error"].get<std::string>().starts_with(c.error_starts)) << j.dump();
    // Each row adds one line: none would mean a failure lost, two a failure logged twice.
    EXPECT_EQ(log_of("xəta").size(), i + 1) << c.head << c.body;
  }
  // The log line opens with the kind of the exception, where the reply opens with "Xəta: ".
  EXPECT_TRUE(log_of("xəta").back().starts_with("filesystem_error: ")) << log_of("xəta").back();
}

TEST_F(ServerTest, LongFailureIsCutInTheLogOnly) {
  std::string msg;
  for (int i = 0; i < 600; ++i) msg += "ə";
  Rec r = json(post("/api/t_fail", to_json(Rec{{"msg", msg}})));
  EXPECT_EQ(r["error"], "Xəta: " + msg);
  auto lines = log_of("xəta");
  ASSERT_EQ(lines.size(), 1u);
  // The cut counts characters, not bytes, so no two-byte letter is split. The prefix
  // "runtime_error: " uses 15 of the 500, which leaves 485 of the 600 letters in the log, while
  // the reply keeps them all.
  EXPECT_EQ(u8_len(lines[0]), 500u);
  EXPECT_TRUE(lines[0].starts_with("runtime_error: əəə"));
}

TEST_F(ServerTest, TokenHeaderInAnyCaseAndUnknownTokensGiveNoUser) {
  const std::string token = login("1111");
  for (const std::string h : {"X-ZP-Token", "x-zp-token", "X-Zp-ToKeN"}) {
    Rec r = json(post("/api/t_who", "{}", "", h + ": " + token + "\r\n"));
    EXPECT_EQ(r["data"]["name"], "Admin Aynur") << h;
  }
  // No header, an empty one and an unknown token are treated alike: the public operation still
  // runs, without a user, while logout demands a session and answers 401.
  for (const std::string h : {"", "X-ZP-Token: \r\n", "X-ZP-Token: 0123456789abcdef0123456789abcdef\r\n"}) {
    EXPECT_EQ(json(post("/api/t_who", "{}", "", h))["data"], Rec()) << h;
    auto r = post("/api/logout", "{}", "", h);
    EXPECT_EQ(r.status, 401) << h;
  }
}

TEST_F(ServerTest, ForeignHostOrOriginIsRefusedWithoutEffect) {
  const std::string token = login("1111");
  const std::string p = std::to_string(port());
  struct Case {
    std::string head;
    int status;
  };
  // Host must name this machine together with the right port, in any letter case, and Origin may
  // be absent but has to match when sent. The port followed by .evil.example shows that comparing
  // only the beginning is not enough. The neighbouring port is worked out so that it never becomes
  // 0.
  const std::vector<Case> cases = {
      {"Host: evil.example:" + p + "\r\n", 403},
      {"Host: 127.0.0.1:" + std::to_string(port() == 1 ? 2 : port() - 1) + "\r\n", 403},
      {"Host: 127.0.0.1\r\n", 403},
      {"", 403},  // no Host at all
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://evil.example\r\n", 403},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n", 403},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + ".evil.example\r\n", 403},
      {"Host: LOCALHOST:" + p + "\r\nOrigin: http://localhost:" + p + "\r\n", 200},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n", 200},
  };
  for (const auto& c : cases) {
    app->last_seen.store(1.0);
    // A refused logout must leave the session; an accepted call is a ping.
    const std::string op = c.status == 403 ? "logout" : "ping";
    auto r = raw_request(port(), "POST /api/" + op + " HTTP/1.0\r\n" + c.head + "X-ZP-Token: " + token +
                                     "\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(r.status, c.status) << c.head;
    if (c.status == 403) {
      EXPECT_EQ(app->last_seen.load(), 1.0) << c.head;
      EXPECT_EQ(app->sessions.size(), 1u) << "a refused logout ended the session: " << c.head;
      // Rows without an Origin are those with a wrong or absent Host, which is refused for GET as
      // well. A foreign Origin stops a POST only, so the same head still fetches the page with
      // 200.
      const bool bad_host = c.head.find("Origin") == std::string::npos;
      EXPECT_EQ(raw_request(port(), "GET / HTTP/1.0\r\n" + c.head + "\r\n").status, bad_host ? 403 : 200)
          << c.head;
    }
  }
}

TEST_F(ServerTest, CurlAsTheClient) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port());
  int rc = 0;
  std::string out = run("curl -s -X POST -H 'Content-Type: application/json' --data-binary '{\"pin\": 2222}' " +
                            base + "/api/login",
                        &rc);
  // Checked before parsing, so a curl that could not run fails here and not on unreadable output.
  ASSERT_EQ(rc, 0);
  Rec j = parse_json(out);
  ASSERT_EQ(j["ok"], true) << out;
  EXPECT_EQ(j["data"]["user"]["name"], "Operator Orxan");
  const std::string token = j["data"]["token"];
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The option -D - prints the headers ahead of the body in the same output, so one string shows
  // both the status line and the exact end of the reply.
  out = run("curl -s -D - -X POST -H " + sh_quote("X-ZP-Token: " + token) + " " + base + "/api/logout", &rc);
  EXPECT_TRUE(out.starts_with("HTTP/1.0 200 OK\r\n")) << out;
  EXPECT_TRUE(out.ends_with("\r\n\r\n{\"ok\": true, \"data\": {}}")) << out;
  // A browser on another site cannot pass itself off as the screen.
  out = run("curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Origin: http://evil.example' " + base +
                "/api/ping",
            &rc);
  EXPECT_EQ(out, "403");
  out = run("curl -s " + base + "/", &rc);
  EXPECT_EQ(out, "<h1>kassa</h1>");
}

TEST_F(ServerTest, SlowClientDoesNotHoldUpOthers) {
  RawConn slow(port());
  // Promises 50 bytes and sends 5, which leaves the server waiting for the rest of the body.
  slow.send("POST /api/ping HTTP/1.0\r\nHost: " + host() + "\r\nContent-Length: 50\r\n\r\n{\"a\":");
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::future<Rec>> fs;
  for (int i = 0; i < 8; ++i) fs.push_back(std::async(std::launch::async, [this] { return json(post("/api/ping", "")); }));
  for (auto& f : fs) EXPECT_EQ(f.get()["ok"], true);
  // If requests were served one after another, the eight pings would have to sit behind the
  // stalled one and miss this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  // The stalled request ends once the read time-out passes.
  EXPECT_TRUE(slow.closed_within(30s));
  EXPECT_TRUE(log_of("xəta").empty());
}

TEST_F(ServerTest, HugeBodyIsRefusedUnread) {
  // 50 << 20 is 52,428,800 bytes. Only the head and the first 1 MiB are sent before the reply is
  // read, so the 413 must rest on the declared length and not on a body received in full.
  const size_t size = 50u << 20;
  RawConn c(port());
  c.send("POST /api/t_count HTTP/1.0\r\nHost: " + host() + "\r\nContent-Length: " + std::to_string(size) +
         "\r\n\r\n");
  std::string first(1u << 20, ' ');
  c.send(first);
  auto r = parse_reply(c.read_all(30s));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(json(r)["ok"], false);
  // The server has hung up: the rest cannot be pushed into it.
  size_t sent = first.size();
  std::string chunk(1u << 20, ' ');
  auto t0 = std::chrono::steady_clock::now();
  // A send that takes less than a whole chunk means the connection is gone. The ten seconds keep
  // the loop from hanging should the server neither read nor close.
  while (sent < size && std::chrono::steady_clock::now() - t0 < 10s) {
    size_t n = c.send(chunk);
    sent += n;
    if (n < chunk.size()) break;
  }
  EXPECT_LT(sent, size);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_TRUE(log_of("xəta").empty());
}

}  // namespace
}  // namespace zp::testing
