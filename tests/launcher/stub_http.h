// A tiny HTTP/1.0 server on 127.0.0.1 for launcher tests: one request per
// connection, a fixed answer chosen by the test, and the time of the last
// POST kept the way the real server keeps it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "bench/server_proc.h"
#include "core/timeutil.h"

namespace zp::testing {

// A listening socket on 127.0.0.1; port 0 takes a free one. Throws
// std::system_error when the port cannot be taken.
inline int listen_on(int port, int* bound = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 16) < 0) {
    int e = errno;
    ::close(fd);
    throw std::system_error(e, std::generic_category(), "bind 127.0.0.1:" + std::to_string(port));
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (bound) *bound = ntohs(a.sin_port);
  return fd;
}

// A port that is free, for a program started next to take.
inline int free_port() { return bench::free_port(); }

class StubHttp {
 public:
  // answer(method, path) gives the whole answer text, status line included.
  using Answer = std::function<std::string(const std::string& method, const std::string& path)>;

  StubHttp(int port, Answer answer) : answer_(std::move(answer)) {
    fd_ = listen_on(port, &port_);
    last_post = steady_seconds();
    thread_ = std::thread([this] { _loop(); });
  }
  ~StubHttp() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::atomic<double> last_post{0};
  std::atomic<int> posts{0};

  static std::string json(int code, const std::string& body) {
    return "HTTP/1.0 " + std::to_string(code) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

 private:
  void _loop() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      std::string req;
      char buf[4096];
      size_t need = std::string::npos;
      while (need == std::string::npos || req.size() < need) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
        size_t end = req.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
          size_t len = 0;
          auto cl = req.find("Content-Length:");
          if (cl == std::string::npos) cl = req.find("content-length:");
          if (cl != std::string::npos && cl < end) len = std::stoul(req.substr(cl + 15));
          need = end + 4 + len;
        }
      }
      std::string method = req.substr(0, req.find(' '));
      size_t p0 = req.find(' ') + 1;
      std::string path = req.substr(p0, req.find(' ', p0) - p0);
      if (method == "POST") {
        last_post = steady_seconds();
        ++posts;
      }
      std::string out = answer_(method, path);
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zp::testing
