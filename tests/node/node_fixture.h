// A centre on ephemeral loopback ports with clocks the test moves, beside
// the application object; curl (pinned to the centre's key) and python3 as
// the outside peers, and an extra till with a database of its own.
#pragma once
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>

#include "app/zp_app.h"
#include "net/tls.h"
#include "net/udp.h"
#include "node/zp_node.h"
#include "sale/zp_logic.h"
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {

// A UDP port that was free a moment ago.
inline uint16_t free_udp_port() {
  net::UdpSocket s;
  s.bind("127.0.0.1", 0);
  return s.local_port();
}

// Another computer's program objects: a database, sale engine and
// application object of its own, for an extra till.
struct TillApp {
  TempDir dir{"zp-till"};
  DataStore store{dir.file("zelmoplus.db")};
  Vuvov engine{store, dir.path().string()};
  App app{store, engine, dir.file("web")};
};

struct CurlReply {
  int status = 0;
  std::string head;  // status line and headers as received
  std::string body;  // as received (still compressed when it came so)
};

class NodeTest : public OpsTest {
 protected:
  // The centre's wall clock and steady clock, moved by the tests.
  std::atomic<double> clock{1.8e9}, steady{1000};
  std::mutex fw_mu;
  std::vector<std::vector<std::string>> fw_runs;
  std::unique_ptr<Main> centre;

  void SetUp() override {
    set_node_ports({0, free_udp_port()});
    OpsTest::SetUp();
    centre = make_centre("127.0.0.1");
  }
  void TearDown() override {
    if (centre) centre->stop();
    OpsTest::TearDown();
  }

  std::unique_ptr<Main> make_centre(const std::string& bind, const std::string& machine = "CENTRE-1") {
    return std::make_unique<Main>(app->store, app->api_entry(), centre_config(bind, machine));
  }
  NodeConfig centre_config(const std::string& bind, const std::string& machine = "CENTRE-1") {
    NodeConfig cfg;
    cfg.ports = node_ports();
    cfg.bind_address = bind;
    cfg.machine = [machine] { return machine; };
    cfg.clocks = {[this] { return clock.load(); }, [this] { return steady.load(); }};
    cfg.firewall = [this](const std::vector<std::string>& argv) {
      std::lock_guard lk(fw_mu);
      fw_runs.push_back(argv);
    };
    return cfg;
  }

  // Makes the centre and starts it; gives the bound sync port.
  uint16_t up() {
    centre->enable();
    EXPECT_TRUE(centre->running());
    return centre->sync_port();
  }

  std::string pin() { return net::public_key_pin(store.meta("node_tls_cert")); }

  // POST over TLS with curl; `args` are further curl arguments (shell-quoted by the caller).
  CurlReply curl(const std::string& path, const std::string& args = "", const std::string& key_pin = "") {
    const std::string hf = dir.file("curl.head"), bf = dir.file("curl.body");
    std::string cmd = "curl -s -k --max-time 60 -H 'Expect:' --pinnedpubkey sha256//" +
                      (key_pin.empty() ? pin() : key_pin) + " -D " + sh_quote(hf) + " -o " + sh_quote(bf) +
                      " -w '%{http_code}' -X POST " + args + " https://127.0.0.1:" +
                      std::to_string(centre->sync_port()) + path;
    CurlReply r;
    r.status = std::atoi(run(cmd).c_str());
    std::ifstream h(hf, std::ios::binary), b(bf, std::ios::binary);
    r.head.assign(std::istreambuf_iterator<char>(h), {});
    r.body.assign(std::istreambuf_iterator<char>(b), {});
    std::filesystem::remove(hf);
    std::filesystem::remove(bf);
    return r;
  }
  // The JSON body of a POST of `body`.
  Rec sync(const std::string& path, const Rec& body, const std::string& node_header = "", int* status = nullptr) {
    const std::string f = dir.file("req.json");
    std::ofstream(f, std::ios::binary) << to_json(body);
    std::string args = "--data-binary @" + sh_quote(f);
    if (!node_header.empty()) args += " -H " + sh_quote("X-ZP-Node: " + node_header);
    CurlReply r = curl(path, args);
    if (status) *status = r.status;
    return r.body.empty() ? Rec() : parse_json(r.body);
  }
  // Pairs a till: {no, token, shop, machine}.
  Rec pair_till(const std::string& machine, const std::string& name = "") {
    const std::string code = centre->pair_code()["code"];
    return centre->pair({{"code", code}, {"machine", machine}, {"name", name}, {"version", "1.44"}}, "127.0.0.9");
  }
  // What tests/node/sync_peers.py saw, run with `args` (and `input` on its standard input).
  Rec peers(const std::string& args, const Rec& input = Rec()) {
    std::string cmd = "/usr/bin/python3 " + sh_quote(ZP_SOURCE_DIR "/tests/node/sync_peers.py") + " " + args;
    if (!input.is_null()) {
      const std::string f = dir.file("peers.json");
      std::ofstream(f, std::ios::binary) << to_json(input);
      cmd += " < " + sh_quote(f);
    }
    const std::string out = run(cmd);
    Rec r = Rec::parse(out, nullptr, false);
    EXPECT_FALSE(r.is_discarded()) << out;
    return r;
  }
  static std::string header_of(const Rec& paired) {
    return std::to_string(paired["no"].get<int64_t>()) + ":" + paired["token"].get<std::string>();
  }
};

}  // namespace zp::testing
