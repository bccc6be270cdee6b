/*
 * Runs a threaded HTTP server, optionally inside TLS. One thread accepts connections and gives
 * each admitted one a thread in serve, which calls handle for one request after another on the
 * same HttpExchange; handle parses the head and then runs the handler registered for the method.
 * Connections that cannot be admitted go to refuse, which answers plain ones at once and queues
 * TLS ones for a second thread. A connection's stage (HEAD, BUSY, DROPPED) settles the race
 * between dropping an idle client and starting its request. start must come before stop, and stop
 * joins the threads before closing the pipe they write to.
 */
#include "core/text.h"
#include "core/pyvalue.h"
#include "net/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <system_error>

namespace zp::net {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno at the moment of the call, so call it before any cleanup that may change errno;
// start builds the error first and closes the socket afterwards for this reason.
std::system_error sys_error(const char* what) { return std::system_error(errno, std::generic_category(), what); }

// Waits until fd can be read (or written) or the deadline passes; false on time-out.
bool wait_fd(int fd, Clock::time_point deadline, bool write) {
  for (;;) {
    // Recomputed on each round, so a signal that interrupts poll does not extend the wait. Less
    // than one whole millisecond left counts as none, and the answer is then false even if fd is
    // ready.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) throw sys_error("poll");
  }
}

// TLS connections run on non-blocking sockets, so that every wait inside a
// handshake or a record ends at its deadline however slowly the bytes come.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Runs one TLS step (`op` gives SSL_accept's or SSL_write's result) until it
// succeeds; false when it fails or the deadline passes first.
template <class Op>
bool tls_step(SSL* ssl, int fd, Clock::time_point deadline, Op op) {
  for (;;) {
    const int rc = op();
    if (rc > 0) return true;
    const int err = SSL_get_error(ssl, rc);
    // Only the two WANT results mean "try again once the socket is ready". A handshake may need to
    // write while reading or the reverse, so the direction of the wait comes from the error and
    // not from the operation.
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
    if (!wait_fd(fd, deadline, err == SSL_ERROR_WANT_WRITE)) return false;
  }
}

// OpenSSL writes without MSG_NOSIGNAL: a client that has gone must give the
// writing thread an error, not end the process.
void block_sigpipe() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The mask belongs to the calling thread alone, so each thread that writes through OpenSSL has
  // to call this before its first TLS step.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// After the answer: half-close, then take in what the client still sends
// (until `until`, and only a little) so that closing does not reset the
// answer away.
template <class Stop>
void drain(int fd, Clock::time_point until, size_t most, Stop stop) {
  ::shutdown(fd, SHUT_WR);
  size_t drained = 0;
  char tmp[16384];
  // The limit is tested between reads, so up to one buffer more than `most` may be taken in. Under
  // TLS these are raw records, thrown away without being decrypted.
  while (drained < most && !stop()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}


std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// Runs of blanks separate words and never produce empty ones: "GET  /a HTTP/1.1" with two spaces
// still gives three words, which is the count handle insists on.
std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

// Python-style quoting of the offending text in error messages.
std::string py_quoted(std::string_view s) { return py_repr(Rec(std::string(s))); }

// A header's value as a whole number of bytes; nothing when it is not one.
std::optional<size_t> length_of(const std::optional<std::string>& v) {
  // A missing header means a body of zero bytes, while a header that is present but empty is not a
  // number.
  if (!v) return 0;
  // Eighteen digits at most keep the sum below 10^18, so it cannot overflow a 64-bit size_t. "120"
  // runs 1, 12, 120; "+5" and "5 " are rejected by the digit test.
  if (v->empty() || v->size() > 18) return std::nullopt;
  size_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

// The whole answer: status line, Server, Date, `headers` in their order, a
// blank line and the body.
std::string answer_text(const HttpServerOptions& o, int code, const Headers& headers, std::string_view body) {
  // Nothing here adds Content-Length or Connection: whoever passes `headers` must include them, as
  // error_headers does. A code without a phrase still leaves its space, as in "HTTP/1.1 418 "
  // before the line end.
  std::string out = o.protocol + " " + std::to_string(code) + " " + std::string(reason_phrase(code)) + "\r\n";
  out += "Server: " + o.server_version;
  if (!o.server_detail.empty()) out += " " + o.server_detail;
  out += "\r\nDate: " + http_date() + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

// Headers of the server's own error answers.
Headers error_headers(const HttpServerOptions& o, const std::string& msg) {
  Headers h = {{"Content-Type", "text/plain; charset=utf-8"},
               {"Connection", "close"},
               {"Content-Length", std::to_string(msg.size())}};
  // The configured extras go after the fixed three and do not replace them, so a name used twice
  // is sent twice.
  h.insert(h.end(), o.error_headers.begin(), o.error_headers.end());
  return h;
}

}  // namespace

// The views point at string literals and stay valid for good. An unlisted code gives an empty
// phrase, which is still a well-formed status line.
std::string_view reason_phrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

std::string http_date() {
  // The names are spelled out here because HTTP dates are in English whatever the process locale
  // is, which strftime would not ensure. The order matches tm_wday (0 is Sunday) and tm_mon (0 is
  // January).
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// ---- HttpExchange

size_t HttpExchange::max_body() const { return opts_.max_body; }

// Names match without regard to ASCII case and the first match wins. The value is returned as a
// copy, so it outlives next_request clearing the list.
std::optional<std::string> HttpExchange::header(std::string_view name) const {
  for (const auto& [k, v] : headers_)
    if (iequals_ascii(k, name)) return v;
  return std::nullopt;
}

bool HttpExchange::wait_io(Clock::time_point deadline, bool write) { return wait_fd(fd_, deadline, write); }

// Turns the minimum transfer rate into a moving deadline: the start of the request, plus the
// grace, plus the time the bytes so far would take at that rate. With min_rate 1000, a grace of 5
// s and 20000 bytes received, the limit is 25 s after began_. The caller's own deadline still
// holds when it is earlier, and a min_rate of 0 turns the check off.
Clock::time_point HttpExchange::due(Clock::time_point deadline) const {
  if (opts_.min_rate == 0) return deadline;
  const auto floor = began_ + opts_.rate_grace +
                     std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(static_cast<double>(got_) / static_cast<double>(opts_.min_rate)));
  return std::min(deadline, floor);
}

void HttpExchange::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n;
    if (ssl_) {
      // SSL_write takes an int length, so a huge body goes out in pieces. Pointer and length stay
      // the same through the retries inside tls_step, as OpenSSL requires when a write has to be
      // repeated.
      const int len = static_cast<int>(std::min<size_t>(data.size(), 1 << 30));
      int w = 0;
      // Each wait for room is bounded like a blocking send's.
      if (!tls_step(ssl_, fd_, Clock::now() + opts_.read_timeout, [&] { return w = SSL_write(ssl_, data.data(), len); }))
        throw std::runtime_error("TLS write failed");
      n = w;
    } else {
      // The socket is blocking here; the send timeout set in accept_loop makes a stalled send
      // fail, and that surfaces as the system_error below.
      n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw sys_error("send");
      }
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// buf_ and pos_ are left alone on purpose: bytes after the finished request may already be the
// start of the next one. The body bytes reserved for the old request go back to the shared
// counter, and reserved_ is zeroed so that the destructor does not return them twice.
void HttpExchange::next_request() {
  method_.clear();
  target_.clear();
  version_.clear();
  headers_.clear();
  sent_ = false;
  body_read_ = 0;
  reusable_ = false;
  in_flight_.fetch_sub(reserved_);
  reserved_ = 0;
}

// Appends one read's worth of bytes to buf_ and returns how many; 0 means the stream has ended.
// Unread data is what lies from pos_ on. Consumed bytes are removed first, which can change pos_,
// so callers must not keep offsets or views into buf_ across this call.
size_t HttpExchange::fill(Clock::time_point deadline) {
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > (64u << 10)) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  char tmp[16384];
  if (ssl_) {
    for (;;) {
      // Reading comes before waiting because OpenSSL may already hold decrypted bytes, and poll on
      // the socket would not report those.
      int n = SSL_read(ssl_, tmp, sizeof tmp);
      if (n > 0) {
        buf_.append(tmp, static_cast<size_t>(n));
        got_ += static_cast<size_t>(n);
        return static_cast<size_t>(n);
      }
      int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (!wait_io(due(deadline), err == SSL_ERROR_WANT_WRITE)) throw HttpTimeout();
        continue;
      }
      return 0;  // closed, reset or broken: the end of the stream
    }
  }
  if (!wait_io(due(deadline))) throw HttpTimeout();
  for (;;) {
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) return 0;
      throw sys_error("recv");
    }
    buf_.append(tmp, static_cast<size_t>(n));
    got_ += static_cast<size_t>(n);
    return static_cast<size_t>(n);
  }
}

// Takes one line out of buf_ without its line end, reading more as needed. False means the stream
// ended with nothing unread; an unterminated last piece is still returned as a line. When too_long
// is set, the result is true but `line` is unchanged and nothing is consumed, so test the flag
// before using the line.
bool HttpExchange::read_line(std::string& line, size_t limit, Clock::time_point deadline, bool& too_long) {
  too_long = false;
  size_t scanned = pos_;
  for (;;) {
    size_t nl = buf_.find('\n', scanned);
    if (nl != std::string::npos) {
      if (nl - pos_ > limit) {
        too_long = true;
        return true;
      }
      line.assign(buf_, pos_, nl - pos_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos_ = nl + 1;
      return true;
    }
    if (buf_.size() - pos_ > limit) {
      too_long = true;
      return true;
    }
    // The next search starts where this one ended, so a line arriving in many pieces is not
    // scanned from its beginning each time.
    scanned = buf_.size();
    size_t before = pos_;  // fill() may move the unread part to the front
    if (fill(deadline) == 0) {
      if (buf_.size() == pos_) return false;
      line.assign(buf_, pos_, std::string::npos);
      pos_ = buf_.size();
      return true;
    }
    // Shifts the search position by as much as fill moved the data. With pos_ 70000 and 70010
    // bytes buffered, fill drops 70000 bytes, pos_ becomes 0 and scanned goes from 70010 to 10.
    scanned -= (before - pos_);
  }
}

// Gives back what the last request still holds, including when an exception ended it.
HttpExchange::~HttpExchange() { in_flight_.fetch_sub(reserved_); }

// Claims n bytes of the body budget that the connections share, or throws HttpBusy. The first test
// keeps the subtraction from wrapping, and comparing against max - n avoids overflowing cur + n:
// with a budget of 100 and n of 30, a current 80 is over 70 and is refused. A failed exchange
// reloads cur, so the limit is tested again.
void HttpExchange::reserve(size_t n) {
  size_t cur = in_flight_.load();
  do {
    if (n > opts_.max_body_in_flight || cur > opts_.max_body_in_flight - n) throw HttpBusy();
  } while (!in_flight_.compare_exchange_weak(cur, cur + n));
  reserved_ += n;
}

std::string HttpExchange::read_body(size_t n) {
  if (n > opts_.max_body) throw HttpBodyTooLarge("request body of " + std::to_string(n) + " bytes is too large");
  // Claimed before the memory is allocated and kept until the request is over, since the handler
  // goes on holding the returned string.
  reserve(n);
  std::string out;
  out.reserve(n);
  // Part of the body has often arrived together with the head, so the buffer is emptied before the
  // socket is asked.
  size_t have = std::min(n, buf_.size() - pos_);
  out.assign(buf_, pos_, have);
  pos_ += have;
  while (out.size() < n) {
    if (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
    }
    // The read timeout starts afresh for each piece. If the client closes early the result is
    // shorter than n, so callers that need the whole body must check its size.
    if (fill(Clock::now() + opts_.read_timeout) == 0) break;
    size_t take = std::min(n - out.size(), buf_.size() - pos_);
    out.append(buf_, pos_, take);
    pos_ += take;
  }
  body_read_ += out.size();
  return out;
}

// Hands the body on piece by piece and so reserves nothing from the shared budget; the caller's
// cap applies here instead of opts_.max_body. The result is below n when the stream ends early.
size_t HttpExchange::read_body_stream(size_t n, size_t cap, const std::function<void(std::string_view)>& sink) {
  if (n > cap) throw HttpBodyTooLarge("request body of " + std::to_string(n) + " bytes is too large");
  size_t got = 0;
  while (got < n) {
    if (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
      if (fill(Clock::now() + opts_.read_timeout) == 0) break;
    }
    const size_t take = std::min(n - got, buf_.size() - pos_);
    const std::string_view piece(buf_.data() + pos_, take);
    pos_ += take;
    got += take;
    // The piece points into buf_, so the sink must use or copy it before returning; the next fill
    // overwrites or moves that memory.
    sink(piece);
  }
  body_read_ += got;
  return got;
}

void HttpExchange::send(int code, const Headers& headers, std::string_view body) {
  // Set before writing, so an answer that breaks off halfway still counts as begun.
  sent_ = true;
  write_all(answer_text(opts_, code, headers, body));
}

// ---- HttpServer

HttpServer::HttpServer(std::string bind_address, uint16_t port, std::map<std::string, HttpHandler> handlers,
                       HttpServerOptions opts)
    : addr_(std::move(bind_address)), port_(port), handlers_(std::move(handlers)), opts_(std::move(opts)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  if (listen_fd_ >= 0) return;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port_);
  if (::inet_pton(AF_INET, addr_.c_str(), &sa.sin_addr) != 1)
    throw std::system_error(EINVAL, std::generic_category(), "bad bind address " + addr_);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw sys_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || ::listen(fd, 128) < 0) {
    auto e = sys_error(("bind " + addr_ + ":" + std::to_string(port_)).c_str());
    ::close(fd);
    throw e;
  }
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  // With port 0 the system chooses a free port; this stores the real one.
  port_ = ntohs(sa.sin_port);
  // Non-blocking at both ends: accept_loop reads until the pipe is empty, and a writer must not
  // hang when it is full.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) < 0) {
    auto e = sys_error("pipe");
    ::close(fd);
    throw e;
  }
  listen_fd_ = fd;
  stopping_ = false;
  accept_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "http");
    accept_loop();
  });
  if (opts_.tls) refuse_thread_ = std::thread([this] { refuse_loop(); });
}

// Calling it again, or without start, does nothing. It must not run on a handler's thread, because
// it joins the connection threads and a thread cannot join itself.
void HttpServer::stop() {
  if (listen_fd_ < 0) return;
  stopping_ = true;
  if (wake_[1] >= 0) {
    char x = 'x';
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &x, 1);
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    // Taking and releasing the lock ensures that the refusing thread is either already waiting or
    // will see stopping_ when it tests its condition. Without it the notification could fall
    // between that test and the wait and be lost.
    std::lock_guard lk(refuse_mu_);
  }
  refuse_cv_.notify_all();
  if (refuse_thread_.joinable()) refuse_thread_.join();
  // No lock is needed now, as both threads that touch this queue have ended.
  for (int fd : refused_) ::close(fd);
  refused_.clear();
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::list<std::unique_ptr<Conn>> all;
  {
    std::lock_guard lk(conns_mu_);
    // shutdown wakes threads blocked on their sockets. It happens under the lock because
    // close_conn closes and clears fd under the same lock, so a descriptor number already reused
    // elsewhere is not hit.
    for (auto& c : conns_)
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    all.splice(all.end(), conns_);
  }
  // Joined without the lock, since each of these threads takes conns_mu_ in close_conn before it
  // ends.
  for (auto& c : all)
    if (c->thread.joinable()) c->thread.join();
  // Last: a connection's end writes to it.
  for (int& w : wake_) {
    if (w >= 0) ::close(w);
    w = -1;
  }
}

// Moves finished connections to a local list under the lock and joins them outside it. The Conn
// has to outlive its thread, which uses a plain pointer to it, so it is destroyed only after the
// join.
void HttpServer::reap(bool all) {
  std::list<std::unique_ptr<Conn>> finished;
  {
    std::lock_guard lk(conns_mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (all || (*it)->done) {
        auto nx = std::next(it);
        finished.splice(finished.end(), conns_, it);
        it = nx;
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished)
    if (c->thread.joinable()) c->thread.join();
}

void HttpServer::accept_loop() {
  while (!stopping_) {
    // The pipe wakes this loop for two reasons: stop has been called, or a connection has ended
    // and can be joined.
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(p, 2, 1000);
    if (r < 0 && errno != EINTR) break;
    if (p[1].revents & POLLIN) {
      char b[64];
      while (::read(wake_[0], b, sizeof b) > 0) {
      }
    }
    if (stopping_) break;
    if (r <= 0 || !(p[0].revents & POLLIN)) {
      reap(false);
      continue;
    }
    sockaddr_in sa{};
    socklen_t sa_len = sizeof sa;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &sa_len, SOCK_CLOEXEC);
    if (fd < 0) {
      // With no descriptors left the pending connection stays in the queue and poll returns at
      // once, so the pause keeps this loop from spinning.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    char peer[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, peer, sizeof peer);
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    tv.tv_sec = static_cast<time_t>(opts_.read_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((opts_.read_timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Comes before the lock below because reap takes conns_mu_ itself.
    reap(false);
    std::lock_guard lk(conns_mu_);
    if (opts_.max_per_address > 0) {
      size_t same = 0;
      for (auto& c : conns_)
        if (!c->done && c->stage != DROPPED && c->peer == peer) ++same;
      if (same >= opts_.max_per_address) {
        refuse(fd, 503, "busy");
        continue;
      }
    }
    if (!make_room()) {
      refuse(fd, 503, "busy");
      continue;
    }
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->peer = peer;
    Conn* raw = c.get();
    // Listed before its thread starts, so the list owns the Conn that the thread points to. The
    // lock is held throughout, which is why pop_back on failure removes exactly this entry.
    conns_.push_back(std::move(c));
    try {
      raw->thread = std::thread([this, raw] { serve(raw); });
    } catch (const std::system_error&) {
      // No thread to be had (memory or the system's limit): refuse this one and go on.
      conns_.pop_back();
      refuse(fd, 503, "busy");
    }
  }
}

// Call with conns_mu_ held. Connections already dropped are not counted, so for a moment more
// threads may exist than max_connections. Only a client still in HEAD can be given up, and the one
// waiting longest goes first.
bool HttpServer::make_room() {
  size_t live = 0;
  Conn* oldest = nullptr;
  for (auto& c : conns_) {
    if (c->done || c->stage == DROPPED) continue;
    ++live;
    if (c->stage == HEAD && (!oldest || c->since.load() < oldest->since.load())) oldest = c.get();
  }
  if (live < opts_.max_connections) return true;
  int expect = HEAD;
  // handle makes its own exchange from HEAD to BUSY, and only one of the two can succeed. If the
  // request got in first, nothing is dropped and the newcomer is refused.
  if (!oldest || !oldest->stage.compare_exchange_strong(expect, DROPPED)) return false;
  if (oldest->fd >= 0) ::shutdown(oldest->fd, SHUT_RDWR);
  return true;
}

// Takes over fd: it is closed here or by the refusing thread. accept_loop calls this holding
// conns_mu_, so code holding refuse_mu_ must not go on to take conns_mu_.
void HttpServer::refuse(int fd, int code, const std::string& msg) {
  if (opts_.tls) {
    // Plain text on a TLS port would read as a broken handshake: the
    // refusing thread answers inside TLS, and when it has too many waiting
    // the connection is only closed.
    {
      std::lock_guard lk(refuse_mu_);
      if (refused_.size() < 16) {
        refused_.push_back(fd);
        // Marks the descriptor as handed over, so the code below notifies the other thread instead
        // of closing it.
        fd = -1;
      }
    }
    if (fd < 0) refuse_cv_.notify_one();
    else ::close(fd);
    return;
  }
  const std::string text = answer_text(opts_, code, error_headers(opts_, msg), msg);
  // Must not block, because the accepting thread runs this with the connection list locked.
  [[maybe_unused]] ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

void HttpServer::refuse_loop() {
  pthread_setname_np(pthread_self(), "http-busy");
  block_sigpipe();
  const std::string text = answer_text(opts_, 503, error_headers(opts_, "busy"), "busy");
  for (;;) {
    int fd = -1;
    {
      std::unique_lock lk(refuse_mu_);
      refuse_cv_.wait(lk, [this] { return stopping_ || !refused_.empty(); });
      if (stopping_) return;
      fd = refused_.front();
      refused_.pop_front();
    }
    // Each refusal is brief, so that slow clients cannot keep the others waiting.
    const auto until = Clock::now() + std::min<Clock::duration>(opts_.head_timeout, std::chrono::seconds(1));
    set_nonblocking(fd);
    if (SSL* ssl = SSL_new(opts_.tls->get())) {
      SSL_set_fd(ssl, fd);
      if (tls_step(ssl, fd, until, [&] { return SSL_accept(ssl); }) &&
          tls_step(ssl, fd, until, [&] { return SSL_write(ssl, text.data(), static_cast<int>(text.size())); }))
        SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    drain(fd, std::min(until, Clock::now() + std::chrono::milliseconds(200)), 64u << 10, [this] { return stopping_.load(); });
    ::close(fd);
  }
}

// Closing and clearing fd under the lock keeps stop and make_room from shutting down a descriptor
// that has been closed.
void HttpServer::close_conn(Conn* c) {
  std::lock_guard lk(conns_mu_);
  if (c->fd >= 0) ::close(c->fd);
  c->fd = -1;
}

void HttpServer::serve(Conn* c) {
  HttpExchange ex(c->fd, opts_, in_flight_);
  ex.peer_ = c->peer;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(c->fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) ex.local_port_ = ntohs(sa.sin_port);
  SSL* ssl = nullptr;
  try {
    if (opts_.tls) {
      block_sigpipe();
      set_nonblocking(c->fd);
      ssl = SSL_new(opts_.tls->get());
      if (!ssl) throw std::runtime_error("TLS: no session");
      SSL_set_fd(ssl, c->fd);
      // Not a TLS client, gone, or too slow to finish the handshake in time.
      if (!tls_step(ssl, c->fd, Clock::now() + opts_.head_timeout, [&] { return SSL_accept(ssl); }))
        throw HttpTimeout();
      // Set only after the handshake succeeded. From here the exchange reads and writes through
      // TLS, and the cleanup below knows that SSL_shutdown is allowed.
      ex.ssl_ = ssl;
    }
    for (;;) {
      handle(ex, c);
      if (!ex.reusable_ || stopping_) break;
      ex.next_request();
      // Waiting for the next head again: the connection may be dropped to make room.
      c->since = Clock::now().time_since_epoch().count();
      // Stored after `since`, so make_room never judges the connection by its previous waiting
      // time. The stage is BUSY until here, and only HEAD can turn into DROPPED, so this store
      // cannot undo a drop.
      c->stage = HEAD;
    }
  } catch (const HttpTimeout&) {
    // a stalled client: drop it
  } catch (const std::exception& e) {
    std::cerr << "http: " << ex.method_ << " " << ex.target_ << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "http: " << ex.method_ << " " << ex.target_ << ": unknown failure" << std::endl;
  }
  if (ssl) {
    if (ex.ssl_) SSL_shutdown(ssl);
    // Leaves the socket open, as SSL_set_fd does not pass ownership of it; drain and close_conn
    // still need it.
    SSL_free(ssl);
  }
  drain(c->fd, Clock::now() + std::chrono::milliseconds(500), 256u << 10,
        [&] { return stopping_ || c->stage == DROPPED; });
  close_conn(c);
  c->done = true;
  // Joined at once, not at the next second's look: the process may end
  // right after its last answer (a signal's end), with no thread left unjoined.
  char x = 'r';
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &x, 1);
}

void HttpServer::handle(HttpExchange& ex, Conn* c) {
  ex.began_ = Clock::now();
  // Bytes of this request that came in with the previous one count towards its transfer rate.
  ex.got_ = ex.buf_.size() - ex.pos_;
  // One deadline covers the request line and all header lines together, so sending them slowly one
  // by one gains no time.
  auto deadline = ex.began_ + opts_.head_timeout;
  // Every path through this leaves reusable_ false, so serve closes the connection after the
  // answer, in line with its "Connection: close".
  auto error = [&](int code, const std::string& msg) { ex.send(code, error_headers(opts_, msg), msg); };
  std::string line;
  bool too_long = false;
  if (!ex.read_line(line, opts_.max_line, deadline, too_long)) return;
  if (too_long) return error(414, "Request line too long");
  if (line.empty()) return;
  auto words = words_of(line);
  if (words.size() != 3) return error(400, "Bad request syntax (" + py_quoted(line) + ")");
  ex.method_ = words[0];
  ex.target_ = words[1];
  ex.version_ = words[2];
  {
    const std::string& v = ex.version_;
    size_t dot = v.find('.');
    // Requires at least one character on each side of the dot: for "HTTP/1.1" the dot is at 6,
    // while "HTTP/.1" has it at 5 and fails.
    bool ok = v.rfind("HTTP/", 0) == 0 && dot != std::string::npos && dot > 5 && dot + 1 < v.size();
    int major = 0;
    for (size_t i = 5; ok && i < v.size(); ++i) {
      if (i == dot) continue;
      // Allows nine digits at most on either side of the dot, so `major` stays within an int.
      if (!std::isdigit(static_cast<unsigned char>(v[i])) || (i < dot && i - 5 > 8) || (i > dot && i - dot > 9))
        ok = false;
      else if (i < dot)
        major = major * 10 + (v[i] - '0');
    }
    if (!ok) return error(400, "Bad request version (" + py_quoted(v) + ")");
    if (major >= 2) return error(505, "Invalid HTTP version (" + v.substr(5) + ")");
  }
  size_t total = 0;
  for (;;) {
    if (!ex.read_line(line, opts_.max_line, deadline, too_long)) break;
    if (too_long) return error(431, "Line too long");
    if (line.empty()) break;
    // The 2 stands for the line end that read_line removed.
    total += line.size() + 2;
    if (total > opts_.max_header_bytes) return error(431, "Header fields too large");
    // A line starting with a blank continues the previous header's value, joined to it by a single
    // space.
    if ((line[0] == ' ' || line[0] == '\t') && !ex.headers_.empty()) {
      ex.headers_.back().second += " " + trim(line);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    if (ex.headers_.size() >= opts_.max_headers) return error(431, "Too many headers");
    ex.headers_.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
  }
  // The head is in: from here on the connection is not dropped to make room.
  int expect = HEAD;
  // Losing this exchange means make_room has already dropped the connection, so the handler must
  // not run.
  if (stopping_ || !c->stage.compare_exchange_strong(expect, BUSY)) return;
  // Bodies are read by byte count only, so a transfer coding such as chunked cannot be taken.
  if (ex.header("Transfer-Encoding")) return error(411, "Length required");
  std::optional<std::string> length;
  for (const auto& [k, v] : ex.headers_) {
    if (!iequals_ascii(k, "Content-Length")) continue;
    // Repeats are accepted only when their text is identical; "5" and "05" conflict.
    if (length && *length != v) return error(400, "Conflicting Content-Length");
    length = v;
  }
  auto it = handlers_.find(ex.method_);
  if (it == handlers_.end()) return error(501, "Unsupported method (" + py_quoted(ex.method_) + ")");
  // Runs on the connection's thread. An exception that leaves the handler ends the connection in
  // serve.
  it->second(ex);
  if (opts_.protocol == "HTTP/1.1" && ex.sent_) {
    auto declared = length_of(ex.header("Content-Length"));
    std::string conn = lower_ascii(ex.header("Connection").value_or(""));
    bool wants = ex.version_ == "HTTP/1.0" ? conn == "keep-alive" : conn != "close";
    // The next head must start exactly where this body ended. If 10 bytes were declared and the
    // handler read 4, the other 6 would be taken for a request line, so the connection is closed
    // instead.
    ex.reusable_ = wants && declared && *declared == ex.body_read_ && !ex.header("Transfer-Encoding");
  }
}

}  // namespace zp::net
