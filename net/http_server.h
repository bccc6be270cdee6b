// A small HTTP server: one thread per connection, HTTP/1.0 answers and one
// request per connection unless the options ask for HTTP/1.1 (then a
// connection carries further requests) or TLS. The owner supplies one handler per method; the server
// parses the request head, refuses what is not well formed, and leaves the
// body to the handler so it can decide whether (and how much) to read.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "net/tls.h"

namespace zp::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A read that waited longer than the server's read timeout.
struct HttpTimeout : std::runtime_error {
  HttpTimeout() : std::runtime_error("timed out") {}
};

// A body read beyond the server's body cap.
struct HttpBodyTooLarge : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A body that would take the server past its budget for bodies in flight.
struct HttpBusy : std::runtime_error {
  HttpBusy() : std::runtime_error("busy") {}
};

// Standard reason phrase of a status code ("" for an unknown code).
std::string_view reason_phrase(int code);

// Current time as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date();

struct HttpServerOptions {
  // First word of the Server header; `server_detail` follows after a blank.
  std::string server_version = "ZelmoPlus";
  std::string server_detail;
  // Longest wait for the whole request head: the screen sends whole requests
  // at once, so only a stalled or hostile client takes longer.
  std::chrono::milliseconds head_timeout{5000};
  // Longest wait for each piece of a body.
  std::chrono::milliseconds read_timeout{30000};
  // Request line (414 beyond), each header line and all header lines together (431 beyond).
  size_t max_line = 65536;
  size_t max_header_bytes = 65536;
  size_t max_headers = 100;
  // read_body refuses to read more than this.
  size_t max_body = 40u << 20;
  // Request paths whose handler streams the body to its end instead of
  // holding it (an upload), each with a cap of its own in place of max_body.
  // Such a body is never held in memory, so it counts against no budget of
  // held bodies.
  std::map<std::string, size_t, std::less<>> stream_routes;
  // The cap of a streamed path; nothing for any other path.
  std::optional<size_t> stream_cap(std::string_view path) const {
    auto it = stream_routes.find(path);
    return it == stream_routes.end() ? std::nullopt : std::optional<size_t>(it->second);
  }
  // The bodies of all requests together, from the read until the answer.
  size_t max_body_in_flight = 256u << 20;
  // Connections served at once. One more makes room by dropping the
  // connection waiting longest for its head; without such, it gets 503.
  size_t max_connections = 256;
  // Connections of one client address at once (0: no cap); one more gets 503.
  size_t max_per_address = 0;
  // Floor rate of reading a request, head and body together (0: none): once
  // `rate_grace` has passed since the request began, a client that has sent
  // fewer than min_rate bytes a second since then is dropped.
  size_t min_rate = 0;
  std::chrono::milliseconds rate_grace{0};
  // Headers added to the server's own error answers, after Content-Length.
  Headers error_headers;
  // Version of the status line. "HTTP/1.1" keeps a connection for the next
  // request while the client wants that (HTTP/1.1 without "Connection: close",
  // HTTP/1.0 with "keep-alive") and the handler read the declared body whole.
  std::string protocol = "HTTP/1.0";
  // When set, every connection speaks TLS with this context: its handshake
  // must end within head_timeout, and a 503 of a full house is answered
  // inside TLS (or the connection closed when too many wait for one).
  std::shared_ptr<TlsServerContext> tls;
};

// One request and its answer; lives on the connection's thread.
class HttpExchange {
 public:
  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  const std::string& version() const { return version_; }
  const Headers& headers() const { return headers_; }
  const std::string& peer() const { return peer_; }
  uint16_t local_port() const { return local_port_; }
  size_t max_body() const;

  // Value of the first header with this name, letter case ignored.
  std::optional<std::string> header(std::string_view name) const;

  // Reads up to n body bytes: fewer only when the client closes first. The n
  // bytes count against the server's budget until this exchange ends.
  // Raises HttpBodyTooLarge beyond the cap, HttpBusy beyond the budget (both
  // before reading) and HttpTimeout on a stalled client.
  std::string read_body(size_t n);
  // Counts n more bytes held for this request (a body being inflated, say)
  // against the same budget until this exchange ends; HttpBusy beyond it.
  void reserve(size_t n);
  // Reads up to n body bytes, handing them to `sink` piece by piece as they
  // arrive. Raises HttpBodyTooLarge when n passes `cap`, HttpTimeout on a
  // stalled client; gives the number of bytes read.
  size_t read_body_stream(size_t n, size_t cap, const std::function<void(std::string_view)>& sink);

  // Writes the whole answer: status line, Server, Date, `headers` in their
  // order, a blank line and `body`. Raises when the client has gone.
  void send(int code, const Headers& headers, std::string_view body);
  bool sent() const { return sent_; }

 private:
  friend class HttpServer;
  HttpExchange(int fd, const HttpServerOptions& opts, std::atomic<size_t>& in_flight)
      : fd_(fd), opts_(opts), in_flight_(in_flight) {}
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;
  // Forgets the answered request, keeping what was read past it.
  void next_request();
  void write_all(std::string_view data);
  // Waits for input (or room to write) until the deadline; false on time-out.
  bool wait_io(std::chrono::steady_clock::time_point deadline, bool write = false);
  // The deadline of the next read: `deadline`, or sooner when the request falls below the floor rate.
  std::chrono::steady_clock::time_point due(std::chrono::steady_clock::time_point deadline) const;
  // Appends what the socket has; 0 at end of stream.
  size_t fill(std::chrono::steady_clock::time_point deadline);
  // Reads one line (without its end) into `line`; false at end of stream.
  // Raises HttpTimeout; `too_long` is set when the line passes `limit`.
  bool read_line(std::string& line, size_t limit, std::chrono::steady_clock::time_point deadline, bool& too_long);

  int fd_;
  const HttpServerOptions& opts_;
  std::atomic<size_t>& in_flight_;
  size_t reserved_ = 0;
  std::string buf_;  // read but not yet consumed
  size_t pos_ = 0;
  std::string method_, target_, version_, peer_;
  uint16_t local_port_ = 0;
  Headers headers_;
  bool sent_ = false;
  ssl_st* ssl_ = nullptr;   // the connection's TLS state, when it has one
  size_t body_read_ = 0;    // body bytes read by the handler
  bool reusable_ = false;   // the connection may carry another request
  std::chrono::steady_clock::time_point began_;  // when the request began (floor rate)
  size_t got_ = 0;          // bytes received since then
};

using HttpHandler = std::function<void(HttpExchange&)>;

class HttpServer {
 public:
  // `handlers` maps a method ("GET", "POST") to its handler; other methods get 501.
  // Port 0 asks the system for a free port (see port() after start()).
  HttpServer(std::string bind_address, uint16_t port, std::map<std::string, HttpHandler> handlers,
             HttpServerOptions opts = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens (raising std::system_error before any thread starts),
  // then runs the accept loop in the thread "http".
  void start();
  // Closes the listening socket, cuts open connections and joins every thread.
  void stop();
  // The bound port (the system's choice when 0 was asked for).
  uint16_t port() const { return port_; }
  const HttpServerOptions& options() const { return opts_; }
  const std::string& bind_address() const { return addr_; }

 private:
  enum Stage { HEAD, BUSY, DROPPED };
  struct Conn {
    std::thread thread;
    int fd = -1;  // guarded by conns_mu_; -1 once closed
    std::string peer;  // the client's address
    std::atomic<bool> done{false};
    // HEAD until the request head is in; the accept loop may then drop it.
    std::atomic<int> stage{HEAD};
    // When it began to wait for its head, in steady clock ticks.
    std::atomic<std::chrono::steady_clock::rep> since{std::chrono::steady_clock::now().time_since_epoch().count()};
  };
  void accept_loop();
  // Under conns_mu_: room for one more connection, made by dropping the one
  // waiting longest for its head when needed. False when there is none.
  bool make_room();
  // Answers `code` with the server's error headers straight on a new socket
  // and closes it; over TLS the answer waits for the refusing thread.
  void refuse(int fd, int code, const std::string& msg);
  // The thread that answers refused TLS connections one at a time, briefly.
  void refuse_loop();
  void serve(Conn* c);
  void handle(HttpExchange& ex, Conn* c);
  void close_conn(Conn* c);
  void reap(bool all);

  std::string addr_;
  uint16_t port_;
  std::map<std::string, HttpHandler> handlers_;
  HttpServerOptions opts_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // wakes the accept loop: to stop, or to join a connection that ended
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  std::mutex conns_mu_;
  std::list<std::unique_ptr<Conn>> conns_;
  std::atomic<size_t> in_flight_{0};  // body bytes of the requests being served
  std::thread refuse_thread_;
  std::mutex refuse_mu_;
  std::condition_variable refuse_cv_;
  std::deque<int> refused_;  // TLS connections waiting for their 503
};

}  // namespace zp::net
