// The centre object: switching it on, its sync server and the discovery answerer.
#include <chrono>
#include <system_error>

#include "core/errors.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "net/http_server.h"
#include "net/tls.h"
#include "net/udp.h"
#include "node/node_zip.h"
#include "node/zp_node.h"
#include "platform/machine_id.h"
#include "store/zp_store.h"

namespace zp {

namespace {

constexpr size_t MAX_DECLARED = 50000000;
// A compressed body may not grow beyond this when inflated.
constexpr size_t MAX_INFLATED = 256u << 20;
// /sync/hello and /sync/pair come before any token: their bodies are small.
constexpr size_t MAX_OPEN_BODY = 4096;
// Connections of one computer at once: a till's loop, look-ups and requests
// need a few; a stranger gets no more.
constexpr size_t MAX_PER_ADDRESS = 16;

}  // namespace

Main::Main(DataStore& store_, ApiEntry api_, NodeConfig cfg)
    : store(store_), api(std::move(api_)), cfg_(std::move(cfg)) {
  if (!cfg_.firewall) cfg_.firewall = default_firewall_runner();
  routes["/sync/push"] = [](Main& m, int64_t no, const Rec& d) { return m.push(no, d); };
  routes["/sync/pull"] = [](Main& m, int64_t no, const Rec& d) { return m.pull(no, d); };
  routes["/sync/sale"] = [](Main& m, int64_t, const Rec& d) { return m.sale(d); };
  routes["/sync/product"] = [](Main& m, int64_t, const Rec& d) { return m.product(d); };
  routes["/sync/customer"] = [](Main& m, int64_t, const Rec& d) { return m.customer(d); };
  routes["/sync/quick"] = [](Main& m, int64_t no, const Rec& d) { return m.quick(d, no); };
  routes["/sync/customer_add"] = [](Main& m, int64_t no, const Rec& d) { return m.customer_add(no, d); };
}

Main::~Main() { stop(); }

std::string Main::_machine() const { return cfg_.machine ? cfg_.machine() : platform::machine_id(); }

Rec Main::enable() {
  if (role(store) == NodeRole::vuvov) throw NodeError("Bu kompüter əlavə kassadır — əvvəl mərkəzdən ayırın");
  store.set_meta("node_role", stored(NodeRole::main));
  store.set_meta("node_no", "1");
  install_triggers();
  start();
  _firewall(cfg_.ports, cfg_.firewall);
  return state();
}

bool Main::running() const {
  std::lock_guard lk(start_mu_);
  return httpd_ != nullptr;
}

uint16_t Main::sync_port() const {
  std::lock_guard lk(start_mu_);
  return httpd_ ? httpd_->port() : 0;
}

// The key and certificate are made once and kept in the settings; they never
// leave this computer but as the certificate in the handshake.
void Main::_tls_identity(std::string& cert, std::string& key) {
  store.write([&](Conn& c) {
    cert = store.meta("node_tls_cert", "", &c);
    key = store.meta("node_tls_key", "", &c);
    if (!cert.empty() && !key.empty()) return;
    net::TlsIdentity id = net::make_self_signed("ZelmoPlus " + _machine());
    DataStore::put_meta(c, "node_tls_key", id.key_pem);
    DataStore::put_meta(c, "node_tls_cert", id.cert_pem);
    cert = id.cert_pem;
    key = id.key_pem;
  });
}

std::string Main::_key_pin() {
  std::string cert, key;
  _tls_identity(cert, key);
  return "sha256//" + net::public_key_pin(cert);
}

void Main::start() {
  std::lock_guard lk(start_mu_);
  if (httpd_ || role(store) != NodeRole::main) return;
  net::HttpServerOptions o;
  o.server_version = "ZelmoPlusNode";
  o.protocol = "HTTP/1.1";
  o.max_body = MAX_DECLARED;
  // Bodies being read and inflated, all requests together: one of the
  // largest fits, and those beyond wait for the till's next round.
  o.max_body_in_flight = MAX_DECLARED + MAX_INFLATED;
  o.max_per_address = MAX_PER_ADDRESS;
  o.min_rate = cfg_.min_rate;
  o.rate_grace = cfg_.rate_grace;
  std::string cert, key;
  _tls_identity(cert, key);
  o.tls = std::make_shared<net::TlsServerContext>(net::TlsIdentity{cert, key});
  auto server = std::make_unique<net::HttpServer>(
      cfg_.bind_address, cfg_.ports.sync,
      std::map<std::string, net::HttpHandler>{{"POST", [this](net::HttpExchange& ex) { _handle(ex); }}}, o);
  try {
    server->start();
  } catch (const std::system_error& e) {
    store.log("kassalar", "Şəbəkə portu açılmadı (" + std::to_string(cfg_.ports.sync) + "): " + e.code().message());
    return;
  }
  httpd_ = std::move(server);
  stopping_ = false;
  // Bound before start() returns, so a search right after is answered.
  try {
    auto s = std::make_unique<net::UdpSocket>();
    s->reuse_address();
    s->bind(cfg_.bind_address, cfg_.ports.find);
    udp_ = std::move(s);
  } catch (const std::system_error&) {
    return;  // no answerer: tills can still join by address
  }
  udp_thread_ = std::thread([this] { _udp_loop(); });
}

void Main::stop() {
  std::unique_ptr<net::HttpServer> server;
  {
    std::lock_guard lk(start_mu_);
    server = std::move(httpd_);
    stopping_ = true;
  }
  if (udp_thread_.joinable()) udp_thread_.join();
  udp_.reset();
  if (server) server->stop();
}

Rec Main::_discovery() const {
  return Rec{{"app", "zelmoplus"},
             {"port", cfg_.ports.sync},
             {"shop", store.meta("shop_name", "")},
             {"machine", _machine()},
             {"proto", PROTO}};
}

void Main::_udp_loop() {
  net::UdpSocket* s = udp_.get();
  while (!stopping_) {
    // One bad datagram (or a settings read that fails) must not end the answerer.
    try {
      auto d = s->receive(256, std::chrono::milliseconds(300));
      if (!d || d->data.rfind("ZPFIND?", 0) != 0) continue;
      // An answer is larger than the request: never send one off the local
      // network, where a forged sender would aim it at someone else.
      if (!(cfg_.local_peer ? cfg_.local_peer(d->ip) : net::on_local_subnet(d->ip))) continue;
      try {
        s->send_to("ZPHERE " + to_json(_discovery(), {.ensure_ascii = true}), d->ip, d->port);
      } catch (const std::exception&) {
        // without the answer extra tills cannot find the centre: the log says why
        log_caught("discovery answer");
      }
    } catch (const std::system_error&) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } catch (const std::exception&) {
      log_caught("discovery");
    }
  }
}

// `pair_proof` names the proof of the pairing code this centre checks; a
// centre without it reads only the plain code, and an older till reads no
// member it does not know.
Rec Main::_hello() const {
  return Rec{{"ok", true},         {"app", "zelmoplus"},     {"proto", PROTO},
             {"shop", store.meta("shop_name", "")}, {"machine", _machine()}, {"pair_proof", PAIR_PROOF}};
}

void Main::_send(net::HttpExchange& ex, const Rec& obj, int status) {
  std::string body = to_json(obj);
  net::Headers h = {{"Content-Type", "application/json; charset=utf-8"}};
  if (body.size() > 2048 && ex.header("Accept-Encoding").value_or("").find("gzip") != std::string::npos) {
    body = gzip(body, 5);
    h.emplace_back("Content-Encoding", "gzip");
  }
  h.emplace_back("Content-Length", std::to_string(body.size()));
  ex.send(status, h, body);
}

bool Main::_log_due(const std::string& ip) {
  const double t = cfg_.clocks.steady();
  std::lock_guard lk(log_mu_);
  // Forget what is older than the window, so the map stays as small as the traffic.
  for (auto it = logged_at_.begin(); it != logged_at_.end();)
    it = t - it->second >= 60 ? logged_at_.erase(it) : std::next(it);
  return logged_at_.emplace(ip, t).second;
}

Rec Main::_body(net::HttpExchange& ex, size_t n, size_t cap, size_t inflated_cap) {
  if (n > cap) throw NodeError("Çox böyük sorğu");
  std::string body = n > 0 ? ex.read_body(n) : "{}";
  // What inflates counts against the same budget as the bodies being read.
  if (ex.header("Content-Encoding").value_or("") == "gzip")
    body = gunzip(body, inflated_cap, [&](size_t more) { ex.reserve(more); });
  return parse_json(body.empty() ? std::string("{}") : body);
}

void Main::_handle(net::HttpExchange& ex) {
  const std::string ip = ex.peer();
  bool authed = false;
  try {
    try {
      const std::string cl = ex.header("Content-Length").value_or("");
      int64_t n = 0;
      if (!strip(cl).empty()) {
        auto v = parse_int(cl);
        if (!v) throw ValueError("invalid literal for int() with base 10: " + py_repr(Rec(cl)));
        n = *v;
      }
      if (n > static_cast<int64_t>(MAX_DECLARED)) throw NodeError("Çox böyük sorğu");
      if (n < 0) throw ValueError("negative Content-Length");
      const std::string path = ex.target().substr(0, ex.target().find('?'));
      if (role(store) != NodeRole::main) throw NodeError("Bu kompüter artıq mərkəz deyil");
      // Only hello and pair are read before the till is known, and only small:
      // a stranger's body is never read, let alone inflated or parsed.
      if (path == "/sync/hello" || path == "/sync/pair") {
        const Rec req = _body(ex, static_cast<size_t>(n), MAX_OPEN_BODY, MAX_OPEN_BODY);
        if (path == "/sync/hello") return _send(ex, _hello(), 200);
        return _send(ex, Rec{{"ok", true}, {"data", pair(req, ip)}}, 200);
      }
      const int64_t no = auth(ex.header("X-ZP-Node"));
      authed = true;
      const Rec req = _body(ex, static_cast<size_t>(n), MAX_DECLARED, MAX_INFLATED);
      if (!req.is_object()) throw ValueError(std::string("'") + req.type_name() + "' request has no field 'status'");
      const Rec status = req.value("status", Rec::object());
      seen(no, ip, truthy(status) ? status : Rec::object());
      Rec data;
      if (path == "/sync/ping") {
        data = Rec{{"time", now()}};
      } else if (auto it = routes.find(path); it != routes.end()) {
        data = it->second(*this, no, req);
      } else {
        return _send(ex, Rec{{"ok", false}, {"error", "not found"}}, 404);
      }
      _send(ex, Rec{{"ok", true}, {"data", std::move(data)}}, 200);
    } catch (const NodeError& e) {
      if (std::string(e.what()) == "AUTH") return _send(ex, Rec{{"ok", false}, {"error", "AUTH"}}, 403);
      _send(ex, Rec{{"ok", false}, {"error", e.what()}}, 200);
    } catch (const net::HttpTimeout&) {
      throw;  // a stalled client gets no answer and leaves no log line
    } catch (const net::HttpBusy&) {
      // Other requests' bodies fill the budget: this one waits for the till's next round.
      _send(ex, Rec{{"ok", false}, {"error", "Mərkəz məşğuldur — bir azdan yenidən cəhd edin"}}, 503);
    } catch (const std::exception& e) {
      // Junk from a computer that is no till is logged once a minute at most.
      if (authed || _log_due(ip))
        store.log("kassalar",
                  "Şəbəkə xətası: " + u8_prefix(error_kind(e) + "(" + py_repr(Rec(std::string(e.what()))) + ")", 300));
      _send(ex, Rec{{"ok", false}, {"error", std::string("Mərkəzdə xəta: ") + e.what()}}, 500);
    }
  } catch (const net::HttpTimeout&) {
    throw;
  } catch (const std::exception&) {
    // the error reply itself could not be written: the request ends without one
  }
}

}  // namespace zp
