// Links to the remote-help relay: opening one (TLS on every address, the
// certificate checked against the relay's name) and the framed channel over
// it, which carries JSON lines and then typed messages on one byte stream.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rec.h"
#include "platform/sockets.h"
#include "remote/dvdesk_log.h"

struct ssl_st;

namespace zp::dvdesk {

// A relay link failed: "bağlantı kəsildi", "səhv mesaj", "Server əlçatan
// deyil (...)", or the relay's refusal.
struct ConnectionError : DvError {
  using DvError::DvError;
};

inline constexpr size_t MAX_PAYLOAD = 33554432;
inline constexpr size_t MAX_LINE = 65536;

// Where and how links are opened. The defaults are the build's settings.
struct RelayConfig {
  std::vector<std::pair<std::string, int>> hosts = default_hosts();
  std::string server_name = default_server_name();  // SNI and certificate name for every entry
  bool use_tls = true;                               // false only in tests: plain TCP
  std::chrono::milliseconds connect_timeout{12000};  // TCP connect and TLS handshake, per address

  static std::vector<std::pair<std::string, int>> default_hosts();
  static std::string default_server_name();
};

// One connected relay link, TLS or plain, over a non-blocking socket. One
// thread reads while others write: every TLS call runs under one I/O lock
// that is never held while waiting for the socket.
class Link {
 public:
  Link(platform::SocketHandle s, ssl_st* ssl);  // takes both
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Some bytes; 0 at the end of the stream or once shut down.
  size_t read_some(char* buf, size_t n);
  // All of the bytes, or std::system_error / ConnectionError.
  void write_all(const char* p, size_t n);
  // Wakes a waiting reader or writer; the socket is released by the destructor,
  // so no thread still inside a call waits on a reused descriptor.
  void shutdown() noexcept;

 private:
  // Waits for the socket in short slices so that shutdown is seen on every system.
  void _wait(platform::Ready what);
  platform::SocketHandle sock_;
  ssl_st* ssl_;
  std::mutex io_;
  std::atomic<bool> down_{false};
};

// Opens one relay link: each entry of `cfg.hosts` once, in order. Every
// address failing gives ConnectionError "Server əlçatan deyil (<last error>)".
std::unique_ptr<Link> _connect(const RelayConfig& cfg = {});

struct Message {
  char kind = 0;
  std::string payload;
};

// The framed channel over one link. Reads take no lock and belong to one
// thread; every write (one line, one raw write, one whole message) is made
// under `wlock` so the writes of several threads never interleave.
class Chan {
 public:
  explicit Chan(std::unique_ptr<Link> link);
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  void send_json(const Rec& obj);          // ASCII JSON text and "\n"
  void send_raw(std::string_view bytes);
  std::string read_line();                 // at most MAX_LINE bytes, line end kept
  Rec read_json();
  void send(char kind, std::string_view payload = {});
  Message recv();
  // Shuts the link down; any thread, any number of times, never fails.
  void close() noexcept;
  bool closed() const { return closed_.load(); }

 private:
  bool _fill();  // more bytes into the buffer; false at the end of the stream
  void _read_exact(char* out, size_t n);
  void _write(std::string_view bytes);

  std::unique_ptr<Link> sock_;
  std::string rbuf_;  // read buffer, bytes from rpos_ on not yet taken
  size_t rpos_ = 0;
  std::mutex wlock_;
  std::atomic<bool> closed_{false};
};

// What the viewer tells its user when the relay refuses a "view": the text
// for the relay's error code, or "Alınmadı: " and the code's text form.
std::string view_error_text(const Rec& code);

// JSON text of the relay lines and JSON payloads: ", " and ": ", non-ASCII as \u escapes.
std::string ascii_json(const Rec& v);

}  // namespace zp::dvdesk
