// An Omnitech register on 127.0.0.1 whose answers to documents go astray:
// it reads the whole request, takes the document, then answers after the
// client has stopped waiting, resets the connection, or answers garbage.
// `Answer` answers as a register does and `Refuse` with its own refusal
// (the document not taken). Logins and shifts are always answered.
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/pyvalue.h"
#include "tests/testutil.h"

namespace zp::testing {

class LossyRegister {
 public:
  enum Mode { Answer, Late, Reset, Garbage, Refuse };
  std::atomic<Mode> mode{Answer};
  // How long a late answer waits: well past the client's time-out of 1 s,
  // which a busy machine may stretch.
  std::chrono::milliseconds late{3000};

  LossyRegister() : fd_(loopback_socket(&port_)) {
    ::listen(fd_, 16);
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~LossyRegister() {
    stop_ = true;
    accepting_.join();
    for (std::thread& t : serving_) t.join();
    ::close(fd_);
  }
  LossyRegister(const LossyRegister&) = delete;
  LossyRegister& operator=(const LossyRegister&) = delete;

  uint16_t port() const { return port_; }
  // Documents taken: read whole in any mode but Refuse.
  int documents() const { return taken_; }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serving_.emplace_back([this, c] { serve(c); });
    }
  }

  // The request's body, "" when the client went before sending it whole.
  static std::string read_request(int c) {
    std::string in;
    char buf[4096];
    size_t head_end = std::string::npos, need = 0;
    for (;;) {
      if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
        const size_t at = in.find("Content-Length: ");
        need = head_end + 4 + (at == std::string::npos ? 0 : std::stoul(in.substr(at + 16)));
      }
      if (head_end != std::string::npos && in.size() >= need) return in.substr(head_end + 4);
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return "";
      in.append(buf, static_cast<size_t>(n));
    }
  }

  static void send_answer(int c, const std::string& body) {
    const std::string out = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }

  void serve(int c) {
    const std::string body = read_request(c);
    const Rec rq = body.empty() ? Rec() : parse_json(body)["requestData"];
    const int ct = rq.is_object() ? rq["checkData"]["check_type"].get<int>() : 0;
    const Mode m = mode;
    if (ct == 40) {
      send_answer(c, R"({"access_token": "t"})");
    } else if (ct != 1 && ct != 100) {
      send_answer(c, "{}");
    } else if (m == Refuse) {
      send_answer(c, R"({"code": 5, "message": "Kağız qurtarıb"})");
    } else {
      const int n = ++taken_;
      const std::string ok = to_json(Rec{{"long_id", "LONG-" + std::to_string(n)},
                                         {"short_id", "S" + std::to_string(n)},
                                         {"document_number", n}});
      if (m == Late) std::this_thread::sleep_for(late);
      if (m == Reset) {
        const linger now{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      } else {
        send_answer(c, m == Garbage ? "\x01<<kağız>>" : ok);
      }
    }
    ::close(c);
  }

  uint16_t port_ = 0;  // before fd_: its constructor sets it
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> taken_{0};
  std::thread accepting_;
  std::vector<std::thread> serving_;  // written by the accepting thread only, joined after it
};

}  // namespace zp::testing
