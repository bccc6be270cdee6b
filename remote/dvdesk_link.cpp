#include "remote/dvdesk_link.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <system_error>

#include "core/pyvalue.h"
#include "core/text.h"
#include "online/dvssl.h"
#include "remote/relay_config.h"

namespace zp::dvdesk {

namespace {

using platform::Ready;
using platform::SocketHandle;
using namespace std::chrono_literals;

// The system error behind the last failed BIO call of this thread.
thread_local std::error_code _bio_err;

// A BIO over the platform socket, so that TLS works on the same handle type
// everywhere and a write to a dead peer raises no signal.
int _bio_write(BIO* b, const char* data, size_t n, size_t* written) {
  BIO_clear_retry_flags(b);
  try {
    long r = platform::sock_send(reinterpret_cast<SocketHandle>(BIO_get_data(b)), data, n);
    if (r < 0) {
      BIO_set_retry_write(b);
      return 0;
    }
    *written = static_cast<size_t>(r);
    return 1;
  } catch (const std::system_error& e) {
    _bio_err = e.code();
    return 0;
  }
}

int _bio_read(BIO* b, char* data, size_t n, size_t* got) {
  BIO_clear_retry_flags(b);
  try {
    long r = platform::sock_recv(reinterpret_cast<SocketHandle>(BIO_get_data(b)), data, n);
    if (r < 0) {
      BIO_set_retry_read(b);
      return 0;
    }
    *got = static_cast<size_t>(r);
    return r > 0 ? 1 : 0;
  } catch (const std::system_error& e) {
    _bio_err = e.code();
    return 0;
  }
}

long _bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int _bio_create(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO* _socket_bio(SocketHandle s) {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "relay socket");
    BIO_meth_set_write_ex(m, _bio_write);
    BIO_meth_set_read_ex(m, _bio_read);
    BIO_meth_set_ctrl(m, _bio_ctrl);
    BIO_meth_set_create(m, _bio_create);
    return m;
  }();
  BIO* b = BIO_new(method);
  if (b) BIO_set_data(b, reinterpret_cast<void*>(s));
  return b;
}

// A TLS failure of an attempt: the handshake or the certificate.
struct TlsFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string _ssl_text(SSL* ssl) {
  const unsigned long err = ERR_peek_last_error();
  const char* reason = err ? ERR_reason_error_string(err) : nullptr;
  std::string text = reason ? reason : "TLS error";
  if (ssl) {
    const long v = SSL_get_verify_result(ssl);
    if (v != X509_V_OK) text += std::string(": ") + X509_verify_cert_error_string(v);
  }
  return text;
}

bool _unexpected_eof() {
  const unsigned long err = ERR_peek_last_error();
  return ERR_GET_LIB(err) == ERR_LIB_SSL && ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

dvssl::SslCtx _client_context() {
  try {
    return dvssl::context();
  } catch (...) {
    log("TLS:", _err_text());
  }
  // The standard client context: the system's roots, certificate required.
  dvssl::SslCtx ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) throw TlsFailure(_ssl_text(nullptr));
  SSL_CTX_set_default_verify_paths(ctx.get());
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  return ctx;
}

// The TLS client side over a connected socket, within `deadline`.
SSL* _handshake(SocketHandle s, const std::string& name, std::chrono::steady_clock::time_point deadline) {
  dvssl::SslCtx ctx = _client_context();
  SSL* ssl = SSL_new(ctx.get());
  BIO* bio = ssl ? _socket_bio(s) : nullptr;
  if (!bio) {
    SSL_free(ssl);
    throw TlsFailure(_ssl_text(nullptr));
  }
  SSL_set_bio(ssl, bio, bio);
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!dvssl::set_host(ssl, name)) {
    SSL_free(ssl);
    throw TlsFailure("TLS server name not accepted: " + name);
  }
  SSL_set_connect_state(ssl);
  for (;;) {
    ERR_clear_error();
    _bio_err = {};
    const int rc = SSL_do_handshake(ssl);
    if (rc == 1) return ssl;
    const int e = SSL_get_error(ssl, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() > 0 &&
          platform::sock_wait(s, e == SSL_ERROR_WANT_READ ? Ready::read : Ready::write, left))
        continue;
      SSL_free(ssl);
      throw std::system_error(std::make_error_code(std::errc::timed_out));
    }
    const std::error_code sys = _bio_err;
    std::string text = e == SSL_ERROR_SYSCALL && !ERR_peek_last_error()
                           ? (sys ? sys.message() : std::string("EOF occurred in violation of protocol"))
                           : _ssl_text(ssl);
    SSL_free(ssl);
    throw TlsFailure(text);
  }
}

}  // namespace

std::vector<std::pair<std::string, int>> RelayConfig::default_hosts() {
  std::vector<std::pair<std::string, int>> out;
  for (const std::string& entry : split(ZP_RELAY_HOSTS, ',')) {
    const std::string e = strip(entry);
    const size_t colon = e.rfind(':');
    if (e.empty() || colon == std::string::npos) continue;
    out.emplace_back(e.substr(0, colon), std::stoi(e.substr(colon + 1)));
  }
  return out;
}

std::string RelayConfig::default_server_name() { return ZP_RELAY_TLS_NAME; }

std::string view_error_text(const Rec& code) {
  static const std::pair<const char*, const char*> texts[] = {
      {"offline", "Bu ID hazırda onlayn deyil (proqram bağlıdır və ya ID səhvdir)."},
      {"denied", "Qarşı tərəf qoşulmanı rədd etdi."},
      {"timeout", "Qarşı tərəf 1 dəqiqə ərzində cavab vermədi."},
      {"busy", "Bu ID-yə çox sorğu göndərilib — 1 dəqiqə sonra yenidən yoxlayın."},
      {"limit", "Qısa vaxtda çox cəhd edildi — bir az gözləyib yenidən yoxlayın."},
  };
  if (code.is_string())
    for (const auto& [c, text] : texts)
      if (code == c) return text;
  return "Alınmadı: " + py_str(code);
}

std::string ascii_json(const Rec& v) { return to_json(v, JsonStyle{.ensure_ascii = true}); }

// Link.

Link::Link(SocketHandle s, ssl_st* ssl) : sock_(s), ssl_(ssl) {}

Link::~Link() {
  SSL_free(ssl_);
  platform::sock_close(sock_);
}

void Link::shutdown() noexcept {
  down_ = true;
  platform::sock_shutdown(sock_);
}

void Link::_wait(Ready what) {
  while (!down_ && !platform::sock_wait(sock_, what, 200ms)) {
  }
}

size_t Link::read_some(char* buf, size_t n) {
  for (;;) {
    if (down_) return 0;
    Ready want = Ready::read;
    if (!ssl_) {
      long r = platform::sock_recv(sock_, buf, n);
      if (r >= 0) return static_cast<size_t>(r);
    } else {
      std::lock_guard io(io_);
      ERR_clear_error();
      _bio_err = {};
      size_t got = 0;
      const int rc = SSL_read_ex(ssl_, buf, n, &got);
      if (rc == 1) return got;
      const int e = SSL_get_error(ssl_, rc);
      if (e == SSL_ERROR_WANT_WRITE) want = Ready::write;
      else if (e == SSL_ERROR_ZERO_RETURN) return 0;
      else if (e == SSL_ERROR_SYSCALL) {
        if (_bio_err) throw std::system_error(_bio_err);
        return 0;
      } else if (e != SSL_ERROR_WANT_READ) {
        if (_unexpected_eof()) return 0;
        throw ConnectionError(_ssl_text(nullptr));
      }
    }
    _wait(want);
  }
}

void Link::write_all(const char* p, size_t n) {
  while (n > 0) {
    if (down_) throw std::system_error(std::make_error_code(std::errc::broken_pipe));
    Ready want = Ready::write;
    if (!ssl_) {
      long r = platform::sock_send(sock_, p, n);
      if (r >= 0) {
        p += r;
        n -= static_cast<size_t>(r);
        continue;
      }
    } else {
      std::lock_guard io(io_);
      ERR_clear_error();
      _bio_err = {};
      size_t done = 0;
      const int rc = SSL_write_ex(ssl_, p, n, &done);
      if (rc == 1) {
        p += done;
        n -= done;
        continue;
      }
      const int e = SSL_get_error(ssl_, rc);
      if (e == SSL_ERROR_WANT_READ) want = Ready::read;
      else if (e == SSL_ERROR_SYSCALL)
        throw std::system_error(_bio_err ? _bio_err : std::make_error_code(std::errc::broken_pipe));
      else if (e != SSL_ERROR_WANT_WRITE)
        throw ConnectionError(_ssl_text(nullptr));
    }
    _wait(want);
  }
}

std::unique_ptr<Link> _connect(const RelayConfig& cfg) {
  std::string last = "no relay address";
  for (const auto& [host, port] : cfg.hosts) {
    SocketHandle s = platform::NO_SOCKET;
    try {
      const auto deadline = std::chrono::steady_clock::now() + cfg.connect_timeout;
      s = platform::tcp_connect(host, port, cfg.connect_timeout);
      SSL* ssl = cfg.use_tls ? _handshake(s, cfg.server_name, deadline) : nullptr;
      return std::make_unique<Link>(s, ssl);
    } catch (const std::system_error& e) {
      last = e.code().message();
    } catch (const platform::ResolveError& e) {
      last = e.what();
    } catch (const TlsFailure& e) {
      last = e.what();
    }
    platform::sock_close(s);
  }
  throw ConnectionError("Server əlçatan deyil (" + last + ")");
}

// Chan.

Chan::Chan(std::unique_ptr<Link> link) : sock_(std::move(link)) {}

void Chan::_write(std::string_view bytes) {
  std::lock_guard g(wlock_);
  sock_->write_all(bytes.data(), bytes.size());
}

void Chan::send_json(const Rec& obj) { _write(ascii_json(obj) + "\n"); }

void Chan::send_raw(std::string_view bytes) { _write(bytes); }

void Chan::send(char kind, std::string_view payload) {
  std::string buf;
  buf.reserve(5 + payload.size());
  const uint32_t n = static_cast<uint32_t>(payload.size());
  buf += kind;
  buf += static_cast<char>(n >> 24);
  buf += static_cast<char>(n >> 16);
  buf += static_cast<char>(n >> 8);
  buf += static_cast<char>(n);
  buf += payload;
  _write(buf);
}

bool Chan::_fill() {
  if (closed_) return false;
  if (rpos_) {
    rbuf_.erase(0, rpos_);
    rpos_ = 0;
  }
  char chunk[65536];
  const size_t got = sock_->read_some(chunk, sizeof chunk);
  if (got == 0) return false;
  rbuf_.append(chunk, got);
  return true;
}

void Chan::_read_exact(char* out, size_t n) {
  if (closed_) throw ConnectionError("bağlantı kəsildi");
  const size_t have = std::min(n, rbuf_.size() - rpos_);
  std::copy_n(rbuf_.data() + rpos_, have, out);
  rpos_ += have;
  // The rest of a large payload goes straight into place.
  for (size_t done = have; done < n;) {
    const size_t got = closed_ ? 0 : sock_->read_some(out + done, n - done);
    if (got == 0) throw ConnectionError("bağlantı kəsildi");
    done += got;
  }
}

std::string Chan::read_line() {
  if (closed_) throw ConnectionError("bağlantı kəsildi");
  size_t scanned = 0;
  for (;;) {
    const std::string_view avail(rbuf_.data() + rpos_, rbuf_.size() - rpos_);
    const std::string_view window = avail.substr(0, MAX_LINE);
    size_t end = window.find('\n', scanned);
    if (end != std::string_view::npos || window.size() == MAX_LINE) {
      const size_t take = end != std::string_view::npos ? end + 1 : MAX_LINE;
      std::string line(avail.substr(0, take));
      rpos_ += take;
      return line;
    }
    scanned = window.size();
    if (!_fill()) {
      if (avail.empty()) throw ConnectionError("bağlantı kəsildi");
      std::string line(avail);
      rpos_ = rbuf_.size();
      return line;
    }
  }
}

Rec Chan::read_json() { return parse_json(read_line()); }

Message Chan::recv() {
  unsigned char head[5];
  _read_exact(reinterpret_cast<char*>(head), 5);
  const size_t n = (size_t{head[1]} << 24) | (size_t{head[2]} << 16) | (size_t{head[3]} << 8) | head[4];
  if (n > MAX_PAYLOAD) throw ConnectionError("səhv mesaj");
  Message m{static_cast<char>(head[0]), std::string(n, '\0')};
  if (n) _read_exact(m.payload.data(), n);
  return m;
}

void Chan::close() noexcept {
  closed_ = true;
  sock_->shutdown();
}

}  // namespace zp::dvdesk
