// Requests to a server of this process over loopback, for the harnesses of
// the HTTP request reader and its handlers.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zp::fuzz {

// Threads of this process now.
inline size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Writes all of `bytes` (the other side may answer and close before it has
// read everything), ends the writing half, and gives what the other side
// sent until it closed.
inline std::string send_then_read(int fd, std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[16384];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

// Sends `request` on a new connection to 127.0.0.1:`port`, ends the sending
// side and gives all the server answered before it closed. Returns once the
// connection's thread has ended too (or after two seconds): the leak check
// that follows an input would take the buffers of a thread still ending for
// lost ones.
inline std::string http_exchange(uint16_t port, std::string_view request) {
  const size_t threads = thread_count();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    answer = send_then_read(fd, request);
  }
  ::close(fd);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
       thread_count() > threads && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return answer;
}

// The input with each placeholder replaced: seeds name the server's port and
// the like, which change from run to run, by "$P" and such.
inline std::string substitute(std::string_view in, const std::vector<std::pair<std::string, std::string>>& subs) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    bool hit = false;
    for (const auto& [from, to] : subs)
      if (in.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        hit = true;
        break;
      }
    if (!hit) out += in[i++];
  }
  return out;
}

}  // namespace zp::fuzz
