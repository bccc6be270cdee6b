// The HTTP request reader with the till's handlers: the local server on a
// loopback port over a real database, with a cashier logged in. In the
// input "$P" stands for the server's port and "$T" for the cashier's token.
#include <cstdlib>
#include <memory>
#include <string>

#include "app/zp_app.h"
#include "app/zp_server.h"
#include "core/pyvalue.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_net.h"

namespace {

struct Till {
  std::filesystem::path dir = zp::fuzz::work_dir();
  zp::DataStore store{(dir / "zelmoplus.db").string()};
  zp::Vuvov vuvov{store, dir.string()};
  double clock = 1000;  // the PIN throttle's: its waits pass at once
  zp::App app{store, vuvov, (dir / "web").string(), [](const std::string&) {}, nullptr,
              zp::PinThrottle::Clock{[this] { return clock; }, [this](double s) { clock += s; }}};
  std::unique_ptr<zp::ZpServer> server;
  std::string port, token;

  Till() {
    std::filesystem::create_directories(dir / "web");
    std::ofstream(dir / "web" / "index.html") << "<h1>kassa</h1>";
    store.save_user(nullptr, "Kassir Kamal", "3333", "kassir");
    auto o = zp::ZpServer::options();
    o.head_timeout = o.read_timeout = std::chrono::milliseconds(500);
    server = std::make_unique<zp::ZpServer>(app, 0, o);
    server->start();
    port = std::to_string(server->port());
    const std::string login = R"({"pin": "3333"})";
    const std::string reply = zp::fuzz::http_exchange(
        server->port(), "POST /api/login HTTP/1.0\r\nHost: 127.0.0.1:" + port +
                            "\r\nContent-Length: " + std::to_string(login.size()) + "\r\n\r\n" + login);
    token = zp::parse_json(reply.substr(reply.find("\r\n\r\n") + 4))["data"]["token"].get<std::string>();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Till* till = new Till;  // kept to the end: the server's threads use it
  // Its threads end before the process's statics go.
  [[maybe_unused]] static const int stopped = std::atexit([] {
    till->server->stop();
    till->app.end_clean_up();
  });
  zp::fuzz::http_exchange(
      till->server->port(),
      zp::fuzz::substitute(std::string_view(reinterpret_cast<const char*>(data), size),
                           {{"$P", till->port}, {"$T", till->token}}));
  return 0;
}
