// The fake bridge service (fake_bridge.py) as a test object: started on an
// ephemeral loopback port, over TLS when given a certificate, killed by its
// pid at the end. Also a test CA and certificates made by the openssl tool.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/pyvalue.h"
#include "net/http_client.h"
#include "tests/testutil.h"

extern char** environ;

namespace zp::testing {

// A CA and, signed by it, a certificate for 127.0.0.1; made once per folder.
struct TestPki {
  explicit TestPki(const std::string& dir, const std::string& tag) : dir(dir) {
    const std::string p = dir + "/" + tag;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    int st = 0;
    run("openssl req -x509" + ec + "-keyout " + p + "-ca.key -out " + p + "-ca.pem -days 2 -subj /CN=" + tag +
            "-ca -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null && "
            "openssl req" + ec + "-keyout " + p + ".key -out " + p + ".csr -subj /CN=127.0.0.1 2>/dev/null && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > " + p + ".ext && "
            "openssl x509 -req -in " + p + ".csr -CA " + p + "-ca.pem -CAkey " + p + "-ca.key -CAcreateserial -days 2 "
            "-extfile " + p + ".ext -out " + p + ".pem 2>/dev/null",
        &st);
    ok = st == 0;
    ca = p + "-ca.pem";
    cert = p + ".pem";
    key = p + ".key";
  }
  std::string dir, ca, cert, key;
  bool ok = false;
};

class FakeBridge {
 public:
  // Plain http without a certificate.
  explicit FakeBridge(const std::string& cert = "", const std::string& key = "", const std::string& ca = "")
      : ca_(ca), tls_(!cert.empty()) {
    std::vector<std::string> args = {"/usr/bin/python3", std::string(ZP_SOURCE_DIR) + "/tests/mobile/fake_bridge.py"};
    if (tls_) {
      args.push_back(cert);
      args.push_back(key);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[64];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    port_ = std::atoi(text.c_str());
  }
  ~FakeBridge() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string base() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return base() + "/mobil/api.php"; }

  // Replies to the next calls of `op`, in order.
  void script(const std::string& op, const Rec& replies) { ctl(Rec{{"cmd", "script"}, {"op", op}, {"replies", replies}}); }
  void script_json(const std::string& op, const Rec& body, int status = 200) {
    script(op, Rec::array({Rec{{"status", status}, {"json", body}}}));
  }
  // Every request so far: {body, ua, ct}.
  Rec log() { return ctl(Rec{{"cmd", "log"}})["log"]; }
  std::vector<Rec> bodies() {
    std::vector<Rec> out;
    for (const Rec& r : log()) out.push_back(r["body"]);
    return out;
  }
  std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const Rec& r : log()) out.push_back(r["body"].value("op", ""));
    return out;
  }
  // Empties the log (scripted replies stay).
  void clear() { ctl(Rec{{"cmd", "clear"}}); }

 private:
  Rec ctl(const Rec& cmd) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = base() + "/ctl";
    req.body = to_json(cmd);
    req.ca_file = ca_;
    return parse_json(net::http_request(req).body);
  }
  std::string ca_;
  bool tls_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zp::testing
