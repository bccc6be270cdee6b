// What the network harnesses share: one input cut into several messages,
// and a loopback HTTP peer that answers the program's requests with them.
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/testutil.h"

namespace zp::fuzz {

// Messages of one input: the pieces between "\n--\n" marks, at most `max`
// (the last keeps any further marks).
inline std::vector<std::string> parts(const uint8_t* data, size_t size, size_t max = 8) {
  static constexpr std::string_view MARK = "\n--\n";
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> out;
  for (;;) {
    const size_t at = out.size() + 1 < max ? rest.find(MARK) : std::string_view::npos;
    if (at == std::string_view::npos) {
      out.emplace_back(rest);
      return out;
    }
    out.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + MARK.size());
  }
}

// A socket listening on 127.0.0.1 on a port of the system's choosing.
inline int listen_loopback(uint16_t* port) {
  const int fd = zp::testing::loopback_socket(port);
  if (*port == 0 || ::listen(fd, 16) != 0) ::abort();
  return fd;
}

// An HTTP peer on 127.0.0.1: each request, read whole, is answered with the
// next reply given to serve(), and the connection closed. A reply that starts
// with "HTTP/" goes as it is; any other is the body of a 200 answer. With no
// reply left the connection closes unanswered. Made once per process and
// never destroyed: its thread serves until the end.
class Peer {
 public:
  Peer() {
    fd_ = listen_loopback(&port_);
    std::thread([this] { _loop(); }).detach();  // serves until the process ends
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void serve(std::vector<std::string> replies) {
    std::lock_guard lk(mu_);
    replies_.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
  }

 private:
  void _loop() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      _answer(c);
      ::close(c);
    }
  }

  // Reads the request head and as much body as it declares, within a second.
  static bool _read_request(int c) {
    std::string got;
    char buf[65536];
    size_t need = std::string::npos;
    while (need == std::string::npos || got.size() < need) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) return false;
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
      if (need != std::string::npos) continue;
      const size_t end = got.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      size_t body = 0;
      for (size_t i = 0; i < end;) {
        const size_t eol = got.find("\r\n", i);
        std::string line = got.substr(i, eol - i);
        for (char& ch : line) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (line.rfind("content-length:", 0) == 0) body = std::strtoull(line.c_str() + 15, nullptr, 10);
        i = eol + 2;
      }
      need = end + 4 + body;
    }
    return true;
  }

  void _answer(int c) {
    if (!_read_request(c)) return;
    std::string reply;
    {
      std::lock_guard lk(mu_);
      if (replies_.empty()) return;
      reply = std::move(replies_.front());
      replies_.pop_front();
    }
    if (reply.rfind("HTTP/", 0) != 0)
      reply = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.size()) +
              "\r\n\r\n" + reply;
    for (size_t off = 0; off < reply.size();) {
      const ssize_t n = ::send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::deque<std::string> replies_;
};

}  // namespace zp::fuzz
