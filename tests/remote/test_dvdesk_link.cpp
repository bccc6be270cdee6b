#include <gtest/gtest.h>

#include <random>

#include "core/errors.h"
#include "remote/dvdesk_link.h"
#include "tests/remote/relay_fixture.h"

namespace zp::dvdesk {
namespace {

using namespace std::chrono_literals;
using testing::FakeRelay;

// A plain channel over one end of a socket pair; the other end stays raw.
struct Pair {
  std::unique_ptr<Chan> ch;
  int peer = -1;
  Pair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    ch = std::make_unique<Chan>(std::make_unique<Link>(sv[0], nullptr));
    peer = sv[1];
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  void put(std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(peer, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }
  void hang_up() {
    ::close(peer);
    peer = -1;
  }
};

std::string header(char kind, uint32_t n) {
  return std::string{kind, char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

std::string conn_error(const std::function<void()>& f) { return zp::testing::error_text<ConnectionError>(f); }

TEST(Chan, FramesAndTheirLimits) {
  {
    Pair p;
    p.ch->send('A');
    char got[8];
    ASSERT_EQ(::read(p.peer, got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), header('A', 0));
  }
  {
    // The largest payload is taken whole; the header says so and no more.
    Pair p;
    std::thread writer([&] { p.put(header('d', MAX_PAYLOAD) + std::string(MAX_PAYLOAD, 'x') + header('E', 0)); });
    const Message m = p.ch->recv();
    EXPECT_EQ(m.kind, 'd');
    EXPECT_EQ(m.payload.size(), MAX_PAYLOAD);
    EXPECT_EQ(m.payload.find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(p.ch->recv().kind, 'E');
    writer.join();
  }
  {
    // One byte more is refused on the header alone: no payload is waited for.
    Pair p;
    p.put(header('d', MAX_PAYLOAD + 1));
    EXPECT_EQ(conn_error([&] { p.ch->recv(); }), "səhv mesaj");
  }
  // The stream ending inside a header or a payload.
  for (const std::string& cut : {std::string(), std::string("F\0\0", 3), header('F', 10) + "12345"}) {
    Pair p;
    p.put(cut);
    p.hang_up();
    EXPECT_EQ(conn_error([&] { p.ch->recv(); }), "bağlantı kəsildi") << cut.size();
  }
}

TEST(Chan, LinesThenMessagesOnOneStream) {
  Pair p;
  const std::string longest = std::string(MAX_LINE - 1, 'a') + "\n";
  p.put("{\"ok\": true}\r\n" + longest + std::string(MAX_LINE, 'b') + "tail\n" + header('I', 2) + "{}" + "last");
  EXPECT_EQ(p.ch->read_json(), Rec({{"ok", true}}));
  EXPECT_EQ(p.ch->read_line(), longest);
  EXPECT_EQ(p.ch->read_line(), std::string(MAX_LINE, 'b'));
  EXPECT_EQ(p.ch->read_line(), "tail\n");
  const Message m = p.ch->recv();
  EXPECT_EQ(m.kind, 'I');
  EXPECT_EQ(m.payload, "{}");
  p.hang_up();
  EXPECT_EQ(p.ch->read_line(), "last");  // a last line without its end
  EXPECT_EQ(conn_error([&] { p.ch->read_line(); }), "bağlantı kəsildi");

  // A line cut at the limit is no JSON.
  Pair q;
  q.put("{\"a\": \"" + std::string(MAX_LINE, 'c') + "\"}\n");
  EXPECT_THROW(q.ch->read_json(), ValueError);
}

TEST(Chan, WritesJsonInAsciiForm) {
  Pair p;
  p.ch->send_json(Rec{{"op", "host"}, {"id", nullptr}, {"name", "Şəki 😀"}});
  char buf[256];
  const ssize_t n = ::read(p.peer, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            "{\"op\": \"host\", \"id\": null, \"name\": \"\\u015e\\u0259ki \\ud83d\\ude00\"}\n");
}

TEST(Chan, CloseWakesABlockedReader) {
  Pair p;
  std::string seen;
  std::thread reader([&] { seen = conn_error([&] { p.ch->recv(); }); });
  std::this_thread::sleep_for(100ms);
  p.ch->close();
  p.ch->close();
  reader.join();
  EXPECT_EQ(seen, "bağlantı kəsildi");
  EXPECT_TRUE(p.ch->closed());
  EXPECT_THROW(p.ch->send('A'), std::system_error);
}

// Eight writers and one reader share the client's TLS link; the relay sends
// every message back. Each must arrive whole and in its writer's order.
TEST(Chan, ConcurrentWritersAndReaderOverTls) {
  constexpr int WRITERS = 8, EACH = 40;
  FakeRelay relay([](Chan& ch) {
    for (;;) {
      Message m = ch.recv();
      ch.send(m.kind, m.payload);
    }
  });
  Chan ch(_connect(relay.config()));
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w)
    writers.emplace_back([&ch, w] {
      std::mt19937 rng(static_cast<unsigned>(w));
      for (int i = 0; i < EACH; ++i) {
        const size_t size = 8 + rng() % 200000;
        std::string payload(size, static_cast<char>('a' + (i % 26)));
        std::memcpy(payload.data(), &i, sizeof i);
        ch.send(static_cast<char>('A' + w), payload);
      }
    });
  std::vector<int> next(WRITERS, 0);
  for (int got = 0; got < WRITERS * EACH; ++got) {
    const Message m = ch.recv();
    const int w = m.kind - 'A';
    ASSERT_TRUE(w >= 0 && w < WRITERS);
    int i = -1;
    std::memcpy(&i, m.payload.data(), sizeof i);
    ASSERT_EQ(i, next[w]++);
    ASSERT_EQ(m.payload.find_first_not_of(static_cast<char>('a' + (i % 26)), sizeof i), std::string::npos);
  }
  for (auto& t : writers) t.join();
  ch.close();
}

TEST(Chan, CloseWakesAReaderOverTls) {
  FakeRelay relay([](Chan& ch) { ch.read_line(); });
  Chan ch(_connect(relay.config()));
  std::string seen;
  std::thread reader([&] { seen = conn_error([&] { ch.recv(); }); });
  std::this_thread::sleep_for(100ms);
  ch.close();
  reader.join();
  EXPECT_EQ(seen, "bağlantı kəsildi");
}

TEST(Relay, ViewRefusalTexts) {
  const std::vector<std::pair<Rec, std::string>> cases = {
      {"offline", "Bu ID hazırda onlayn deyil (proqram bağlıdır və ya ID səhvdir)."},
      {"denied", "Qarşı tərəf qoşulmanı rədd etdi."},
      {"timeout", "Qarşı tərəf 1 dəqiqə ərzində cavab vermədi."},
      {"busy", "Bu ID-yə çox sorğu göndərilib — 1 dəqiqə sonra yenidən yoxlayın."},
      {"limit", "Qısa vaxtda çox cəhd edildi — bir az gözləyib yenidən yoxlayın."},
      {"gone", "Alınmadı: gone"},
      {nullptr, "Alınmadı: None"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(view_error_text(code), text) << code.dump();
}

TEST(Connect, FallbackIsCheckedAgainstTheRelayName) {
  // The first entry takes the connection but never speaks TLS.
  int silent_port = 0;
  const int silent = testing::listen_loopback(&silent_port);
  FakeRelay relay([](Chan& ch) { ch.send_raw("hello\n"); });
  RelayConfig cfg = relay.config();
  cfg.hosts = {{"localhost", silent_port}, {"127.0.0.1", relay.port()}};
  cfg.connect_timeout = 500ms * zp::testing::SANITIZER_SLOWDOWN;
  Chan ch(_connect(cfg));
  EXPECT_EQ(ch.read_line(), "hello\n");

  // A relay whose leaf names another host is refused; with both entries
  // failing the text carries the last one's error.
  FakeRelay other([](Chan&) {}, "other.test");
  cfg.hosts = {{"localhost", silent_port}, {"127.0.0.1", other.port()}};
  const std::string err = conn_error([&] { _connect(cfg); });
  EXPECT_EQ(err.rfind("Server əlçatan deyil (", 0), 0u) << err;
  EXPECT_NE(err.find("certificate verify failed"), std::string::npos) << err;
  EXPECT_EQ(err.back(), ')');

  ::close(silent);
  cfg.hosts = {{"127.0.0.1", silent_port}};
  EXPECT_EQ(conn_error([&] { _connect(cfg); }), "Server əlçatan deyil (Connection refused)");
}

}  // namespace
}  // namespace zp::dvdesk
