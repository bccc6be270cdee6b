// A relay stand-in on 127.0.0.1 for the link and host tests: a test root and
// leaf certificates made by the openssl tool, and a TLS server that runs a
// handler per accepted link over the server side of our own channel.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "online/dvssl.h"
#include "remote/dvdesk_host.h"
#include "remote/dvdesk_link.h"
#include "tests/testutil.h"

namespace zp::dvdesk::testing {

// The test root, trusted through the CA bundle, and leaves for "localhost"
// and for "other.test"; made once per test process.
struct TestCerts {
  std::filesystem::path dir;
  std::string pem(const std::string& name) const { return (dir / (name + ".pem")).string(); }
  std::string key(const std::string& name) const { return (dir / (name + ".key")).string(); }

  static const TestCerts& get() {
    static zp::testing::TempDir tmp{"dvcerts"};
    static TestCerts certs = [] {
      TestCerts c{tmp.path()};
      const std::string d = zp::testing::sh_quote(c.dir.string());
      const std::string script =
          "set -e; cd " + d + "; EC='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes';"
          "openssl req -x509 $EC -keyout ca.key -out ca.pem -days 3650 -subj '/CN=Relay Test Root'"
          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null;"
          "for n in localhost other.test; do"
          " openssl req $EC -keyout $n.key -out $n.csr -subj /CN=$n 2>/dev/null;"
          " printf 'subjectAltName=DNS:%s\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' $n > $n.ext;"
          " openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $n.pem -days 365"
          " -extfile $n.ext 2>/dev/null; done; echo done";
      int rc = -1;
      const std::string out = zp::testing::run("bash -c " + zp::testing::sh_quote(script), &rc);
      if (rc != 0 || out.find("done") == std::string::npos) throw std::runtime_error("test certificates not made");
      dvssl::set_ca_bundle(c.dir / "ca.pem");
      signal(SIGPIPE, SIG_IGN);  // a peer that hangs up must fail a test, not end the run
      return c;
    }();
    return certs;
  }
};

// A socket listening on 127.0.0.1 on a port of the system's choosing.
inline int listen_loopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
    throw std::runtime_error("listen failed");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// The server side of an accepted TLS link as our own channel.
inline std::shared_ptr<Chan> server_chan(int fd, SSL_CTX* ctx) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = nullptr;
  if (ctx) {
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ::close(fd);
      return nullptr;
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::make_shared<Chan>(std::make_unique<Link>(fd, ssl));
}

// TLS server contexts over the test leaves.
inline std::shared_ptr<SSL_CTX> server_context(const std::string& leaf) {
  const TestCerts& c = TestCerts::get();
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), c.pem(leaf).c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), c.key(leaf).c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("test leaf not loaded");
  return ctx;
}

// The relay: every accepted link runs `handler` on a thread of its own.
class FakeRelay {
 public:
  using Handler = std::function<void(Chan&)>;
  explicit FakeRelay(Handler handler, const std::string& leaf = "localhost", bool tls = true)
      : handler_(std::move(handler)), ctx_(tls ? server_context(leaf) : nullptr) {
    fd_ = listen_loopback(&port_);
    accept_ = std::thread([this] { _accept_loop(); });
  }
  ~FakeRelay() {
    stopping_ = true;
    accept_.join();
    {
      std::lock_guard g(mu_);
      for (auto& c : chans_) c->close();
    }
    for (auto& t : threads_) t.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // A config that reaches this relay at 127.0.0.1 under the name "localhost".
  RelayConfig config(bool tls = true) const {
    RelayConfig cfg;
    cfg.hosts = {{"127.0.0.1", port_}};
    cfg.server_name = "localhost";
    cfg.use_tls = tls;
    cfg.connect_timeout = std::chrono::milliseconds(3000);
    return cfg;
  }

 private:
  void _accept_loop() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard g(mu_);
      threads_.emplace_back([this, c] {
        auto ch = server_chan(c, ctx_.get());
        if (!ch) return;
        {
          std::lock_guard g2(mu_);
          chans_.push_back(ch);
        }
        try {
          handler_(*ch);
        } catch (...) {
        }
        ch->close();
      });
    }
  }

  Handler handler_;
  std::shared_ptr<SSL_CTX> ctx_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_;
  std::mutex mu_;
  std::list<std::thread> threads_;
  std::vector<std::shared_ptr<Chan>> chans_;
};

// A session that runs until it is stopped; `on_file`, when set, gets one
// file from the operator as the session starts.
struct FakeSession : Session {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  OnFile on_file;
  void run() override {
    if (on_file) on_file("a.txt", "/nowhere/a.txt");
    std::unique_lock lk(mu);
    cv.wait(lk, [this] { return stopped; });
  }
  void stop() override {
    std::lock_guard g(mu);
    stopped = true;
    cv.notify_all();
  }
};

}  // namespace zp::dvdesk::testing
