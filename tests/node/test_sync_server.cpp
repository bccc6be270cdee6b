// The sync server over TLS, with curl and python3 as the tills.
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
  EXPECT_EQ(r.body, R"({"ok": true, "app": "zelmoplus", "proto": 1, "shop": "Əla Market", "machine": "CENTRE-1"})");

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

}  // namespace
}  // namespace zp::testing
