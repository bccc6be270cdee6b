// The loopback peer of fuzz_peer.h over TLS, for clients that pin the key of
// their server: each POST is answered with the next reply given to serve(),
// as the body of a 200 answer; with none left the connection closes unanswered.
#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_server.h"
#include "net/tls.h"

namespace zp::fuzz {

class TlsPeer {
 public:
  TlsPeer() : id_(net::make_self_signed("127.0.0.1")) {
    net::HttpServerOptions o;
    o.tls = std::make_shared<net::TlsServerContext>(id_);
    server_ = std::make_unique<net::HttpServer>(
        "127.0.0.1", 0, std::map<std::string, net::HttpHandler>{{"POST", [this](net::HttpExchange& ex) { _answer(ex); }}},
        o);
    server_->start();
  }
  // Stops the server and joins its threads.
  ~TlsPeer() { server_->stop(); }
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(server_->port()); }
  // "sha256//" and the pin of the server's key.
  std::string pin() const { return "sha256//" + net::public_key_pin(id_.cert_pem); }

  void serve(std::vector<std::string> replies) {
    std::lock_guard lk(mu_);
    replies_.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
  }

 private:
  void _answer(net::HttpExchange& ex) {
    const std::string n = ex.header("Content-Length").value_or("0");
    ex.read_body(static_cast<size_t>(std::stoull(n.empty() ? "0" : n)));
    std::string reply;
    {
      std::lock_guard lk(mu_);
      if (replies_.empty()) return;
      reply = std::move(replies_.front());
      replies_.pop_front();
    }
    ex.send(200, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(reply.size())}}, reply);
  }

  net::TlsIdentity id_;
  std::unique_ptr<net::HttpServer> server_;
  std::mutex mu_;
  std::deque<std::string> replies_;
};

}  // namespace zp::fuzz
