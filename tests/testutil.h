// Small helpers shared by the test executables.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "core/sanitizers.h"

namespace zp::testing {

// How many times longer a sanitizer build runs and how much more memory it
// holds: bounds that catch a slow or greedy path widen by these, never drop.
inline constexpr int SANITIZER_SLOWDOWN = THREAD_SANITIZED ? 5 : ADDRESS_SANITIZED ? 3 : 1;
inline constexpr int SANITIZER_MEMORY = SANITIZED_BUILD ? 2 : 1;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "zp") {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command, gives its standard output and sets *status.
inline std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int rc = pclose(p);
  if (status) *status = WEXITSTATUS(rc);
  return out;
}

// The message of the error of type E that `f` raises; "" when it raises none.
template <class E, class F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

// Single-quotes a text for the shell.
inline std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// Runs Python code given as text (Debian's python3) with `path` as its one
// argument, as the tests make hostile files; its exit status.
inline int python_writes(const std::string& code, const std::string& path) {
  int status = 0;
  run("/usr/bin/python3 -c " + sh_quote(code) + " " + sh_quote(path), &status);
  return status;
}

// A TCP socket bound to an ephemeral port of 127.0.0.1, not listening; `port` gets the port.
inline int loopback_socket(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A port on 127.0.0.1 that refuses every connection while the object lives:
// it is bound without listening, so no other server can take it meanwhile,
// as one could a port closed after use.
class RefusingPort {
 public:
  RefusingPort() : fd_(loopback_socket(&port_)) {}
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;  // before fd_: its constructor sets it
  int fd_ = -1;
};

// Polls `pred` every 5 ms until it holds; false when `limit` passes first.
// The default is generous: a busy machine can take seconds for what is
// quick, and the bound only costs time when the thing never comes.
inline bool wait_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace zp::testing
