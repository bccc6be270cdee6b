// A plain socket client for the server tests: exact bytes out, exact bytes in.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/testutil.h"

namespace zp::testing {

// A connected socket to 127.0.0.1:port (closed on destruction).
class RawConn {
 public:
  explicit RawConn(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    timeval tv{10, 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Sends as much as the peer takes; the number of bytes sent.
  size_t send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    return off;
  }

  // Everything until the peer closes, or until `wait` passes with nothing new.
  // The default outlasts a reply queued behind dozens of others on a loaded
  // or sanitizer-instrumented machine.
  std::string read_all(std::chrono::milliseconds wait = std::chrono::seconds(30) * SANITIZER_SLOWDOWN) {
    std::string out;
    char buf[16384];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // True when the peer has closed (a read gives end of stream or an error) within `wait`.
  // Whatever the peer still sends before closing is read and dropped.
  bool closed_within(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    char b[4096];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      if (::recv(fd_, b, sizeof b, MSG_DONTWAIT) <= 0) return true;
    }
  }

 private:
  int fd_ = -1;
};

struct RawReply {
  std::string status_line;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return "";
  }
  std::vector<std::string> header_names() const {
    std::vector<std::string> out;
    for (const auto& kv : headers) out.push_back(kv.first);
    return out;
  }
};

inline RawReply parse_reply(const std::string& raw) {
  RawReply r;
  size_t end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, end);
  if (end != std::string::npos) r.body = raw.substr(end + 4);
  size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    size_t nl = head.find("\r\n", pos);
    std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (first) {
      r.status_line = line;
      if (line.size() >= 12) r.status = std::stoi(line.substr(9, 3));
      first = false;
    } else if (size_t c = line.find(": "); c != std::string::npos) {
      r.headers.emplace_back(line.substr(0, c), line.substr(c + 2));
    }
    if (nl == std::string::npos) break;
    pos = nl + 2;
  }
  return r;
}

// One whole exchange: sends `request` and reads the answer to the end.
inline RawReply raw_request(uint16_t port, const std::string& request) {
  RawConn c(port);
  c.send(request);
  return parse_reply(c.read_all());
}

}  // namespace zp::testing
