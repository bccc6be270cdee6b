#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/pyvalue.h"
#include "remote/dvdesk_log.h"
#include "remote/zp_remote.h"
#include "store/zp_store.h"
#include "tests/remote/relay_fixture.h"

namespace zp {
namespace {

using namespace std::chrono_literals;
using dvdesk::Answer;
using dvdesk::Chan;

const char* KEY = "relay-test-operator-key-123456789012";
const char* HOST_ID = "123456789";

using zp::testing::wait_until;

using FakeSession = dvdesk::testing::FakeSession;

// The relay: registers the host, lets the test send request events on its
// control link, answers joins and counts every link's op.
struct Relay {
  std::mutex mu;
  std::vector<Rec> first;  // first line of every link
  Chan* ctrl = nullptr;
  dvdesk::testing::FakeRelay server{[this](Chan& ch) {
    const Rec r = parse_json(ch.read_line());
    {
      std::lock_guard g(mu);
      first.push_back(r);
      if (r["op"] == "host") ctrl = &ch;
    }
    if (r["op"] == "host") ch.send_raw("{\"ok\": true, \"id\": \"123456789\", \"secret\": \"s\"}\n");
    if (r["op"] == "join") ch.send_raw("{\"ok\": true}\n");
    if (r["op"] == "deny") return;
    try {
      for (;;) ch.read_line();
    } catch (...) {
    }
    std::lock_guard g(mu);
    if (ctrl == &ch) ctrl = nullptr;
  }};

  // An operator's request on the control link.
  void request(const std::string& sid, const std::string& name) {
    const std::string line =
        dvdesk::ascii_json(Rec{{"ev", "request"}, {"sid", sid}, {"name", name + "#" + dvdesk::op_tag(HOST_ID, KEY)}});
    std::lock_guard g(mu);
    ASSERT_TRUE(ctrl);
    ctrl->send_raw(line + "\n");
  }
  // The sids of the links of `op`, in order.
  std::vector<std::string> sids(const std::string& op) {
    std::lock_guard g(mu);
    std::vector<std::string> out;
    for (const Rec& r : first)
      if (r["op"] == op) out.push_back(r.value("sid", ""));
    return out;
  }
  std::vector<std::string> names() {
    std::lock_guard g(mu);
    std::vector<std::string> out;
    for (const Rec& r : first)
      if (r["op"] == "host") out.push_back(r["name"]);
    return out;
  }
  bool registered() {
    std::lock_guard g(mu);
    return ctrl != nullptr;
  }
};

struct RemoteTest : ::testing::Test {
  zp::testing::TempDir dir{"zpremote"};
  DataStore store{dir.file("zelmoplus.db")};
  Relay relay;
  std::mutex clock_mu;
  double t = 1000;
  std::mutex smu;
  std::vector<std::shared_ptr<FakeSession>> sessions;
  // Answers of the native question by request name; none: the screen asks.
  std::function<std::optional<bool>(const std::string&)> native = [](const std::string&) { return std::nullopt; };
  std::unique_ptr<Remote> remote;

  void SetUp() override { remote = make(); }
  void TearDown() override {
    remote.reset();
    dvdesk::set_log_dir("");
  }
  std::unique_ptr<Remote> make() {
    RemoteOptions o;
    o.host.relay = relay.server.config();
    o.host.op_key = KEY;
    o.host.make_session = [this](std::shared_ptr<Chan>, const std::string&, const dvdesk::OnFile& on_file) {
      auto s = std::make_shared<FakeSession>();
      s->on_file = on_file;
      std::lock_guard g(smu);
      sessions.push_back(s);
      return s;
    };
    o.ask = [this](const std::string& name, platform::NativeQuestion&) { return native(name); };
    o.now = [this] {
      std::lock_guard g(clock_mu);
      return t;
    };
    return std::make_unique<Remote>(store, dir.path().string(), o);
  }
  void advance(double s) {
    std::lock_guard g(clock_mu);
    t += s;
  }
  std::vector<std::string> log() {
    std::vector<std::string> out;
    for (const Rec& row : store.db().query("SELECT what FROM log WHERE who = ? ORDER BY id", {"Uzaqdan kömək"}))
      out.push_back(row["what"].get<std::string>());
    return out;
  }
  // Starts and waits for the registration.
  void started() {
    remote->start();
    ASSERT_TRUE(wait_until([&] { return relay.registered() && remote->state()["id"] == HOST_ID; }));
  }
  // Sends a request and waits until it is on the screen.
  void asked(const std::string& sid, const std::string& name, const std::string& shown) {
    relay.request(sid, name);
    ASSERT_TRUE(wait_until([&] {
      const Rec a = remote->state()["ask"];
      return a.is_object() && a["name"] == shown;
    }));
  }
};

TEST_F(RemoteTest, StateBeforeStartAndAfterRegistration) {
  EXPECT_EQ(remote->state().dump(),
            R"({"on":false,"id":"","pretty":"","status":"","session":null,"ask":null})");
  const Rec first = remote->start();
  EXPECT_EQ(first["on"], true);
  EXPECT_TRUE(first["status"] == "Serverə qoşulur…" || first["status"] == "") << first.dump();
  ASSERT_TRUE(wait_until([&] { return remote->state()["id"] == HOST_ID; }));
  EXPECT_EQ(remote->state().dump(),
            R"({"on":true,"id":"123456789","pretty":"123 456 789","status":"","session":null,"ask":null})");
  remote->start();  // the same host
  EXPECT_EQ(relay.names(), std::vector<std::string>{"Zelmo +"});
  EXPECT_EQ(log(), std::vector<std::string>{"icazə verildi"});
  // The engine's log and identity file live in the data folder.
  EXPECT_EQ(dvdesk::log_dir(), dir.path().string());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "dvdesk_id.json"));

  const Rec off = remote->stop();
  EXPECT_EQ(off.dump(), R"({"on":false,"id":"","pretty":"","status":"","session":null,"ask":null})");
  ASSERT_TRUE(wait_until([&] { return !relay.registered(); }));
  remote->stop();  // nothing more to log
  EXPECT_EQ(log(), (std::vector<std::string>{"icazə verildi", "dayandırıldı"}));
}

TEST_F(RemoteTest, HostNameFromTheShopName) {
  const std::string long_name = "Mağaza " + std::string(40, 'x');
  for (const auto& [shop, want] : std::vector<std::pair<std::string, std::string>>{
           {"Bakı Mağazası", "Bakı Mağazası"}, {long_name, long_name.substr(0, 41)}}) {
    store.set_meta("shop_name", shop);
    remote->start();
    ASSERT_TRUE(wait_until([&] { return relay.names().size() && relay.names().back() == want; })) << want;
    remote->stop();
    ASSERT_TRUE(wait_until([&] { return !relay.registered(); }));
  }
}

// The screen's question: 55 s, its last second shows 0, the first read after
// it refuses once; a newer request replaces it without an answer to the first.
TEST_F(RemoteTest, ScreenQuestionExpiresAndIsReplaced) {
  started();
  asked("a", "", "Dorvane");
  EXPECT_EQ(remote->state()["ask"].dump(), R"({"name":"Dorvane","left":55})");
  advance(54.5);
  EXPECT_EQ(remote->state()["ask"]["left"], 0);
  advance(0.5);
  EXPECT_EQ(remote->state()["ask"]["left"], 0);  // not yet later than its end
  advance(1);
  EXPECT_TRUE(remote->state()["ask"].is_null());
  EXPECT_TRUE(remote->answer(true)["ask"].is_null());
  ASSERT_TRUE(wait_until([&] { return relay.sids("deny").size() == 1; }));
  EXPECT_EQ(relay.sids("deny"), std::vector<std::string>{"a"});

  asked("b", "Birinci", "Birinci");
  asked("c", "İkinci", "İkinci");
  remote->stop();  // refuses the one still waiting
  ASSERT_TRUE(wait_until([&] { return relay.sids("deny").size() == 2; }));
  std::this_thread::sleep_for(200ms);  // a deny for "b" would have come by now
  EXPECT_EQ(relay.sids("deny"), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(relay.sids("join").empty());
  EXPECT_EQ(log(), (std::vector<std::string>{"icazə verildi", "qoşulma rədd edildi • Dorvane", "dayandırıldı"}));
}

TEST_F(RemoteTest, AnswerStartsTheSessionAndEndKeepsTheHost) {
  started();
  asked("a", "Operator", "Operator");
  Rec s = remote->answer(true);
  EXPECT_TRUE(s["ask"].is_null());
  ASSERT_TRUE(wait_until([&] { return remote->state()["session"].is_object(); }));
  EXPECT_EQ(remote->state()["session"].dump(), R"({"name":"Operator"})");
  EXPECT_EQ(relay.sids("join"), std::vector<std::string>{"a"});
  remote->answer(false);  // nothing waits any more
  ASSERT_TRUE(wait_until([&] { return log().size() == 3; }));

  s = remote->end_session();
  EXPECT_TRUE(s["session"].is_null());
  EXPECT_EQ(s["on"], true);
  {
    std::lock_guard g(smu);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0]->stopped);
  }
  // Still registered: a new request reaches the screen.
  asked("b", "", "Dorvane");
  remote->answer(false);
  ASSERT_TRUE(wait_until([&] { return relay.sids("deny").size() == 1; }));
  // The session's file may be logged before the answer is.
  std::vector<std::string> got = log();
  std::sort(got.begin() + 1, got.begin() + 3);
  EXPECT_EQ(got, (std::vector<std::string>{"icazə verildi", "Fayl gəldi: a.txt", "qoşulma qəbul edildi • Operator",
                                           "qoşulma rədd edildi • Dorvane"}));
}

// The native box decides alone; a Yes that comes after the stop refuses.
TEST_F(RemoteTest, NativeAnswerAndLateYes) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> asking{false};
  native = [&](const std::string& name) -> std::optional<bool> {
    if (name == "Tez") return false;
    asking = true;
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return release; });
    return true;
  };
  started();
  relay.request("a", "Tez");
  ASSERT_TRUE(wait_until([&] { return relay.sids("deny").size() == 1; }));
  EXPECT_TRUE(remote->state()["ask"].is_null());

  relay.request("b", "Gec");
  EXPECT_TRUE(wait_until([&] { return asking.load(); }));  // the box is open
  remote->stop();
  {
    std::lock_guard lk(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(wait_until([&] { return log().size() == 4; }));
  EXPECT_EQ(log(), (std::vector<std::string>{"icazə verildi", "qoşulma rədd edildi • Tez", "dayandırıldı",
                                             "qoşulma rədd edildi • Gec"}));
  EXPECT_TRUE(relay.sids("join").empty());
  EXPECT_TRUE(remote->state()["session"].is_null());
}

}  // namespace
}  // namespace zp
