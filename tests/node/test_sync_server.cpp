// The sync server over TLS, with curl and python3 as the tills and strangers.
#include <chrono>

#include "core/text.h"
#include "tests/node/node_fixture.h"

namespace zp::testing {
namespace {

class SyncServerTest : public NodeTest {
 protected:
  // Answers its request's `x` as data: a reply of 24 + len(x) bytes.
  void add_echo() {
    centre->routes["/sync/echo"] = [](Main&, int64_t, const Rec& req) { return req.value("x", Rec()); };
  }
};

TEST_F(SyncServerTest, HelloPingAndTheFrameOfEveryAnswer) {
  store.set_meta("shop_name", "Əla Market");
  up();
  // No Content-Length and no body: the request is {}.
  CurlReply r = curl("/sync/hello");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.head.rfind("HTTP/1.1 200 OK\r\nServer: ZelmoPlusNode\r\n", 0), 0u) << r.head;
  EXPECT_NE(r.head.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(r.body,
            R"({"ok": true, "app": "zelmoplus", "proto": 1, "shop": "Əla Market", "machine": "CENTRE-1", "pair_proof": 1})");

  // A wrong key is refused by the till's pin before anything is sent.
  EXPECT_EQ(curl("/sync/hello", "", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=").status, 0);

  Rec t = pair_till("M-2");
  int st = 0;
  Rec p = sync("/sync/ping?x=1&y", Rec::object(), header_of(t), &st);
  EXPECT_EQ(st, 200);
  ASSERT_EQ(p["data"].size(), 1u) << p.dump();
  EXPECT_EQ(p["data"]["time"].get<std::string>().size(), 19u);
}

TEST_F(SyncServerTest, RefusalsAuthNotFoundAndNotACentre) {
  up();
  Rec t = pair_till("M-2");
  struct Case {
    std::string path, header;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/sync/nothing", header_of(t), 404, "not found"},
      {"/sync/nothing", "", 403, "AUTH"},
      {"/sync/ping", "2:" + std::string(48, '0'), 403, "AUTH"},
      {"/sync/ping", "x:" + t["token"].get<std::string>(), 403, "AUTH"},
      {"/sync/ping", "3:" + t["token"].get<std::string>(), 403, "AUTH"},
  };
  for (const auto& c : cases) {
    int st = 0;
    Rec r = sync(c.path, Rec::object(), c.header, &st);
    EXPECT_EQ(st, c.status) << c.path << " " << c.header;
    EXPECT_EQ(r, (Rec{{"ok", false}, {"error", c.error}})) << c.path << " " << c.header;
  }
  // The 404 still recorded the contact.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE ip = '127.0.0.1'"), 1);

  for (const char* r : {"vuvov", ""}) {
    store.set_meta("node_role", r);
    for (const char* path : {"/sync/hello", "/sync/pair", "/sync/ping"}) {
      int st = 0;
      EXPECT_EQ(sync(path, Rec::object(), header_of(t), &st)["error"], "Bu kompüter artıq mərkəz deyil") << path;
      EXPECT_EQ(st, 200);
    }
  }
}

TEST_F(SyncServerTest, CompressionThresholdAndGzipBodies) {
  up();
  add_echo();
  const std::string h = header_of(pair_till("M-2"));
  auto echo = [&](size_t n, const std::string& accept) {
    const std::string f = dir.file("e.json");
    std::ofstream(f) << to_json(Rec{{"x", std::string(n, 'a')}});
    std::string args = "--data-binary @" + sh_quote(f) + " -H " + sh_quote("X-ZP-Node: " + h);
    if (!accept.empty()) args += " -H " + sh_quote("Accept-Encoding: " + accept);
    return curl("/sync/echo", args);
  };
  CurlReply r = echo(2024, "br, gzip");
  EXPECT_EQ(r.body.size(), 2048u);
  EXPECT_EQ(r.head.find("Content-Encoding"), std::string::npos);
  r = echo(2025, "br, gzip");
  EXPECT_NE(r.head.find("Content-Encoding: gzip\r\n"), std::string::npos) << r.head;
  EXPECT_NE(r.head.find("Content-Length: " + std::to_string(r.body.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(run("printf %s " + sh_quote(r.body.substr(0, 2)) + " | od -An -tx1"), " 1f 8b\n");
  r = echo(2025, "");
  EXPECT_EQ(r.body.size(), 2049u);

  // A gzip body only with the exact coding name.
  const std::string gz = dir.file("b.gz");
  run("printf %s " + sh_quote(R"({"x": "zip"})") + " | gzip -c > " + sh_quote(gz));
  for (const char* coding : {"gzip", "GZIP", "x-gzip"}) {
    r = curl("/sync/echo", "--data-binary @" + sh_quote(gz) + " -H " + sh_quote("X-ZP-Node: " + h) + " -H " +
                               sh_quote(std::string("Content-Encoding: ") + coding));
    if (std::string(coding) == "gzip") {
      EXPECT_EQ(r.body, R"({"ok": true, "data": "zip"})");
    } else {
      EXPECT_EQ(r.status, 500) << coding;
      EXPECT_EQ(parse_json(r.body)["error"].get<std::string>().rfind("Mərkəzdə xəta: ", 0), 0u) << r.body;
    }
  }
  auto lines = log_of("kassalar");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Şəbəkə xətası: ", 0), 0u);
  EXPECT_LE(u8_len(lines.back()), std::string("Şəbəkə xətası: ").size() + 300);
}

TEST_F(SyncServerTest, BodySizeLimits) {
  up();
  add_echo();
  const std::string h = header_of(pair_till("M-2"));
  // 50,000,000 declared bytes are read.
  const std::string big = dir.file("big.json");
  run("/usr/bin/python3 -c 'import sys; sys.stdout.write(\"{\\\"x\\\": \\\"\" + \"a\" * (50000000 - 9) + \"\\\"}\")' > " +
      sh_quote(big));
  ASSERT_EQ(std::filesystem::file_size(big), 50000000u);
  CurlReply r = curl("/sync/echo", "--data-binary @" + sh_quote(big) + " -H " + sh_quote("X-ZP-Node: " + h) +
                                       " -H 'Accept-Encoding: gzip'");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Content-Encoding: gzip"), std::string::npos);

  // One more byte declared: answered at once, the body left unread.
  const std::string script = dir.file("over.py");
  std::ofstream(script) << R"(import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", int(sys.argv[1]))))
s.sendall(b"POST /sync/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 50000001\r\n\r\n")
s.settimeout(10)
data = b""
while b"}" not in data:
    chunk = s.recv(4096)
    if not chunk: break
    data += chunk
sys.stdout.write(data.decode())
)";
  std::string out = run("/usr/bin/python3 " + sh_quote(script) + " " + std::to_string(centre->sync_port()));
  EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
  EXPECT_NE(out.find("\r\n\r\n{\"ok\": false, \"error\": \"Çox böyük sorğu\"}"), std::string::npos) << out;

  // A gzip bomb (1 GiB of zeros) is refused while it inflates.
  const std::string bomb = dir.file("bomb.gz");
  run("/usr/bin/python3 -c 'import zlib,sys\nc = zlib.compressobj(9, zlib.DEFLATED, 31)\nz = bytes(1 << 20)\n"
      "sys.stdout.buffer.write(b\"\".join(c.compress(z) for _ in range(1024)) + c.flush())' > " +
      sh_quote(bomb));
  auto t0 = std::chrono::steady_clock::now();
  r = curl("/sync/echo", "--data-binary @" + sh_quote(bomb) + " -H 'Content-Encoding: gzip' -H " +
                             sh_quote("X-ZP-Node: " + h));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok": false, "error": "Çox böyük sorğu"})");
}

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
long status_kb(const std::string& field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  return -1;
}

TEST_F(SyncServerTest, StrangersGzipBombsAreRefusedUnreadWhileATillSyncs) {
  const uint16_t port = up();
  const std::string h = header_of(pair_till("M-2"));
  const int64_t logged = count("SELECT COUNT(*) FROM log");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long idle = status_kb("VmRSS:");
  const Rec r = peers("bombs " + std::to_string(port) + " " + h);
  const long peak = status_kb("VmHWM:");
  // Each answered before a byte of its body went.
  EXPECT_EQ(r["strangers"], Rec(std::vector<int>(8, 403)));
  ASSERT_GE(r["till"].size(), 6u);
  for (const Rec& st : r["till"]) EXPECT_EQ(st, 200) << r.dump();
  EXPECT_LT(peak - idle, 64 * 1024) << "idle " << idle << " KiB, peak " << peak << " KiB";
  EXPECT_LE(count("SELECT COUNT(*) FROM log") - logged, 1);
}

TEST_F(SyncServerTest, HelloAndPairTakeSmallBodiesAndJunkIsLoggedOnceAMinute) {
  const uint16_t port = up();
  const std::string h = header_of(pair_till("M-2"));
  const std::string big = R"({"code": ")" + std::string(5000, '1') + R"("})";
  const Rec r = peers("posts " + std::to_string(port),
                      Rec::array({Rec{{"path", "/sync/hello"}, {"declare", 4097}},
                                  Rec{{"path", "/sync/pair"}, {"body", big}, {"gzip", true}},
                                  Rec{{"path", "/sync/hello"}, {"body", "{}"}, {"gzip", true}},
                                  Rec{{"path", "/sync/pull"}, {"declare", 20000000}},
                                  Rec{{"path", "/sync/hello"}, {"body", "junk"}, {"repeat", 60}}}));
  ASSERT_EQ(r.size(), 64u);
  const Rec too_big = Rec::array({200, R"({"ok": false, "error": "Çox böyük sorğu"})"});
  EXPECT_EQ(r[0], too_big);
  EXPECT_EQ(r[1], too_big);
  EXPECT_EQ(r[2][0], 200);  // a small gzip body is fine
  EXPECT_EQ(r[3], Rec::array({403, R"({"ok": false, "error": "AUTH"})"}));
  for (size_t i = 4; i < r.size(); ++i) EXPECT_EQ(r[i][0], 500);
  auto failures = [&] { return count("SELECT COUNT(*) FROM log WHERE what LIKE 'Şəbəkə xətası: %'"); };
  EXPECT_EQ(failures(), 1);
  // A minute later the address may be logged again; a till's failures always are.
  clock = clock - 7200;  // the minute goes by the steady clock, not by the clock being set
  steady = steady + 61;
  const Rec junk = Rec::array({Rec{{"path", "/sync/hello"}, {"body", "junk"}, {"repeat", 2}},
                               Rec{{"path", "/sync/ping"}, {"body", "junk"}, {"repeat", 2},
                                   {"headers", {{"X-ZP-Node", h}}}}});
  for (const Rec& a : peers("posts " + std::to_string(port), junk)) EXPECT_EQ(a[0], 500);
  EXPECT_EQ(failures(), 4);
}

TEST_F(SyncServerTest, SlowPeersHoldUpNobody) {
  // The floor rate's grace scaled down to a second, so the test stays short.
  NodeConfig cfg = centre_config("127.0.0.1");
  cfg.rate_grace = std::chrono::seconds(1);
  centre = std::make_unique<Main>(app->store, app->api_entry(), cfg);
  const uint16_t port = up();
  const std::string h = header_of(pair_till("M-2"));
  // Eight seconds of trickling, with four pings a second from the till in a
  // process of its own: at least four must be answered.
  const Rec r = peers("trickle " + std::to_string(port) + " " + h + " 8");
  ASSERT_GE(r["pings"].size(), 4u) << r.dump();
  for (const Rec& st : r["pings"]) EXPECT_EQ(st, 200) << r.dump();
  // Past its address's share a client is told so inside TLS, never in plain text.
  EXPECT_GT(r["busy"].get<int>(), 0) << r.dump();
  EXPECT_EQ(r["plain"], 0) << r.dump();
  // A trickle is cut once it falls below the floor rate, and nothing is logged for it.
  EXPECT_GT(r["cut"].get<int>(), 0) << r.dump();
  EXPECT_LT(r["longest_cut"].get<double>(), 4.0) << r.dump();
  EXPECT_EQ(r["answered"], 0) << r.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM log WHERE what LIKE 'Şəbəkə xətası: %'"), 0);
}

}  // namespace
}  // namespace zp::testing
