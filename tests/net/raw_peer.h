// A TCP peer on 127.0.0.1 for the clients' tests: each connection, with the
// request read from it (head and declared body), goes to `answer` on a
// thread of its own; the peer counts its connections. Ready-made answers: a
// proxy's 502 page, and a 200 answer whose chunked body never ends, sent
// as fast as the client reads or in a trickle that never pauses long.
// Beside it: the environment's proxy settings for one test, and the
// process's memory as /proc tells it.
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/testutil.h"

namespace zp::testing {

class RawPeer {
 public:
  // Writes to the connection; returns when done, or when stopping() holds.
  using Answer = std::function<void(RawPeer& peer, int fd, const std::string& request)>;

  explicit RawPeer(Answer answer) : answer_(std::move(answer)), fd_(loopback_socket(&port_)) {
    ::listen(fd_, 16);
    accepting_ = std::thread([this] { _accept_loop(); });
  }
  ~RawPeer() {
    stop_ = true;
    accepting_.join();
    for (std::thread& t : serving_) t.join();
    ::close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }
  bool stopping() const { return stop_; }

  // False when the client has gone.
  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // What a proxy answers when the server behind it went away.
  static void bad_gateway(RawPeer&, int fd, const std::string&) {
    const std::string page =
        "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1>"
        "</center>\r\n<hr><center>proxy</center>\r\n</body>\r\n</html>\r\n";
    send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: " +
                     std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
  }

  // A 200 answer that opens like a document's and never ends: pieces of
  // `piece` bytes, `pause` apart (none: as fast as the client reads).
  static Answer endless(size_t piece, std::chrono::milliseconds pause) {
    return [piece, pause](RawPeer& peer, int fd, const std::string&) {
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"))
        return;
      auto chunk = [](const std::string& data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + data + "\r\n";
      };
      const std::string blanks = chunk(std::string(piece, ' '));
      if (!send_all(fd, chunk("{\"long_id\": \"L1\", \"note\": \""))) return;
      while (!peer.stopping() && send_all(fd, blanks))
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    };
  }

 private:
  void _accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      serving_.emplace_back([this, c] {
        timeval tv{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        answer_(*this, c, _read_request(c));
        ::close(c);
      });
    }
  }

  // The request's head and as much body as it declares ("" when cut short).
  static std::string _read_request(int c) {
    std::string in;
    char buf[4096];
    for (;;) {
      if (const size_t head_end = in.find("\r\n\r\n"); head_end != std::string::npos) {
        const size_t at = in.find("Content-Length: ");
        const size_t need = head_end + 4 + (at == std::string::npos ? 0 : std::stoul(in.substr(at + 16)));
        if (in.size() >= need) return in;
      }
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return "";
      in.append(buf, static_cast<size_t>(n));
    }
  }

  Answer answer_;
  uint16_t port_ = 0;  // before fd_: its constructor sets it
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread accepting_;
  std::vector<std::thread> serving_;  // written by the accepting thread only, joined after it
};

// The proxy settings of the environment, as one test sets them and as they
// were before it; no_proxy is cleared meanwhile so loopback is not exempt.
class ProxyEnv {
 public:
  explicit ProxyEnv(const std::string& proxy) {
    for (const char* k : NAMES) {
      const char* v = std::getenv(k);
      saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(k);
    }
    for (const char* k : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY"}) ::setenv(k, proxy.c_str(), 1);
  }
  ~ProxyEnv() {
    for (const auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }
  ProxyEnv(const ProxyEnv&) = delete;
  ProxyEnv& operator=(const ProxyEnv&) = delete;

 private:
  static constexpr const char* NAMES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                          "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The process's resident memory in KiB: now (VmRSS) or its peak (VmHWM).
inline long status_kib(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kib = std::atol(line + n + 1);
  std::fclose(f);
  return kib;
}

// Starts the peak anew at what is resident now; false where the system refuses.
inline bool reset_peak_memory() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace zp::testing
