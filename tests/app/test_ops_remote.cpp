// The remote-help operations through the real server, without a login, with
// the host registered at a relay stand-in on loopback.
#include <atomic>
#include <thread>

#include "remote/dvdesk_log.h"
#include "remote/zp_remote.h"
#include "tests/app/app_fixture.h"
#include "tests/remote/relay_fixture.h"

namespace zp::testing {
namespace {

const char* KEY = "relay-test-operator-key-123456789012";

class RemoteOpsTest : public AppTest {
 protected:
  // Registers the host and sends one operator's request right away.
  std::atomic<int> denies{0}, joins{0}, hosts_open{0};
  dvdesk::testing::FakeRelay relay{[this](dvdesk::Chan& ch) {
    const Rec r = parse_json(ch.read_line());
    if (r["op"] == "deny") ++denies;
    if (r["op"] == "join") ++joins;
    if (r["op"] != "host") return;
    ++hosts_open;
    ch.send_raw("{\"ok\": true, \"id\": \"987654321\", \"secret\": \"s\"}\n");
    ch.send_raw(dvdesk::ascii_json(Rec{{"ev", "request"}, {"sid", "a"}, {"name", "Op#" + dvdesk::op_tag("987654321", KEY)}}) +
                "\n");
    try {
      for (;;) ch.read_line();
    } catch (...) {
    }
    --hosts_open;
  }};
  std::atomic<int> made{0};

  void add_ops() override {
    app->make_remote = [this](DataStore& s, const std::string& data_dir) {
      ++made;
      EXPECT_EQ(data_dir, dir.path().string());
      RemoteOptions o;
      o.host.relay = relay.config();
      o.host.op_key = KEY;
      o.ask = [](const std::string&, platform::NativeQuestion&) { return std::nullopt; };
      return std::make_unique<Remote>(s, data_dir, o);
    };
  }
  void TearDown() override {
    AppTest::TearDown();
    app.reset();
    dvdesk::set_log_dir("");
  }
  Rec call(const std::string& name, const std::string& body = "{}") {
    const Rec r = json(post("/api/" + name, body));
    EXPECT_EQ(r["ok"], true) << name << " " << r.dump();
    return r["data"];
  }
};

TEST_F(RemoteOpsTest, StateAndStartWithoutALogin) {
  EXPECT_EQ(call("remote_state").dump(),
            R"({"on":false,"id":"","pretty":"","status":"","session":null,"ask":null})");
  const Rec on = call("remote_start");
  EXPECT_EQ(on["on"], true);
  ASSERT_TRUE(wait_until([&] { return call("remote_state")["ask"].is_object(); }));
  const Rec s = call("remote_state");
  EXPECT_EQ(s["pretty"], "987 654 321");
  EXPECT_EQ(s["ask"]["name"], "Op");
  call("remote_start");  // the same host
  EXPECT_EQ(hosts_open.load(), 1);
  for (const char* word : {"remote_START", "remote_", "remote_xyz"}) EXPECT_EQ(call(word)["on"], true) << word;
  // accept missing: refused
  EXPECT_TRUE(call("remote_answer")["ask"].is_null());
  ASSERT_TRUE(wait_until([&] { return denies == 1; }));
  EXPECT_EQ(call("remote_stop")["on"], false);
  call("remote_stop");
  EXPECT_EQ(joins.load(), 0);
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(log_of("Uzaqdan kömək"),
            (std::vector<std::string>{"icazə verildi", "qoşulma rədd edildi • Op", "dayandırıldı"}));
}

TEST_F(RemoteOpsTest, FirstCallsTogetherMakeOneServiceAndShutdownStopsIt) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { call(i % 2 ? "remote_state" : "remote_start"); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(made.load(), 1);
  ASSERT_TRUE(wait_until([&] { return hosts_open == 1; }));
  // The operator's request, sent right after the host's line, waits on the screen.
  ASSERT_TRUE(wait_until([&] { return call("remote_state")["ask"].is_object(); }));
  EXPECT_EQ(log_of("Uzaqdan kömək"), std::vector<std::string>{"icazə verildi"});
  // The application's end stops remote help while the database is there.
  server->stop();
  app.reset();
  EXPECT_EQ(log_of("Uzaqdan kömək"), (std::vector<std::string>{"icazə verildi", "dayandırıldı"}));
  ASSERT_TRUE(wait_until([&] { return hosts_open == 0; }));
}

}  // namespace
}  // namespace zp::testing
