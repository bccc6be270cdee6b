// The bridge service client and the loop against the fake service: the
// requests it sees, the replies it gives, and the bridge's clock.
#include <openssl/evp.h>

#include <chrono>
#include <thread>

#include "core/base64.h"
#include "core/text.h"
#include "tests/mobile/mobile_bridge_probe.h"
#include "tests/mobile/mobile_fixture.h"

namespace zp::testing {
namespace {

using mobile::BridgeError;
using mobile::MobileBridgeProbe;

// Pending pairings are stored under the hex SHA-256 of their code, so the tests build those keys
// here. The input is hashed as text, which makes leading zeros count.
std::string sha256_hex(const std::string& s) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  return to_hex(md, n);
}

// ---- transport and registration

class BridgeTls : public MobileTest {
 protected:
  // The keys and certificates come from several openssl runs, so the suite makes them once and its
  // tests share them. The two CAs are unrelated: trusting one says nothing about the other.
  static void SetUpTestSuite() {
    pki_dir = new TempDir("zp-pki");
    good = new TestPki(pki_dir->path().string(), "good");
    rogue = new TestPki(pki_dir->path().string(), "rogue");
  }
  static void TearDownTestSuite() {
    delete good;
    delete rogue;
    delete pki_dir;
  }
  static inline TempDir* pki_dir = nullptr;
  static inline TestPki* good = nullptr;
  static inline TestPki* rogue = nullptr;
};

TEST_F(BridgeTls, TrustedThroughTheProgramsStoreOrTheSecondCaFile) {
  ASSERT_TRUE(good->ok && rogue->ok);
  FakeBridge fake(good->cert, good->key, good->ca);
  ASSERT_GT(fake.port(), 0);

  // The program's trust (system store through SSL_CERT_FILE) takes the test CA.
  setenv("SSL_CERT_FILE", good->ca.c_str(), 1);
  // The second CA file does not exist, so a call that succeeds can only have used the program's
  // own trust.
  auto b = bridge(fake.url(), "/nonexistent.pem");
  store.set_meta("shop_name", "Mağaza");
  // The store holds no registration yet, so this one call makes two requests: a register first,
  // then the pair with the credentials just received.
  MobileBridgeProbe::_pc(*b, "pair", Rec{{"h", "Ağ"}});
  const Rec log = fake.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["body"], (Rec{{"op", "register"}, {"app", "zelmoplus"}}));
  // Compared as text, which also pins the order of the fields and the unescaped UTF-8 of the name.
  EXPECT_EQ(log[1]["body"].dump(), R"({"op":"pair","shop":"S1","key":"K1","h":"Ağ"})");
  EXPECT_EQ(log[1]["ua"], "ZelmoPlus-Bridge");
  EXPECT_EQ(log[1]["ct"], "application/json");

  // Without it the first attempt fails on TLS and the CA file of the second serves.
  unsetenv("SSL_CERT_FILE");
  auto b2 = bridge(fake.url(), good->ca);
  EXPECT_NO_THROW(MobileBridgeProbe::_pc(*b2, "limit", Rec{{"n", 5}}));
}

TEST_F(BridgeTls, UntrustedCertificateIsNoConnection) {
  FakeBridge fake(rogue->cert, rogue->key, rogue->ca);
  // Both ways to trust a server, the program's store and the second CA file, hold the good CA,
  // while the service shows a certificate signed by the rogue one. Both attempts must fail.
  setenv("SSL_CERT_FILE", good->ca.c_str(), 1);
  auto b = bridge(fake.url(), good->ca);
  const std::string e = error_text<BridgeError>([&] { b->creds(); });
  EXPECT_TRUE(starts_with(e, "dorvane.az ilə əlaqə yoxdur: ")) << e;
  // Some reason has to follow the fixed prefix.
  EXPECT_GT(e.size(), std::string("dorvane.az ilə əlaqə yoxdur: ").size());
  EXPECT_EQ(store.meta("mb_shop", ""), "");
  // The handshake failed, so no request arrived. The log itself is fetched with the rogue CA,
  // which is why the fake was given that file.
  EXPECT_EQ(fake.log().size(), 0u);
}

class BridgeClient : public MobileTest {
 protected:
  FakeBridge fake;
};

// The service's own error text wins over the status, as the 403 row shows. A missing or empty text
// falls back to the general one, and "ok": 0 is as much a refusal as false. A reply that starts
// with a byte order mark is not read as JSON and is reported as a failed connection.
TEST_F(BridgeClient, RefusalsAndErrorStatuses) {
  auto b = bridge(fake.url());
  struct Case {
    Rec reply;
    std::string error;
  } cases[] = {
      {Rec{{"status", 500}, {"body", "<html><body>Internal error</body></html>"}}, "HTTP 500"},
      {Rec{{"status", 403}, {"json", {{"ok", false}, {"error", "Açar səhvdir"}}}}, "Açar səhvdir"},
      {Rec{{"json", {{"ok", false}}}}, "Sayt xətası"},
      {Rec{{"json", {{"ok", 0}, {"error", ""}}}}, "Sayt xətası"},
      {Rec{{"body", "\xef\xbb\xbf{\"ok\": true}"}}, "dorvane.az ilə əlaqə yoxdur: "},
  };
  // With credentials in place, "limit" is the first request sent and takes the scripted reply.
  registered();
  for (const Case& c : cases) {
    fake.script("limit", Rec::array({c.reply}));
    const std::string e = error_text<BridgeError>([&] { MobileBridgeProbe::_pc(*b, "limit", Rec{{"n", 5}}); });
    EXPECT_TRUE(starts_with(e, c.error)) << c.reply.dump() << " -> " << e;
  }
  fake.script_json("limit", Rec{{"ok", true}, {"gone", true}});
  EXPECT_NO_THROW(MobileBridgeProbe::_pc(*b, "limit"));  // ok wins over gone
}

TEST_F(BridgeClient, RegistrationOnlyWhenIncomplete) {
  auto b = bridge(fake.url());
  registered();
  auto [shop, key, k] = b->creds();
  EXPECT_EQ(shop, "S0");
  EXPECT_EQ(k, this->key);
  EXPECT_TRUE(fake.ops().empty());

  // One empty part makes the whole registration incomplete: the shop is replaced along with the
  // message key, from S0 to S1.
  store.set_meta("mb_k", "");
  std::tie(shop, key, k) = b->creds();
  EXPECT_EQ(shop, "S1");
  EXPECT_EQ(k.size(), 32u);
  // The key is used as 32 raw bytes but stored as 64 hex digits.
  EXPECT_EQ(store.meta("mb_k", ""), to_hex(k));

  // Text that is not hex differs from a missing key: it raises ValueError and does not lead to a
  // new registration.
  store.set_meta("mb_k", "zz");
  EXPECT_THROW(b->creds(), ValueError);
}

TEST_F(BridgeClient, RefusedRegistrationStoresNothing) {
  auto b = bridge(fake.url());
  fake.script_json("register", Rec{{"ok", false}});
  EXPECT_EQ(error_text<BridgeError>([&] { b->creds(); }), "Qeydiyyat alınmadı");
  fake.script_json("register", Rec{{"ok", false}, {"error", "Limit"}});
  // The same refusal reaches the caller of an ordinary operation, since credentials are obtained
  // before the pull is sent.
  EXPECT_EQ(error_text<BridgeError>([&] { MobileBridgeProbe::_pc(*b, "pull"); }), "Limit");
  EXPECT_EQ(store.meta("mb_shop", ""), "");
  EXPECT_EQ(store.meta("mb_k", ""), "");
}

TEST_F(BridgeClient, PlainHttpOnlyToThisComputer) {
  // Names under .invalid never resolve, so the expected text about https shows that the address
  // was refused for its scheme and not for a failed lookup.
  auto b = bridge("http://example.invalid/mobil/api.php");
  EXPECT_EQ(error_text<BridgeError>([&] { b->creds(); }), "dorvane.az ilə əlaqə yoxdur: https tələb olunur");
}

TEST_F(BridgeClient, GoneWipesRegistersAndRepeatsOnce) {
  auto b = bridge(fake.url());
  registered(Rec{{"d1", kassir}});
  mobile::_mset(store, "mb_pairs", Rec{{"h", {{"user", 1}, {"exp", now + 100}}}});
  fake.script_json("pull", Rec{{"ok", false}, {"gone", true}});
  MobileBridgeProbe::_pc(*b, "pull");
  const auto bodies = fake.bodies();
  // The first pull goes out as S0 and is told "gone"; the bridge registers anew and repeats the
  // pull as S1. Phones and pending codes belonged to the old shop and are emptied, and the message
  // key changes too.
  ASSERT_EQ(fake.ops(), (std::vector<std::string>{"pull", "register", "pull"}));
  EXPECT_EQ(bodies[0]["shop"], "S0");
  EXPECT_EQ(bodies[2]["shop"], "S1");
  EXPECT_EQ(store.meta("mb_devs", "x"), "");
  EXPECT_EQ(store.meta("mb_pairs", "x"), "");
  EXPECT_NE(store.meta("mb_k", ""), to_hex(key));

  // A second "gone" is refused with the service's error; the new registration stays.
  fake.script("pull", Rec::array({Rec{{"json", {{"ok", false}, {"gone", true}}}},
                                  Rec{{"json", {{"ok", false}, {"gone", true}, {"error", "Yoxdur"}}}}}));
  // The first "gone" brings registration S2 and one repeat. The second ends the call, so a service
  // that keeps saying "gone" cannot cause endless registrations.
  EXPECT_EQ(error_text<BridgeError>([&] { MobileBridgeProbe::_pc(*b, "pull"); }), "Yoxdur");
  EXPECT_EQ(store.meta("mb_shop", ""), "S2");
}

// ---- the loop

class BridgeLoop : public MobileTest {
 protected:
  FakeBridge fake;
  // Declared after the fake service, so it is destroyed first, while the service it talks to still
  // runs.
  std::unique_ptr<mobile::MobileBridge> b;
  int sales = 0;
  void SetUp() override {
    MobileTest::SetUp();
    b = bridge(fake.url());
    // Stands in for the real sale handler: it only counts its calls, so a test can tell a message
    // applied twice from one answered twice.
    b->h.set_kind("sale", [this](mobile::Handler&, const mobile::PhoneCall& c) {
      ++sales;
      return Rec{{"t", "ok"}, {"cid", c.cid}, {"what", "sale"}, {"no", sales}};
    });
  }
  // Operations of one cycle at the present time.
  std::vector<std::string> cycle() {
    // Clearing the log leaves scripted replies in place, so a test scripts first and then calls
    // this.
    fake.clear();
    b->cycle();
    return fake.ops();
  }
  Rec pull_reply(const Rec& devs, const Rec& msgs = Rec::array(), double service_now = 0) {
    return Rec{{"ok", true}, {"devs", devs}, {"now", service_now}, {"msgs", msgs}};
  }
  using Ops = std::vector<std::string>;
};

TEST_F(BridgeLoop, FirstCyclePullsThenPushesEverySnapshot) {
  registered(Rec{{"d1", kassir}});
  // Nothing has been pushed yet, so all four snapshots are due. The limit goes out between the
  // info push and the other three, which makes it bodies[2] below.
  EXPECT_EQ(cycle(), (Ops{"pull", "push", "limit", "push", "push", "push"}));
  const auto bodies = fake.bodies();
  std::vector<std::string> kinds;
  for (const Rec& x : bodies)
    if (x["op"] == "push") {
      kinds.push_back(x["kind"]);
      // A snapshot is sealed for its shop and kind, such as "S0:info", and the same text is needed
      // to open it.
      const Rec snap = mobile::unseal(key, x["blob"].get<std::string>(), "S0:" + x["kind"].get<std::string>());
      EXPECT_TRUE(snap.contains("ts"));
      if (x["kind"] == "info") {
        EXPECT_EQ(snap["users"]["d1"]["name"], "Kassir");
      }
    }
  EXPECT_EQ(kinds, (Ops{"info", "dash", "products", "suppliers"}));
  EXPECT_EQ(bodies[2]["n"], 5);
  EXPECT_EQ(b->state()["error"], "");
  EXPECT_EQ(b->state()["last_ok"], static_cast<int64_t>(now));
}

TEST_F(BridgeLoop, PeriodsFollowThePhonesContact) {
  registered(Rec{{"d1", kassir}});
  // The phone is in use at start, yet the first cycle keeps the slow periods.
  fake.script_json("pull", pull_reply(Rec::array({Rec{{"dev", "d1"}, {"seen", now}}}), Rec::array(), now));
  // Times below count from this first cycle. Slow pulls come 45 s apart, and each boundary is
  // tried one second early and then exactly on time.
  const double t0 = now;
  EXPECT_EQ(cycle().front(), "pull");
  now = t0 + 29;
  EXPECT_EQ(cycle(), Ops{});
  now = t0 + 30;
  EXPECT_EQ(cycle(), Ops{});  // push check: nothing changed, nothing old
  now = t0 + 44;
  EXPECT_EQ(cycle(), Ops{});
  now = t0 + 45;
  EXPECT_EQ(cycle(), Ops{"pull"});
  // From now on the phone counts as active: pulls every 8 s.
  now = t0 + 52;
  EXPECT_EQ(cycle(), Ops{});
  // The last pull was at 45, so with the 8 s period the next is due at 53 and not at 52.
  now = t0 + 53;
  EXPECT_EQ(cycle(), Ops{"pull"});
  // The dashboard is pushed again when it grows old (90 s).
  now = t0 + 91;
  // The pull has been due since 61. The dashboard dates from the first cycle and is 91 s old, so
  // it is the one snapshot sent again.
  EXPECT_EQ(cycle(), (Ops{"pull", "push"}));

  // A bridge error backs off for 60 s.
  fake.script("pull", Rec::array({Rec{{"status", 502}, {"body", "bad gateway"}}}));
  now = t0 + 100;
  // The pull at 91 makes the next one due at 99. It fails at 100, and the 60 s pause then holds
  // every request back until 160.
  EXPECT_EQ(cycle(), Ops{"pull"});
  EXPECT_EQ(b->state()["error"], "HTTP 502");
  now = t0 + 159;
  EXPECT_EQ(cycle(), Ops{});
  now = t0 + 160;
  EXPECT_EQ(cycle().front(), "pull");
  EXPECT_EQ(b->state()["error"], "");
}

// The periods run on the steady clock: setting the computer's clock 2 h back
// stops no pull, and 3 h forward hastens none.
TEST_F(BridgeLoop, SettingTheClockMovesNoPeriod) {
  registered(Rec{{"d1", kassir}});
  const double t0 = now;
  EXPECT_EQ(cycle().front(), "pull");
  // Only the wall clock moves; the steady clock keeps returning the unshifted time. Pulls
  // therefore stay due at 45 and 90, and the cycle at 89 finds nothing to do.
  wall_shift = -2 * 3600;
  now = t0 + 45;
  EXPECT_EQ(cycle(), Ops{"pull"});
  wall_shift = 3 * 3600;
  now = t0 + 89;
  EXPECT_EQ(cycle(), Ops{});
  now = t0 + 90;
  EXPECT_EQ(cycle(), Ops{"pull"});
}

TEST_F(BridgeLoop, PairingCompletesOnlyWithinTheCodesLife) {
  registered();
  const std::string fresh = sha256_hex("0012345678"), late = sha256_hex("1111111111"), old = sha256_hex("2");
  mobile::_mset(store, "mb_pairs",
                Rec{{fresh, {{"user", kassir}, {"exp", now + 600}}},
                    {late, {{"user", oper}, {"exp", now + 600}}},
                    {old, {{"user", oper}, {"exp", now - 1}}}});
  // The service's clock runs 1000 s ahead of ours.
  const double sn = now + 1000;
  fake.script_json("pull", pull_reply(Rec::array({
                                          Rec{{"dev", "p1"}, {"pair", fresh}, {"at", sn - 5}},
                                          Rec{{"dev", "p2"}, {"pair", late}, {"name", "Late"}, {"at", sn + 900}},
                                          Rec{{"dev", "p3"}, {"pair", fresh}, {"name", "Twin"}, {"at", sn}},
                                      }),
                                      Rec::array(), sn));
  const Ops ops = cycle();
  const Rec devs = mobile::devices(store);
  // The third phone brought the code the first had already used, so it gets nothing. The stored
  // time stays on the service's clock, and a phone that sent no name is called "Telefon".
  EXPECT_EQ(devs, (Rec{{"p1", {{"user", kassir}, {"name", "Telefon"}, {"at", static_cast<int64_t>(sn - 5)}}}}));
  // The late phone's code stays pending; the expired one is dropped.
  const Rec pairs = mobile::_mj(store, "mb_pairs", Rec::object());
  EXPECT_EQ(pairs.size(), 1u);
  EXPECT_TRUE(pairs.contains(late));
  EXPECT_EQ(ops[0], "pull");
  EXPECT_EQ(ops[1], "push");  // info right after the pairing
}

TEST_F(BridgeLoop, CompletedPairingIsLoggedAndPushed) {
  registered();
  const std::string h = sha256_hex("5555555555");
  mobile::_mset(store, "mb_pairs", Rec{{h, {{"user", kassir}, {"exp", now + 600}}}});
  // The reply's own time is left at 0, which has to count as unknown. Taken as a real clock, it
  // would shift the phone's time far beyond the code's expiry.
  fake.script_json("pull", pull_reply(Rec::array({Rec{{"dev", "p1"}, {"pair", h}, {"name", "Nokia"}, {"at", now}}})));
  cycle();
  EXPECT_EQ(log_whats("Dorvane Mobil"), (std::vector<std::string>{"Telefon qoşuldu: Nokia"}));
  // Index 1 is the push straight after the pull, so the phone finds itself in the user list
  // without waiting for the next push period.
  const Rec info = fake.bodies()[1];
  ASSERT_EQ(info["kind"], "info");
  EXPECT_EQ(mobile::unseal(key, info["blob"].get<std::string>(), "S0:info")["users"]["p1"]["role"], "Kassir");
}

TEST_F(BridgeLoop, MessagesRepliesAndAcknowledgements) {
  registered(Rec{{"d1", kassir}});
  cycle();  // first pushes out of the way
  now += 45;
  // A phone's message is sealed for shop, direction and device, "S0:in:d1" here; replies use
  // "S0:out:d1".
  const Rec good = Rec{{"id", 7}, {"dev", "d1"}, {"blob", mobile::seal(key, Rec{{"t", "sale"}, {"cid", "c-1"}}, "S0:in:d1")}};
  const Rec forged = Rec{{"id", 8}, {"dev", "d1"}, {"blob", mobile::seal(std::string(32, 'x'), Rec{{"t", "sale"}}, "S0:in:d1")}};
  const Rec noblob = Rec{{"id", 9}, {"dev", "d1"}};
  // The reply fails twice: the message stays at the service.
  fake.script_json("pull", pull_reply(Rec::array(), Rec::array({forged, good, noblob})));
  fake.script("reply", Rec::array({Rec{{"status", 500}, {"body", "x"}}, Rec{{"status", 500}, {"body", "x"}}}));
  Ops ops = cycle();
  // The reply is tried twice within the cycle, and both tries meet a scripted 500. No push
  // follows, although the sale was applied.
  EXPECT_EQ(ops, (Ops{"pull", "reply", "reply", "ack"}));
  // The forged message and the one without a blob can never be handled, so they are acknowledged
  // unanswered, or they would come back with each pull. Message 7 is left out because its reply
  // did not get through.
  EXPECT_EQ(fake.bodies()[3]["ids"], Rec::array({8, 9}));
  EXPECT_EQ(sales, 1);

  // Delivered again: answered from the kept reply, not applied twice.
  now += 45;
  fake.script_json("pull", pull_reply(Rec::array(), Rec::array({good})));
  ops = cycle();
  // Only the first three operations are compared here; the pushes behind them are checked further
  // down.
  EXPECT_EQ((Ops{ops.begin(), ops.begin() + 3}), (Ops{"pull", "reply", "ack"}));
  EXPECT_EQ(sales, 1);
  const Rec reply = fake.bodies()[1];
  EXPECT_EQ(reply["to"], "d1");
  // The phone sent "c-1" and the handler saw "c1", so the identifier is cleaned before use. Number
  // 1 shows that this is the first sale's reply.
  EXPECT_EQ(mobile::unseal(key, reply["blob"].get<std::string>(), "S0:out:d1"),
            (Rec{{"t", "ok"}, {"cid", "c1"}, {"what", "sale"}, {"no", 1}}));
  // An ok sale drops the product and dashboard signatures: both go out again.
  std::vector<std::string> kinds;
  for (const Rec& x : fake.bodies())
    if (x["op"] == "push") kinds.push_back(x["kind"]);
  EXPECT_EQ(kinds, (Ops{"dash", "products", "suppliers"}));
}

TEST_F(BridgeLoop, AMessageThatIsNoObjectIsAnsweredNotRetriedForEver) {
  registered(Rec{{"d1", kassir}});
  cycle();
  now += 45;
  // The blob opens correctly, but its content is a list where an object is expected. It gets an
  // "err" reply and an acknowledgement, which removes it from the service.
  const Rec env = Rec{{"id", "m1"}, {"dev", "d1"}, {"blob", mobile::seal(key, Rec::array({1, 2}), "S0:in:d1")}};
  fake.script_json("pull", pull_reply(Rec::array(), Rec::array({env})));
  const Ops ops = cycle();
  EXPECT_EQ((Ops{ops.begin(), ops.begin() + 3}), (Ops{"pull", "reply", "ack"}));
  EXPECT_EQ(mobile::unseal(key, fake.bodies()[1]["blob"].get<std::string>(), "S0:out:d1")["t"], "err");
}

TEST_F(BridgeLoop, ThreadWakesOnPushNowAndStopAbortsACallInFlight) {
  registered(Rec{{"d1", kassir}});
  // The bridge's thread reads this plain double, so it is set before the start and left alone
  // afterwards. With the clock standing still no period runs out, and a second round can only come
  // from push_now.
  now = static_cast<double>(std::time(nullptr));
  b->start();
  auto info_pushes = [&] {
    int n = 0;
    // The log is not cleared in this test, so the count covers all rounds: 1 after the first, 2
    // after the wake-up.
    for (const Rec& x : fake.bodies()) n += x["op"] == "push" && x["kind"] == "info";
    return n;
  };
  // The first round is over (it records its end last): the thread waits.
  ASSERT_TRUE(wait_until([&] { return info_pushes() == 1 && b->state()["last_ok"] != 0; }));
  EXPECT_TRUE(b->state()["running"]);
  b->push_now();
  ASSERT_TRUE(wait_until([&] { return info_pushes() == 2; }));

  // A service that takes 20 s to answer does not hold the program's end.
  fake.script("pull", Rec::array({Rec{{"delay", 20}, {"json", {{"ok", true}}}}}));
  b->push_now();
  // Waits until the pull has reached the service and is unanswered, so that stop meets a call in
  // flight.
  ASSERT_TRUE(wait_until([&] { return fake.ops().size() > 0 && fake.ops().back() == "pull"; }));
  const auto t = std::chrono::steady_clock::now();
  b->stop();
  // Five seconds is below both the 20 s delay and the 10 s request timeout of the fixture, so only
  // an aborted call can end this soon.
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(5));
  EXPECT_FALSE(b->state()["running"]);
}

}  // namespace
}  // namespace zp::testing
