#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>

#include "core/pyvalue.h"
#include "core/text.h"
#include "remote/dvdesk_host.h"
#include "tests/fs_fault.h"
#include "tests/powerloss/powerloss.h"
#include "tests/remote/host_probe.h"
#include "tests/remote/relay_fixture.h"
#include "tests/remote/session_fixture.h"

namespace zp::dvdesk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* KEY = "relay-test-operator-key-123456789012";
const char* HOST_ID = "123456789";

using zp::testing::wait_until;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The relay side: the first line of every link is kept; "host" and "join"
// links are handed to the test's handlers, "deny" links end there.
struct Relay {
  std::mutex mu;
  std::vector<std::string> first;  // first line of every link, raw
  std::vector<std::string> pings;
  std::function<void(Chan&)> on_host, on_join;
  testing::FakeRelay server{[this](Chan& ch) {
    const std::string line = ch.read_line();
    {
      std::lock_guard g(mu);
      first.push_back(line);
    }
    const Rec r = parse_json(line);
    if (r["op"] == "host" && on_host) on_host(ch);
    if (r["op"] == "join" && on_join) on_join(ch);
  }};

  std::vector<std::string> lines() {
    std::lock_guard g(mu);
    return first;
  }
  size_t count(std::string_view op) {
    size_t n = 0;
    for (const auto& l : lines()) n += l.find("\"op\": \"" + std::string(op) + "\"") != std::string::npos;
    return n;
  }
  // Registers with `reply`, sends `then`, and keeps reading until the link goes.
  void registering(const std::string& reply, const std::vector<std::string>& then = {}) {
    on_host = [this, reply, then](Chan& ch) {
      ch.send_raw(reply + "\n");
      for (const auto& l : then) ch.send_raw(l + "\n");
      for (;;) {
        const std::string l = ch.read_line();
        std::lock_guard g(mu);
        pings.push_back(l);
      }
    };
  }
};

std::string request(const std::string& sid, const Rec& name, const Rec& from = "555") {
  Rec ev{{"ev", "request"}, {"sid", sid}};
  if (!name.is_null()) ev["name"] = name;
  if (!from.is_null()) ev["from"] = from;
  return ascii_json(ev);
}

const std::string OK_REPLY = "{\"ok\": true, \"id\": \"123456789\", \"secret\": \"s\\u0259c\"}";

// What the host tells its owner, in order.
struct Owner {
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<std::pair<Answer, Answer>> answers;
  std::vector<Rec> infos;
  void add(const std::string& e) {
    std::lock_guard g(mu);
    events.push_back(e);
  }
  std::vector<std::string> seen() {
    std::lock_guard g(mu);
    return events;
  }
  size_t requests() {
    std::lock_guard g(mu);
    return infos.size();
  }
  std::unique_ptr<Host> make(const fs::path& dir, const RelayConfig& relay, bool only_operators = false,
                             HostOptions opt = {}) {
    opt.relay = relay;
    opt.op_key = KEY;
    return std::make_unique<Host>(
        dir.string(), "Mağaza", [this](const std::string& id) { add("id " + id); },
        [this](const std::string& t) { add("status " + t); },
        [this](const Rec& info, Answer ok, Answer no) {
          std::lock_guard g(mu);
          infos.push_back(info);
          answers.emplace_back(ok, no);
          events.push_back("request " + info.dump());
        },
        [this](bool on, const Rec& info) { add(std::string("session ") + (on ? "on " : "off ") + info.dump()); },
        nullptr, only_operators, std::move(opt));
  }
};

using testing::FakeSession;

TEST(Host, FirstStartRegistersKeepsAliveAndStops) {
  zp::testing::TempDir dir{"dvhost"};
  Relay relay;
  relay.registering(OK_REPLY, {"pong", "", "  pong \r", "{\"ev\": \"hello\"}",
                               request("r1", std::string("Op#") + op_tag(HOST_ID, KEY))});
  Owner owner;
  HostOptions opt;
  opt.ping_every = 0.05;
  auto host = owner.make(dir.path(), relay.server.config(), false, opt);
  host->start();
  host->start();  // no second loop
  ASSERT_TRUE(wait_until([&] { return owner.requests() == 1; }));
  ASSERT_TRUE(wait_until([&] { std::lock_guard g(relay.mu); return !relay.pings.empty(); }));
  {
    std::lock_guard g(relay.mu);
    EXPECT_EQ(relay.pings[0], "ping\n");
  }
  EXPECT_EQ(relay.lines(),
            std::vector<std::string>{"{\"op\": \"host\", \"id\": null, \"secret\": null, \"name\": \"Ma\\u011faza\"}\n"});
  EXPECT_EQ(slurp(dir.path() / "dvdesk_id.json"), "{\"id\": \"123456789\", \"secret\": \"s\\u0259c\"}");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "dvdesk_id.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(owner.seen(), (std::vector<std::string>{
                              "status Serverə qoşulur…", "id 123456789", "status ok",
                              "request {\"from\":\"555\",\"name\":\"Op\",\"operator\":true}"}));
  EXPECT_EQ(host->id(), HOST_ID);

  host->stop();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(owner.seen().size(), 4u);  // nothing reported after stop
  EXPECT_TRUE(host->ctrl()->closed());
  host.reset();

  // The next start offers the stored pair.
  Owner again;
  auto second = again.make(dir.path(), relay.server.config());
  second->start();
  ASSERT_TRUE(wait_until([&] { return relay.lines().size() == 2; }));
  EXPECT_EQ(relay.lines()[1], "{\"op\": \"host\", \"id\": \"123456789\", \"secret\": \"s\\u0259c\", \"name\": \"Ma\\u011faza\"}\n");
}

TEST(Host, IdentityFileReading) {
  zp::testing::TempDir dir{"dvid"};
  Host host(dir.path().string(), "x");
  const std::vector<std::pair<const char*, std::pair<std::string, std::string>>> cases = {
      {nullptr, {"", ""}},
      {"[]", {"", ""}},
      {"42", {"", ""}},
      {"not json", {"", ""}},
      {"{\"id\": 123456789, \"secret\": \"abc\", \"x\": 1}", {"123456789", "abc"}},
      {"{\"id\": \"\", \"secret\": \"\"}", {"", ""}},
      {"{\"id\": 0, \"secret\": false}", {"", ""}},
      {"{\"secret\": \"\\u0259\"}", {"", "ə"}},
  };
  for (const auto& [text, want] : cases) {
    fs::remove(host.path);
    if (text) std::ofstream(host.path) << text;
    EXPECT_EQ(HostProbe::_load(host), want) << (text ? text : "(none)");
  }
  // A folder the file cannot be written to: nothing raises.
  Host blocked((dir.path() / "none" / "deeper").string(), "x");
  EXPECT_NO_THROW(HostProbe::_save(blocked, "1", "2"));
  EXPECT_EQ(HostProbe::_load(blocked), (std::pair<std::string, std::string>{}));

  // Each call of a new pair's write failing in turn: the file holds one
  // whole pair, and the old one at least while the new bytes are not synced.
  using Pair = std::pair<std::string, std::string>;
  HostProbe::_save(host, "1", "2");
  size_t kept = 0;
  for (size_t n = 1;; ++n) {
    {
      zp::testing::FsFault fault(zp::testing::FsFault::nth(n));
      HostProbe::_save(host, "3", "4");
      if (!fault.failed()) break;
    }
    const Pair got = HostProbe::_load(host);
    EXPECT_TRUE(got == Pair("1", "2") || got == Pair("3", "4")) << "call " << n;
    kept += got == Pair("1", "2");
    EXPECT_EQ(zp::testing::durable_temps(dir.path()), 0u) << "call " << n;
    HostProbe::_save(host, "1", "2");
  }
  EXPECT_GE(kept, 4u);  // create, write, sync, rename
}

// Every state a power cut may leave during a new pair's write holds one
// whole pair.
TEST(PowerLossIdentity, EachCutLeavesTheOldPairOrTheNewOne) {
  using Pair = std::pair<std::string, std::string>;
  zp::testing::TempDir dir{"dvid"};
  Host host(dir.path().string(), "x");
  HostProbe::_save(host, "111111111", "old");
  zp::testing::powerloss::Recorder rec(dir.path().string(), {dir.path().string()});
  rec.start();
  HostProbe::_save(host, "222222222", "new");
  rec.stop();
  size_t olds = 0, news = 0;
  rec.for_each_state([&](const zp::testing::powerloss::CrashState& s, const std::string& state) {
    Host again(state, "x");
    const Pair got = HostProbe::_load(again);
    EXPECT_TRUE(got == Pair("111111111", "old") || got == Pair("222222222", "new")) << s.text;
    ++(got.second == "new" ? news : olds);
  });
  EXPECT_GT(olds, 0u);
  EXPECT_GT(news, 0u);
}

TEST(Host, OperatorTagsDecideTheRequestRecord) {
  const std::string tag = op_tag(HOST_ID, KEY);
  // The tag against the openssl tool as an independent judge.
  const std::string judged = zp::testing::run(std::string("printf %s ") + HOST_ID +
                                              " | openssl dgst -sha256 -hmac " + KEY + " | sed 's/.*= //'");
  EXPECT_EQ(tag, judged.substr(0, 16));

  std::string non_ascii = tag.substr(0, 14) + "ə";  // 16 bytes
  const std::vector<std::pair<Rec, Rec>> cases = {
      {"Op#" + tag, {{"from", "555"}, {"name", "Op"}, {"operator", true}}},
      {"a#b#" + tag, {{"from", "555"}, {"name", "a#b"}, {"operator", true}}},
      {"Op#" + upper(tag), {{"from", "555"}, {"name", "Op"}, {"operator", false}}},
      {"Op#" + tag.substr(0, 15), {{"from", "555"}, {"name", "Op"}, {"operator", false}}},
      {"Op#" + tag + "0", {{"from", "555"}, {"name", "Op"}, {"operator", false}}},
      {"Op#" + op_tag("987654321", KEY), {{"from", "555"}, {"name", "Op"}, {"operator", false}}},
      {"Op#" + non_ascii, {{"from", "555"}, {"name", "Op"}, {"operator", false}}},
      {"Op#", {{"from", "555"}, {"name", "Op"}, {"operator", false}}},
      {"Op", {{"from", "555"}, {"name", "Op"}, {"operator", false}}},
      {nullptr, {{"from", "555"}, {"name", ""}, {"operator", false}}},
  };
  std::vector<std::string> events;
  for (size_t i = 0; i < cases.size(); ++i) events.push_back(request("r" + std::to_string(i), cases[i].first));
  events.push_back(request("rx", "Op#" + tag, nullptr));  // no "from"

  zp::testing::TempDir dir{"dvtag"};
  Relay relay;
  relay.registering(OK_REPLY, events);
  Owner owner;
  auto host = owner.make(dir.path(), relay.server.config());
  host->start();
  ASSERT_TRUE(wait_until([&] { return owner.requests() == events.size(); }));
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(owner.infos[i], cases[i].second) << i;
  EXPECT_EQ(owner.infos.back(), Rec({{"from", ""}, {"name", "Op"}, {"operator", true}}));
  EXPECT_EQ(relay.count("deny") + relay.count("join"), 0u);  // nothing answered, nothing sent
}

TEST(Host, OnlyOperatorsRefusesOthersAtOnce) {
  zp::testing::TempDir dir{"dvonly"};
  set_log_dir(dir.path().string());
  const std::string name60 = std::string(30, 'a') + std::string(30, 'b');
  Relay relay;
  relay.registering(OK_REPLY, {request("r9", name60 + "#0123456789abcdef", "777")});
  Owner owner;
  auto host = owner.make(dir.path(), relay.server.config(), true);
  host->start();
  ASSERT_TRUE(wait_until([&] { return relay.count("deny") == 1; }));
  EXPECT_EQ(relay.lines()[1], "{\"op\": \"deny\", \"sid\": \"r9\", \"id\": \"123456789\", \"secret\": \"s\\u0259c\"}\n");
  EXPECT_EQ(owner.requests(), 0u);
  const std::string log = slurp(dir.path() / "dvdesk.log");
  EXPECT_NE(log.find(" operator olmayan sorğu rədd edildi: 777 " + name60.substr(0, 40) + "\n"), std::string::npos)
      << log;
  set_log_dir("");
}

TEST(Host, AnswersJoinOrRefuseOnceEach) {
  zp::testing::TempDir dir{"dvans"};
  Relay relay;
  relay.registering(OK_REPLY, {request("a", "A"), request("b", "B"), request("c", "C"), request("d", "D")});
  std::atomic<int> joins_open{0};
  relay.on_join = [&](Chan& ch) {
    ch.send_raw("{\"ok\": true}\n");
    ++joins_open;
    try {
      ch.recv();
    } catch (...) {
    }
  };
  std::mutex smu;
  std::vector<std::shared_ptr<FakeSession>> made;
  HostOptions opt;
  opt.make_session = [&](std::shared_ptr<Chan>, const std::string& name, const OnFile&) {
    EXPECT_EQ(name, "Mağaza");
    auto s = std::make_shared<FakeSession>();
    std::lock_guard g(smu);
    made.push_back(s);
    return s;
  };
  Owner owner;
  auto host = owner.make(dir.path(), relay.server.config(), false, opt);
  host->start();
  ASSERT_TRUE(wait_until([&] { return owner.requests() == 4; }));
  auto answer = [&](size_t i) { std::lock_guard g(owner.mu); return owner.answers[i]; };
  // a: yes, then no, then yes again; b: no, then yes; c: yes.
  answer(0).first();
  answer(0).second();
  answer(0).first();
  answer(1).second();
  answer(1).first();
  answer(2).first();
  ASSERT_TRUE(wait_until([&] { return host->sessions().size() == 2 && relay.count("deny") == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(relay.count("join"), 2u);
  EXPECT_EQ(relay.count("deny"), 1u);

  host->stop();
  ASSERT_TRUE(wait_until([&] { return host->sessions().empty(); }));
  for (auto& s : made) EXPECT_TRUE(s->stopped);
  const auto seen = owner.seen();
  for (const char* who : {"A", "C"})
    for (const char* state : {"on", "off"}) {
      const std::string e = std::string("session ") + state + " {\"from\":\"555\",\"name\":\"" + who + "\",\"operator\":false}";
      EXPECT_EQ(std::count(seen.begin(), seen.end(), e), 1) << e;
    }
  // A yes that comes after the stop refuses instead of joining.
  answer(3).first();
  ASSERT_TRUE(wait_until([&] { return relay.count("deny") == 2; }));
  EXPECT_EQ(relay.count("join"), 2u);
}

// The real session on an accepted request: the viewer's link gets "I" and
// frames, a file from it reaches the host's owner (one without the room is
// passed over), and the host's stop ends
// the session with "X".
TEST(Host, AcceptedRequestRunsAHostSession) {
  zp::testing::TempDir dir{"dvreal"};
  testing::RecDesk desk;
  std::atomic<int> grabs{0}, quiet{0};
  SessionOptions so;
  so.clock = std::make_shared<testing::FastClock>();
  so.desk = &desk;
  so.grabber = [&] {
    auto g = std::make_unique<testing::ScriptGrab>();
    g->make = [](int) { return testing::flat(128, 64); };
    g->count = &grabs;
    g->without_cursor = &quiet;
    return g;
  };
  so.recv_dir = (dir.path() / "recv").string();
  so.paste_root = (dir.path() / "paste").string();
  Relay relay;
  relay.registering(OK_REPLY, {request("a", "A")});
  std::mutex vmu;
  std::string kinds;
  relay.on_join = [&](Chan& ch) {
    ch.send_raw("{\"ok\": true}\n");
    try {
      for (;;) {
        const Message m = ch.recv();
        {
          std::lock_guard g(vmu);
          kinds += m.kind;
        }
        if (m.kind == 'I') {
          EXPECT_EQ(unpack_info(m.payload).name, "Mağaza");
          // A file larger than the disk's room is passed over, and the next comes.
          ch.send('f', ascii_json(Rec{{"name", "big.bin"}, {"size", int64_t{1} << 50}}));
          ch.send('d', "xyz");
          ch.send('e', "");
          ch.send('f', ascii_json(Rec{{"name", "a.txt"}}));
          ch.send('d', "abc");
          ch.send('e', "");
        }
      }
    } catch (...) {
    }
  };
  HostOptions opt;
  opt.make_session = host_sessions(so);
  opt.relay = relay.server.config();
  opt.op_key = KEY;
  std::vector<std::string> files;
  Host host(dir.path().string(), "Mağaza", nullptr, nullptr, [](const Rec&, Answer ok, Answer) { ok(); }, nullptr,
            [&](const std::string& name, const std::string& path) {
              std::lock_guard g(vmu);
              files.push_back(name + " " + slurp(path));
            },
            false, opt);
  host.start();
  // A whole frame (its strips, then its end) and the file; the file's note
  // may come between a frame's strips and its end.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard g(vmu);
    const size_t strip = kinds.find('F');
    return strip != std::string::npos && kinds.find('E', strip) != std::string::npos && !files.empty();
  })) << [&] {
    std::lock_guard g(vmu);
    return "the viewer's link got \"" + kinds + "\", files " + std::to_string(files.size());
  }();
  EXPECT_EQ(kinds[0], 'I');
  EXPECT_EQ(files, std::vector<std::string>{"a.txt abc"});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(so.recv_dir), std::filesystem::directory_iterator()), 1);
  host.stop();
  ASSERT_TRUE(wait_until([&] { return host.sessions().empty(); }));
  // The relay's side may still be reading what came before the end.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard g(vmu);
    return kinds.find('X') != std::string::npos;
  }));
  std::lock_guard g(vmu);
  EXPECT_EQ(kinds.back(), 'X');
}

TEST(Host, RefusedJoinReportsAndStartsNoSession) {
  zp::testing::TempDir dir{"dvjoin"};
  Relay relay;
  relay.registering(OK_REPLY, {request("a", "A"), request("b", "B")});
  std::atomic<int> n{0};
  relay.on_join = [&](Chan& ch) { ch.send_raw(n++ == 0 ? "{\"ok\": false, \"error\": \"timeout\"}\n" : "{\"ok\": false}\n"); };
  HostOptions opt;
  opt.make_session = [](std::shared_ptr<Chan>, const std::string&, const OnFile&) {
    return std::make_shared<FakeSession>();
  };
  Owner owner;
  auto host = owner.make(dir.path(), relay.server.config(), false, opt);
  host->start();
  ASSERT_TRUE(wait_until([&] { return owner.requests() == 2; }));
  std::unique_lock lk(owner.mu);
  auto first = owner.answers[0].first;
  auto second = owner.answers[1].first;
  lk.unlock();
  first();
  ASSERT_TRUE(wait_until([&] { return owner.seen().back() == "status Qoşulma alınmadı: timeout"; }));
  second();
  ASSERT_TRUE(wait_until([&] { return owner.seen().back() == "status Qoşulma alınmadı: sessiya alınmadı"; }));
  for (const auto& e : owner.seen()) EXPECT_EQ(e.rfind("session", 0), std::string::npos) << e;
}

// Failures wait 2, 4, 8, 16, 30, 30 seconds; the first after a success 2 again.
TEST(Host, WaitsDoubleUpToThirtyAndResetAfterSuccess) {
  zp::testing::TempDir dir{"dvwait"};
  Relay relay;
  std::atomic<int> attempt{0};
  const std::string long_error(100, 'x');
  relay.on_host = [&](Chan& ch) {
    const int a = ++attempt;
    if (a == 2) ch.send_raw("{\"ok\": false, \"error\": \"" + long_error + "\"}\n");
    else if (a <= 6) ch.send_raw("{\"ok\": false}\n");
    else if (a == 7) ch.send_raw(OK_REPLY + "\n");  // then the relay hangs up
    else ch.send_raw("{\"ok\": true, \"id\": \"1\"}\n");  // no secret
  };
  Owner owner;
  std::mutex wmu;
  std::vector<double> waits;
  Host* hp = nullptr;
  HostOptions opt;
  opt.sleep = [&](double s) {
    std::lock_guard g(wmu);
    waits.push_back(s);
    if (waits.size() == 8) hp->stop();
  };
  auto host = owner.make(dir.path(), relay.server.config(), false, opt);
  hp = host.get();
  host->start();
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard g(wmu);
    return waits.size() == 8;
  }));
  host.reset();  // joins the loop
  EXPECT_EQ(waits, (std::vector<double>{2, 4, 8, 16, 30, 30, 2, 4}));
  std::vector<std::string> failures;
  for (const auto& e : owner.seen())
    if (e.rfind("status Serverlə", 0) == 0) failures.push_back(e.substr(7));
  ASSERT_EQ(failures.size(), 8u);
  EXPECT_EQ(failures[0], "Serverlə əlaqə yoxdur — 2 san sonra yenidən… (server rədd etdi)");
  EXPECT_EQ(failures[1], "Serverlə əlaqə yoxdur — 4 san sonra yenidən… (" + std::string(80, 'x') + ")");
  EXPECT_EQ(failures[5], "Serverlə əlaqə yoxdur — 30 san sonra yenidən… (server rədd etdi)");
  EXPECT_EQ(failures[6], "Serverlə əlaqə yoxdur — 2 san sonra yenidən… (bağlantı kəsildi)");
  // A reply without its secret fails the attempt: the file keeps the earlier pair.
  EXPECT_EQ(slurp(dir.path() / "dvdesk_id.json"), "{\"id\": \"123456789\", \"secret\": \"s\\u0259c\"}");
  EXPECT_EQ(owner.seen().back().rfind("status Serverlə", 0), 0u);  // nothing after the stop
}

TEST(Host, StopDuringTheWaitEndsTheLoop) {
  zp::testing::TempDir dir{"dvstop"};
  Relay relay;
  relay.on_host = [](Chan& ch) { ch.send_raw("xyz\n"); };
  Owner owner;
  auto host = owner.make(dir.path(), relay.server.config());
  host->start();
  ASSERT_TRUE(wait_until([&] { return owner.seen().size() == 2; }));
  const auto before = std::chrono::steady_clock::now();
  host->stop();
  host.reset();  // the wait is cut short and the loop joined
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(owner.seen().size(), 2u);
  EXPECT_EQ(relay.lines().size(), 1u);
}

}  // namespace
}  // namespace zp::dvdesk
