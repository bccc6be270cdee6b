// A TCP listener on a loopback address for port probes: accepts and closes
// every connection until it is destroyed; and a number of the test process
// that keeps its fixed ports and addresses apart from those of another copy
// of the suite running beside it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace zp::testing {

// 0 to 89, held by no other running test process: the process keeps
// 127.60.0.1 at port 20000 + the number bound until it ends.
inline int own_slot() {
  static const int slot = [] {
    for (int n = 0; n < 90; ++n) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(20000 + n));
      ::inet_pton(AF_INET, "127.60.0.1", &a.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return n;
      ::close(fd);
    }
    throw std::runtime_error("no test slot is free");
  }();
  return slot;
}

class Listener {
 public:
  Listener(const std::string& ip, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0)
      throw std::runtime_error("cannot listen on " + ip + ":" + std::to_string(port));
    th_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0 || stop_) break;
        ::close(c);
      }
    });
  }
  ~Listener() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    th_.join();
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread th_;
};

}  // namespace zp::testing
