/*
 * Runs a real HttpServer on an ephemeral loopback port and speaks to it over raw sockets, so that
 * status lines, header order and the moment of closing can be checked byte by byte. The fixture
 * starts a server with default limits; a test that needs others stops it, fills new options and
 * calls start again, which replaces the server and may change the port. The handlers run on the
 * server's threads and share the `posts` counter with the test, which polls it to learn that
 * request heads were read. The last test builds its own server, for HTTP/1.1.
 */
#include "net/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>

#include <fstream>
#include <future>
#include <system_error>

#include "net/tls.h"
#include "tests/net/raw_client.h"

namespace zp::net {
namespace {

using namespace std::chrono_literals;
using zp::testing::parse_reply;
using zp::testing::raw_request;
using zp::testing::RawConn;

// An echo server: GET answers the target, POST answers the body it read;
// `posts` counts the POSTs that reached their handler.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  // Takes the options by value, so a caller can change its own copy and start again with it. Port
  // 0 lets the system choose, hence tests read server->port() anew after each start.
  void start(HttpServerOptions o) {
    o.server_version = "TestSrv";
    o.server_detail = "0.1";
    // Expected on the refusals the server writes itself; replies sent by a handler go out without
    // it.
    o.error_headers = {{"X-Extra", "1"}};
    server = std::make_unique<HttpServer>(
        "127.0.0.1", 0,
        std::map<std::string, HttpHandler>{
            {"GET",
             [](HttpExchange& ex) {
               // X-B stands before X-A on purpose: a server that sorted header names would fail
               // the order check.
               ex.send(200, {{"Content-Type", "text/plain"}, {"X-B", "2"}, {"X-A", "1"}}, ex.target());
             }},
            {"POST",
             [this](HttpExchange& ex) {
               // Counted before the body is read, so a test can wait for a handler that is still
               // blocked on an unfinished body.
               ++posts;
               // A POST without Content-Length reads as zero bytes.
               size_t n = std::stoul(ex.header("content-length").value_or("0"));
               std::string body;
               try {
                 // May return fewer than n bytes when the client closes its side, which is why the
                 // reply's length comes from body.size() and not from n.
                 body = ex.read_body(n);
               } catch (const HttpBodyTooLarge&) {
                 return ex.send(413, {}, "big");
               }
               ex.send(200, {{"Content-Length", std::to_string(body.size())}}, body);
             }}},
        o);
    server->start();
  }

  std::unique_ptr<HttpServer> server;
  // Atomic because handlers increment it while the test thread polls. Calling start again does not
  // reset it.
  std::atomic<int> posts{0};
};

TEST_F(HttpServerTest, AnswersHttp10WithServerDateThenOwnHeadersInOrder) {
  ASSERT_NE(server->port(), 0);
  auto r = raw_request(server->port(), "GET /a/b?x=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(r.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(r.header_names(), (std::vector<std::string>{"Server", "Date", "Content-Type", "X-B", "X-A"}));
  EXPECT_EQ(r.header("Server"), "TestSrv 0.1");
  EXPECT_TRUE(r.header("Date").ends_with(" GMT")) << r.header("Date");
  EXPECT_EQ(r.body, "/a/b?x=1");
}

// Both requests go out in one send, so the second is there for the taking. Since GET echoes its
// target, "/2" would show up in the reply if it were served.
TEST_F(HttpServerTest, OneRequestPerConnection) {
  RawConn c(server->port());
  c.send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string all = c.read_all();
  EXPECT_NE(all.find("/1"), std::string::npos);
  EXPECT_EQ(all.find("/2"), std::string::npos);
}

TEST_F(HttpServerTest, RefusesMalformedRequestsItself) {
  struct Case {
    std::string request;
    int status;
  };
  const std::string long_line(70000, 'a');
  std::string many;
  // These 101 lines come to 1001 bytes in all, so it is their number that is refused and not their
  // length.
  for (int i = 0; i < 101; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  // Neighbouring cases separate the codes: an unreadable version is 400 but a readable unsupported
  // one 505, and the same long text gives 414 in the target and 431 in a header. The two lengths
  // that disagree are spelled in different letter case, so they must be recognised as one header.
  const std::vector<Case> cases = {
      {"HELLO\r\n\r\n", 400},
      {"GET / FOO/1.0\r\n\r\n", 400},
      {"GET / HTTP/x.y\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"PUT / HTTP/1.0\r\n\r\n", 501},
      {"OPTIONS / HTTP/1.0\r\n\r\n", 501},
      {"GET /" + long_line + " HTTP/1.0\r\n\r\n", 414},
      {"GET / HTTP/1.0\r\nX-Long: " + long_line + "\r\n\r\n", 431},
      {"GET / HTTP/1.0\r\n" + many + "\r\n", 431},
      {"POST / HTTP/1.0\r\nContent-Length: 2\r\ncontent-length: 3\r\n\r\nabc", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 411},
  };
  for (const auto& c : cases) {
    auto r = raw_request(server->port(), c.request);
    // Prints the first 40 characters, as some requests are over 70,000 bytes long.
    EXPECT_EQ(r.status, c.status) << c.request.substr(0, 40);
    EXPECT_EQ(r.header("X-Extra"), "1") << c.request.substr(0, 40);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  }
}

TEST_F(HttpServerTest, RepeatedEqualContentLengthIsFine) {
  auto r = raw_request(server->port(), "POST / HTTP/1.0\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "abc");
}

TEST_F(HttpServerTest, HeadersMatchWithoutLetterCaseAndBodyIsReadAsAsked) {
  // Body split over the head's packet and a later one.
  RawConn c(server->port());
  c.send("POST / HTTP/1.0\r\nCONTENT-LENGTH: 10\r\n\r\n01234");
  // Waiting for the handler, rather than sending at once, keeps the two halves of the body from
  // arriving together with the head.
  ASSERT_TRUE(zp::testing::wait_until([&] { return posts == 1; }));  // the handler reads the first part
  c.send("56789");
  auto r = parse_reply(c.read_all());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "0123456789");

  // A client that sends less and closes its side gives what came.
  RawConn d(server->port());
  // Closing just the write side lets the server see the end of the body after 3 of 10 bytes while
  // the reply can still come back.
  d.send("POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc");
  ::shutdown(d.fd(), SHUT_WR);
  EXPECT_EQ(parse_reply(d.read_all()).body, "abc");
}

TEST_F(HttpServerTest, BodyCapRefusesWithoutReading) {
  server->stop();
  HttpServerOptions o;
  o.max_body = 1000;
  start(o);
  // Declares 1001 bytes against a cap of 1000 and sends none of them; a server that tried to read
  // first would sit waiting for the body.
  auto r = raw_request(server->port(), "POST / HTTP/1.0\r\nContent-Length: 1001\r\n\r\n");
  EXPECT_EQ(r.status, 413);
}

TEST_F(HttpServerTest, StalledClientDoesNotBlockOthersAndIsDropped) {
  server->stop();
  HttpServerOptions o;
  o.head_timeout = 2s;
  start(o);
  RawConn slow(server->port());
  // The head lacks its closing blank line, so this connection stays in the head phase until
  // head_timeout.
  slow.send("GET /half HTTP/1.0\r\nHost: x");
  auto t0 = std::chrono::steady_clock::now();
  auto r = raw_request(server->port(), "GET /other HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.body, "/other");
  // One second is less than the 2 s head_timeout, so the other request cannot have waited for the
  // stalled one to be dropped.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_TRUE(slow.closed_within(30s));
}

// A client that trickles its request below the floor rate, or its TLS
// handshake past the head's deadline, is dropped instead of holding a thread.
TEST_F(HttpServerTest, TricklesAndSlowHandshakesEndAtTheirDeadlines) {
  // Sends `first`, then one more byte about every 200 ms, closed_within being both the check and
  // the pause. A result of 10 s or more means the server never hung up.
  auto lasted = [](RawConn& c, const std::string& first) {
    const auto t0 = std::chrono::steady_clock::now();
    c.send(first);
    while (std::chrono::steady_clock::now() - t0 < 10s && !c.closed_within(200ms)) c.send("x");
    return std::chrono::steady_clock::now() - t0;
  };
  server->stop();
  HttpServerOptions o;
  o.head_timeout = 1s;
  o.min_rate = 1000;
  o.rate_grace = 500ms;
  start(o);
  RawConn body(server->port());
  // The head arrives whole, so it is the body's rate that counts: some five bytes a second against
  // a min_rate of 1000, once the 500 ms grace is over.
  EXPECT_LT(lasted(body, "POST / HTTP/1.0\r\nContent-Length: 100000\r\n\r\n"), 2s);
  // A short body sent at once still gets its answer under the same strict limits.
  EXPECT_EQ(raw_request(server->port(), "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc").body, "abc");

  server->stop();
  o.tls = std::make_shared<TlsServerContext>(make_self_signed("test"));
  start(o);
  // At this pace 512 bytes would need over a minute and a half, so the handshake cannot finish
  // before the deadline. The record header ends in a zero byte, hence the explicit length of 5 for
  // the string.
  RawConn hello(server->port());
  // A handshake record of 512 bytes, one byte at a time.
  EXPECT_LT(lasted(hello, std::string("\x16\x03\x01\x02\x00", 5)), 2500ms);
}

TEST_F(HttpServerTest, FullHouseDropsTheLongestWaitingHeadElse503WithEveryHeader) {
  server->stop();
  HttpServerOptions o;
  o.max_connections = 4;
  o.head_timeout = 20s;
  start(o);
  std::vector<std::unique_ptr<RawConn>> slow;
  for (int i = 0; i < 10; ++i) {
    slow.push_back(std::make_unique<RawConn>(server->port()));
    slow.back()->send("GET /slow HTTP/1.0\r\nHost: x");
    // Gives the server time to take the connections one by one, so that slow.front() really is the
    // longest waiting.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(raw_request(server->port(), "GET /through HTTP/1.0\r\n\r\n").body, "/through");
  // The first comers were dropped to make room; the last ones still wait.
  EXPECT_TRUE(slow.front()->closed_within(30s));
  // With head_timeout at 20 s the last comer is still well inside its own deadline here.
  EXPECT_FALSE(slow.back()->closed_within(300ms));

  // Requests past their head are never dropped: a full house of them gets 503.
  // A fresh server, so that no thread of the connections above is left.
  slow.clear();
  server->stop();
  start(o);
  std::vector<std::unique_ptr<RawConn>> busy;
  // Four connections fill max_connections exactly. With 2 of 10 body bytes sent, their handlers
  // stay inside read_body and keep their places.
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<RawConn>(server->port()));
    busy.back()->send("POST /b HTTP/1.0\r\nContent-Length: 10\r\n\r\nab");
  }
  // The count starts from zero here, because the first half of the test sent GETs alone.
  ASSERT_TRUE(zp::testing::wait_until([&] { return posts == 4; }));  // all four read their heads
  auto r = raw_request(server->port(), "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.status, 503);
  // The configured error headers come last, after the ones the server writes itself.
  EXPECT_EQ(r.header_names(), (std::vector<std::string>{"Server", "Date", "Content-Type", "Connection",
                                                        "Content-Length", "X-Extra"}));
  EXPECT_EQ(r.header("Server"), "TestSrv 0.1");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
}

// Address space just above what the process uses now: no new thread fits.
class AddressSpaceCap {
 public:
  AddressSpaceCap() {
    ::getrlimit(RLIMIT_AS, &saved_);
    std::ifstream f("/proc/self/statm");
    long pages = 0;
    // The first number in statm is the total virtual size in pages, the quantity RLIMIT_AS limits.
    f >> pages;
    rlimit r = saved_;
    // Leaves 4 MiB of headroom: enough for small allocations, too little for a thread stack of the
    // usual 8 MiB. Lowering just the soft limit lets the destructor raise it again without
    // privileges.
    r.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (4u << 20);
    ::setrlimit(RLIMIT_AS, &r);
  }
  ~AddressSpaceCap() { ::setrlimit(RLIMIT_AS, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(HttpServerTest, NoThreadToBeHadAnswers503AndServingGoesOn) {
  int status = 0;
  // Declared outside the capped block so that the idle connections stay open, and keep their
  // threads busy, until they are cleared below.
  std::vector<std::unique_ptr<RawConn>> idle;
  {
    AddressSpaceCap cap;
    // Threads that end leave their stacks for the next ones; use those up first.
    for (int i = 0; i < 30; ++i) {
      idle.push_back(std::make_unique<RawConn>(server->port()));
      // The head is left unfinished, so the connection goes on waiting instead of ending and
      // giving its stack back.
      idle.back()->send("GET /idle HTTP/1.0\r\n");
    }
    // The server takes connections in the order they come: these first.
    RawConn c(server->port());
    c.send("GET /x HTTP/1.0\r\n\r\n");
    status = parse_reply(c.read_all(30s)).status;
  }
  EXPECT_EQ(status, 503);
  idle.clear();
  // The same server, never restarted, must serve again once the limit is lifted and the idle
  // clients are gone.
  EXPECT_EQ(raw_request(server->port(), "GET /after HTTP/1.0\r\n\r\n").body, "/after");
}

TEST_F(HttpServerTest, StopEndsPromptlyWithOpenConnections) {
  // One connection with half a head and one that sends nothing: stop must end both without waiting
  // for their deadlines.
  RawConn a(server->port()), b(server->port());
  a.send("GET / HTTP/1.0\r\n");
  std::this_thread::sleep_for(50ms);
  auto t0 = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(a.closed_within(30s));
  RawConn c(server->port());
  EXPECT_FALSE(c.ok());
}

TEST_F(HttpServerTest, BindFailureRaisesBeforeServing) {
  // The fixture's server holds this port. Construction succeeds; it is start that binds and
  // throws.
  HttpServer second("127.0.0.1", server->port(), {});
  EXPECT_THROW(second.start(), std::system_error);
  HttpServer bad("not-an-address", 0, {});
  EXPECT_THROW(bad.start(), std::system_error);
}

TEST_F(HttpServerTest, ManyClientsAtOnce) {
  std::vector<std::future<std::string>> fs;
  for (int i = 0; i < 40; ++i)
    fs.push_back(std::async(std::launch::async, [this, i] {
      return raw_request(server->port(), "GET /" + std::to_string(i) + " HTTP/1.0\r\n\r\n").body;
    }));
  // Each future is matched with its own number, so replies crossed between connections would be
  // caught.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(fs[i].get(), "/" + std::to_string(i));
}

}  // namespace
}  // namespace zp::net

namespace zp::net {
namespace {

// With "HTTP/1.1" a connection carries the next request only while the
// client wants it and the previous body was read whole.
TEST(HttpServer11, KeepsTheConnectionOnlyWhenItIsSafe) {
  HttpServerOptions o;
  o.protocol = "HTTP/1.1";
  HttpServer server("127.0.0.1", 0,
                    {{"POST",
                      [](HttpExchange& ex) {
                        size_t n = std::stoul(ex.header("content-length").value_or("0"));
                        // Bodies over 5 bytes are answered unread.
                        std::string body = n <= 5 ? ex.read_body(n) : "unread";
                        ex.send(200, {{"Content-Length", std::to_string(body.size())}}, body);
                      }}},
                    o);
  server.start();
  // Content-Length is the body's true size, so "longer body" announces 11 bytes and the handler
  // leaves it unread.
  auto post = [](const std::string& body, const std::string& version = "HTTP/1.1", const std::string& extra = "") {
    return "POST / " + version + "\r\nHost: x\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  struct Case {
    std::string first;
    bool kept;
  };
  // HTTP/1.1 keeps the connection unless told to close, HTTP/1.0 closes unless told to keep. In
  // the last case the unread body still lies in the stream and would be taken for the next request
  // line, so the connection must end.
  const std::vector<Case> cases = {
      {post("one"), true},
      {post("one", "HTTP/1.1", "Connection: close\r\n"), false},
      {post("one", "HTTP/1.0"), false},
      {post("one", "HTTP/1.0", "Connection: keep-alive\r\n"), true},
      {post("longer body"), false},
  };
  for (const auto& c : cases) {
    zp::testing::RawConn conn(server.port());
    ASSERT_TRUE(conn.ok());
    conn.send(c.first + post("two"));
    // A kept connection does not close by itself, so the read has to end by time.
    std::string got = conn.read_all(std::chrono::milliseconds(1500));
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    // The handler echoes the second body, so "two" right after a blank line proves the second
    // request was served.
    EXPECT_EQ(got.find("\r\n\r\ntwo") != std::string::npos, c.kept) << c.first << "\n---\n" << got;
  }
  server.stop();
}

}  // namespace
}  // namespace zp::net
