// The libcurl client against our own server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/http_client.h"
#include "net/http_server.h"
#include "net/tls.h"
#include "tests/net/raw_peer.h"

namespace zp::net {
namespace {

using namespace std::chrono_literals;

// Echoes method, target, the headers it cares about and the body; "/slow"
// answers after 3 s, "/big" sends 1 MB.
class ClientTest : public ::testing::Test {
 protected:
  // Null until a test calls start(), and null again after a test resets it, so TearDown checks it
  // before stopping.
  std::unique_ptr<HttpServer> srv;
  // Set by the test's thread and read by the handler while it serves "/slow", hence atomic.
  std::atomic<bool> release{false};

  // Port 0 lets the system pick a free port, which url() reads back from the server. GET and POST
  // share one handler, and a null `tls` means plain HTTP.
  void start(std::shared_ptr<TlsServerContext> tls = nullptr) {
    HttpServerOptions o;
    o.tls = std::move(tls);
    auto h = [this](HttpExchange& ex) {
      if (ex.target() == "/slow") {
        // Sleeps in 30 steps of 100 ms rather than 3 s at once, so that a set `release` is noticed
        // within one step.
        for (int i = 0; i < 30 && !release; ++i) std::this_thread::sleep_for(100ms);
      }
      std::string body;
      if (ex.target() == "/big") {
        body.assign(1 << 20, 'x');
      } else {
        // A request without Content-Length counts as having an empty body.
        std::string in = ex.read_body(std::stoul(ex.header("Content-Length").value_or("0")));
        body = ex.method() + " " + ex.target() + " range=" + ex.header("Range").value_or("-") +
               " x=" + ex.header("X-Test").value_or("-") + " body=" + in;
      }
      ex.send(ex.target() == "/missing" ? 404 : 200, {{"Content-Length", std::to_string(body.size())}, {"X-Reply", "yes"}},
              body);
    };
    srv = std::make_unique<HttpServer>("127.0.0.1", 0, std::map<std::string, HttpHandler>{{"GET", h}, {"POST", h}}, o);
    srv->start();
  }
  void TearDown() override {
    // Comes before stop(), so that a handler still in "/slow" leaves early instead of sleeping out
    // its 3 s.
    release = true;
    if (srv) srv->stop();
  }
  std::string url(const std::string& path, const char* scheme = "http") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(srv->port()) + path;
  }
};

TEST_F(ClientTest, RequestsAndReplies) {
  start();
  HttpRequest r;
  r.method = "POST";
  r.url = url("/a?b=1");
  r.headers = {{"X-Test", "v"}, {"Content-Type", "text/plain"}};
  r.body = "hello";
  auto res = http_request(r);
  EXPECT_EQ(res.status, 200);
  // "range=-" shows that no Range header goes out unless one is asked for.
  EXPECT_EQ(res.body, "POST /a?b=1 range=- x=v body=hello");
  // The server sends "X-Reply"; the lower-case name must find it too.
  EXPECT_EQ(res.header("x-reply").value_or(""), "yes");

  // An error status is a reply; Range goes out as asked.
  HttpRequest g;
  g.url = url("/missing");
  // Only the range itself is given: the echo below shows the client adding "bytes=", and GET as
  // the method when none is set.
  g.range = "10-";
  res = http_request(g);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "GET /missing range=bytes=10- x=- body=");

  // Streamed: the body goes to the callback, not the reply.
  HttpRequest s;
  s.url = url("/big");
  size_t got = 0;
  s.on_data = [&](std::string_view d) {
    got += d.size();
    return true;
  };
  res = http_request(s);
  EXPECT_EQ(got, 1u << 20);
  EXPECT_TRUE(res.body.empty());

  // The body cap ends the transfer.
  s.on_data = nullptr;
  // With no callback the body is collected in the reply again, and 1,048,576 bytes run far past
  // this cap.
  s.max_body = 1000;
  try {
    http_request(s);
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::TooLarge);
  }
}

TEST_F(ClientTest, FailuresCarryTheirReason) {
  start();
  // Read while the server still exists; once it is stopped nothing listens on this port, so the
  // connection is refused.
  const uint16_t port = srv->port();
  srv->stop();
  srv.reset();
  HttpRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  try {
    http_request(r);
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::Connect);
    EXPECT_EQ(e.reason(), "Connection refused");
    EXPECT_NE(e.os_errno(), 0);
  }
  // A scheme other than HTTP has to fail with the same exception type.
  r.url = "ftp://127.0.0.1/";
  EXPECT_THROW(http_request(r), HttpError);
}

TEST_F(ClientTest, WaitLimitAndAbortEndAStalledReply) {
  start();
  HttpRequest r;
  r.url = url("/slow");
  r.wait_timeout = 500ms;
  auto t0 = std::chrono::steady_clock::now();
  try {
    http_request(r);
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::Timeout);
  }
  // Below the handler's 3 s, so passing means the limit ended the wait and not the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);

  std::atomic<bool> stop{false};
  // Far longer than the handler's 3 s, so only the abort, raised after about 200 ms, can end this
  // request within the 2 s checked below.
  r.wait_timeout = 30s;
  r.abort = [&] { return stop.load(); };
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  t0 = std::chrono::steady_clock::now();
  try {
    http_request(r);
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_TRUE(e.aborted());
  }
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
}

TEST_F(ClientTest, PinnedKeyDecidesOverTls) {
  const TlsIdentity id = make_self_signed("test");
  const TlsIdentity other = make_self_signed("other");
  start(std::make_shared<TlsServerContext>(id));
  HttpRequest r;
  r.url = url("/x", "https");
  // The chain check refuses a self-signed certificate.
  EXPECT_THROW(http_request(r), HttpError);

  // With the chain check off, the pin set further down is the only thing that can refuse this
  // server.
  r.verify = false;
  r.want_peer_cert = true;
  auto res = http_request(r);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(public_key_pin(res.peer_cert_pem), public_key_pin(id.cert_pem));

  // libcurl's form of a pin: "sha256//" and the base64 hash of the public key.
  r.pinned_key = "sha256//" + public_key_pin(id.cert_pem);
  EXPECT_EQ(http_request(r).status, 200);
  r.pinned_key = "sha256//" + public_key_pin(other.cert_pem);
  try {
    http_request(r);
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::Tls);
  }
}

// The environment's proxy carries a request unless it goes direct.
TEST(ClientLink, DirectIgnoresTheEnvironmentsProxy) {
  using testing::RawPeer;
  RawPeer proxy(RawPeer::bad_gateway);
  RawPeer server([](RawPeer&, int fd, const std::string&) {
    RawPeer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  // Made after both peers, so it is destroyed first and the environment is restored before they
  // close.
  testing::ProxyEnv env(proxy.url());
  HttpRequest r;
  r.url = server.url() + "/";
  // The proxy's error page is an ordinary reply, and its status tells which peer answered.
  EXPECT_EQ(http_request(r).status, 502);
  EXPECT_EQ(proxy.connections(), 1);
  r.direct = true;
  const HttpResponse res = http_request(r);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "ok");
  // Still 1: the direct request went past the proxy, and the server's single connection is that
  // request.
  EXPECT_EQ(proxy.connections(), 1);
  EXPECT_EQ(server.connections(), 1);
}

// The total limit ends a reply that keeps coming, which no wait limit
// catches; a reply that never began stays a plain time-out.
TEST(ClientLink, TotalLimitEndsAReplyWithoutEnd) {
  using testing::RawPeer;
  struct Case {
    RawPeer::Answer answer;
    HttpError::Kind kind;
  } cases[] = {
      {RawPeer::endless(32, 20ms), HttpError::Kind::TooSlow},
      {[](RawPeer& peer, int, const std::string&) {
         while (!peer.stopping()) std::this_thread::sleep_for(20ms);
       },
       HttpError::Kind::Timeout},
  };
  for (const Case& c : cases) {
    // Its destructor at the end of each pass sets stopping(), which ends the silent answer's loop,
    // and joins the serving threads.
    RawPeer peer(c.answer);
    HttpRequest r;
    r.method = "POST";
    r.url = peer.url() + "/";
    r.body = "{}";
    r.wait_timeout = 5s;
    r.total_timeout = 1s;
    const auto t0 = std::chrono::steady_clock::now();
    try {
      http_request(r);
      ADD_FAILURE();
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      // Holds in both cases: the request had gone out, whether or not a reply began.
      EXPECT_TRUE(e.sent());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s + 1s * testing::SANITIZER_SLOWDOWN);
  }
  // A chunked body has no length to refuse up front: it is cut as it comes.
  RawPeer fast(RawPeer::endless(64 * 1024, 0ms));
  HttpRequest r;
  r.url = fast.url() + "/";
  // The opening piece and 16 pieces of 65,536 blanks pass 1,048,576 bytes, so the cap is reached
  // during the sixteenth.
  r.max_body = 1 << 20;
  try {
    http_request(r);
    ADD_FAILURE();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::TooLarge);
  }
}

}  // namespace
}  // namespace zp::net
