// The fake AzSmart or Mpos register of fake_registers.py, run by python3 on
// an ephemeral loopback port; it ends when this object closes its input.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/pyvalue.h"
#include "net/http_client.h"

extern char** environ;

namespace zp::testing {

class PyRegister {
 public:
  // "azsmart" with the merchant ID, or "mpos" with the user and password.
  explicit PyRegister(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", ZP_SOURCE_DIR "/tests/fiscal/fake_registers.py"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(in[0]);
    in_ = in[1];
    std::string line;
    char c;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  ~PyRegister() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PyRegister(const PyRegister&) = delete;
  PyRegister& operator=(const PyRegister&) = delete;

  int port() const { return port_; }
  // The next request gets this answer instead of the register's own.
  void script(int status, const std::string& body) { control("/__script", Rec{{"status", status}, {"body", body}}); }
  void shift(bool open) { control("/__shift", Rec{{"open", open}}); }
  // The next document waits before it is served, until release() lets the
  // oldest waiting one go on; held() is how many wait.
  void hold() { control("/__hold", Rec::object()); }
  void release() { control("/__release", Rec::object()); }
  int held() { return std::stoi(get("/__held")); }
  // Every request so far: path, headers, body, obj (the decoded request), checked.
  Rec log() { return parse_json(get("/__log")); }
  int documents() { return std::stoi(get("/__docs")); }
  // The decoded requests to `path` ("" for all), in order.
  std::vector<Rec> requests(const std::string& path = "") {
    std::vector<Rec> out;
    for (const Rec& e : log())
      if (path.empty() || e["path"] == path) out.push_back(e.value("obj", Rec()));
    return out;
  }

 private:
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Straight to the fake, whatever proxy a test sets in the environment.
  std::string get(const std::string& path) {
    net::HttpRequest rq;
    rq.url = base() + path;
    rq.direct = true;
    return net::http_request(rq).body;
  }
  void control(const std::string& path, const Rec& body) {
    net::HttpRequest rq;
    rq.method = "POST";
    rq.url = base() + path;
    rq.body = to_json(body);
    rq.direct = true;
    net::http_request(rq);
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int port_ = 0;
};

}  // namespace zp::testing
