// The HTTP request reader with the centre's handlers: the centre's sync
// handler behind a plain loopback server with the centre's body limits (the
// program speaks TLS around the same reader), over a real database with one
// paired till. In the input "$P" stands for the server's port and "$N" for
// the till's "X-ZP-Node" value.
#include <cstdlib>
#include <memory>
#include <string>

#include "net/http_server.h"
#include "node/zp_node.h"
#include "store/sqlite.h"
#include "store/zp_store.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_net.h"
#include "tests/node/main_probe.h"

namespace {

zp::NodeConfig config() {
  zp::NodeConfig cfg;
  cfg.ports = {0, 0};
  cfg.bind_address = "127.0.0.1";
  cfg.machine = [] { return std::string("CENTRE-1"); };
  cfg.firewall = [](const std::vector<std::string>&) {};
  return cfg;
}

struct Centre {
  std::filesystem::path dir = zp::fuzz::work_dir();
  zp::DataStore store{(dir / "zelmoplus.db").string()};
  zp::Main main{store, [](const std::string&, const zp::Rec&, const zp::Rec&) { return zp::Rec::object(); },
                config()};
  std::unique_ptr<zp::net::HttpServer> http;
  std::string port, node = "1:fuzz-till-token";

  Centre() {
    main.enable();
    main.stop();
    main.store.db().execute("INSERT INTO nodes (no, name, machine, token, active) VALUES (1, 'Kassa 1', 'TILL-1', ?, 1)",
                            {zp::_h("fuzz-till-token")});
    zp::net::HttpServerOptions o;
    o.protocol = "HTTP/1.1";
    o.max_body = 50000000;
    o.max_body_in_flight = o.max_body + (256u << 20);
    o.head_timeout = o.read_timeout = std::chrono::milliseconds(500);
    http = std::make_unique<zp::net::HttpServer>(
        "127.0.0.1", 0,
        std::map<std::string, zp::net::HttpHandler>{
            {"POST", [this](zp::net::HttpExchange& ex) { zp::MainProbe::_handle(main, ex); }}},
        o);
    http->start();
    port = std::to_string(http->port());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Centre* centre = new Centre;  // kept to the end: the server's threads use it
  // Its threads end before the process's statics go.
  [[maybe_unused]] static const int stopped = std::atexit([] { centre->http->stop(); });
  zp::fuzz::http_exchange(centre->http->port(),
                          zp::fuzz::substitute(std::string_view(reinterpret_cast<const char*>(data), size),
                                               {{"$P", centre->port}, {"$N", centre->node}}));
  return 0;
}
