// The centre: change log, pairing, discovery, firewall, overview and the
// screen's operations.
#include <chrono>
#include <map>
#include <thread>

#include "core/numtext.h"
#include "sale/zp_logic.h"
#include "tests/node/main_probe.h"
#include "tests/node/node_fixture.h"

namespace zp::testing {
namespace {

using CentreTest = NodeTest;

// Goes through the ordinary writing calls of the store and the till, so that a table whose changes
// escape the triggers shows up as a missing log row.
TEST_F(CentreTest, RealWritersFillTheChangeLog) {
  // Created before the triggers exist, so it leaves no row of its own in the log.
  product({{"unit_code", "P1"}, {"code", "101"}, {"name", "Çörək"}, {"price", 0.8}, {"stock", 10}});
  centre->install_triggers();
  centre->install_triggers();  // a second call creates nothing and fails on nothing
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'zp_chg_%'"), 25);
  // The empty log got its first version.
  EXPECT_EQ(sqlcipher("SELECT ver, t, k FROM chg;"), "1|m|shop_name\n");

  const std::string k = login("3333");
  // Selling two pieces changes the stock of P1, which gives the first expected row, p:P1. The sale
  // adds no other row to the log.
  ok(k, "sell", {{"cart", {{"lines", {{{"unit_code", "P1"}, {"qty", 2}}}}}}, {"pay", {{"cash_given", 5}}}});
  store.set_meta("bonus_web_key", "s3");
  // Not in the expected list: unlike bonus_web_key, this setting is written without a log row.
  store.set_meta("node_role", "main");
  store.replace_catalog({Rec{{"code", "G1"}, {"name", "Çörəklər"}, {"parent", ""}}},
                        {Rec{{"unit_code", "P2"}, {"name", "Süd"}, {"group_code", "G1"}, {"price", 1.2}}}, std::nullopt,
                        false);
  {
    Conn c = store.db();
    // Changing the key logs the old and the new one, p:P1 and p:P9, since the product vanished
    // under one and appeared under the other.
    c.execute("UPDATE products SET unit_code = 'P9' WHERE unit_code = 'P1'");
  }
  store.save_user(nullptr, "Yeni", "4444", "kassir");
  // Version 1 is the row written at installation; the rest must follow the order of the writes
  // above.
  EXPECT_EQ(sqlcipher("SELECT t || ':' || k FROM chg WHERE ver > 1 ORDER BY ver;"),
            "p:P1\nm:bonus_web_key\ng:G1\np:P2\np:P1\np:P9\nu:" + std::to_string(count("SELECT MAX(id) FROM users")) + "\n");
}

// The log is looked at once per multiple of 500 that the top version reaches. When it is found too
// long, the newest 250,000 rows stay and chg_floor records the highest version removed.
TEST_F(CentreTest, PruneOnceTheTopCrossesAMultipleOf500) {
  // Replaces the log with consecutive versions, both ends included, so it holds to - from + 1
  // rows.
  auto fill = [&](int64_t from, int64_t to) {
    Conn c = store.db();
    c.execute("DELETE FROM chg");
    c.execute(
        "WITH RECURSIVE v(x) AS (SELECT ? UNION ALL SELECT x + 1 FROM v WHERE x < ?) "
        "INSERT INTO chg (ver, t, k) SELECT x, 'p', 'k' FROM v",
        {from, to});
  };
  fill(100001, 500000);  // 400,000 rows: kept
  MainProbe::_prune(*centre, 500000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chg"), 400000);
  fill(100000, 500000);  // 400,001 rows, but the same multiple was checked already
  MainProbe::_prune(*centre, 500000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chg"), 400001);
  // 500499 still belongs to the multiple 500000, so the extra row stays.
  MainProbe::_prune(*centre, 500499);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chg"), 400001);
  // A top past the next multiple, though not on one, is checked.
  {
    // Adds 601 versions to the 400,001 present, 400,602 rows in all.
    Conn c = store.db();
    c.execute(
        "WITH RECURSIVE v(x) AS (SELECT 500001 UNION ALL SELECT x + 1 FROM v WHERE x < 500601) "
        "INSERT INTO chg (ver, t, k) SELECT x, 'p', 'k' FROM v");
  }
  MainProbe::_prune(*centre, 500601);
  // 500601 - 250000 = 250601 becomes the floor, so the oldest row left is 250602.
  EXPECT_EQ(count("SELECT MIN(ver) FROM chg"), 250602);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chg"), 250000);
  EXPECT_EQ(store.meta("chg_floor"), "250601");
}

TEST_F(CentreTest, PairingCodesTriesExpiryAndNumbers) {
  // One text covers a code that was never drawn, has expired, was voided or is used up, so the
  // caller cannot tell these apart.
  const std::string NO_CODE = "Qoşma kodu yoxdur və ya vaxtı bitib — mərkəzdə «Vuvov əlavə et» basın";
  auto refusal_of = [&](const Rec& req) { return error_text<NodeError>([&] { centre->pair(req, "10.0.0.5"); }); };
  EXPECT_EQ(refusal_of({{"code", "123456"}}), NO_CODE);

  // Eight wrong tries void the code; the eighth still hears "wrong code".
  std::string code = centre->pair_code()["code"];
  // The code is text and keeps its leading zeros; as a number it could come out shorter.
  ASSERT_EQ(code.size(), 6u);
  // Picks a value that is sure to differ from the drawn code.
  const std::string wrong = code == "000000" ? "000001" : "000000";
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(refusal_of({{"code", wrong}}), "Kod səhvdir") << i;
  // Even the right code is refused after the eighth miss.
  EXPECT_EQ(refusal_of({{"code", code}}), NO_CODE);

  // The code holds 600 s on the steady clock, not 601, while the computer's
  // clock is set 2 h back or 3 h forward; blanks around it are fine.
  const double drawn = steady.load(), wall = clock.load();
  // A fresh code starts with a fresh count of tries.
  code = centre->pair_code()["code"].get<std::string>();
  EXPECT_TRUE(centre->state()["pair_active"]);
  clock = wall - 7200;
  // One second too late by the steady clock, though the wall clock now says the code has hours to
  // live.
  steady = drawn + 601;
  EXPECT_EQ(refusal_of({{"code", code}}), NO_CODE);
  EXPECT_FALSE(centre->state()["pair_active"]);
  clock = wall + 3 * 3600;
  // Steps the steady clock back, which works because neither the refused try nor state() erased
  // the expired code. The wall clock is now hours past its end, yet the code holds.
  steady = drawn + 600;
  Rec t2 = centre->pair({{"code", " " + code + " "}, {"machine", "M-2"}, {"name", std::string(50, 'x')}}, "10.0.0.5");
  // The centre itself is number 1, so the first till gets 2.
  EXPECT_EQ(t2["no"], 2);
  // The reply names the centre's computer, not the till's own.
  EXPECT_EQ(t2["machine"], "CENTRE-1");
  EXPECT_EQ(t2["token"].get<std::string>().size(), 48u);
  EXPECT_EQ(refusal_of({{"code", code}}), NO_CODE);  // one code, one till
  // A successful pairing clears the stored code, which is what makes the second try fail.
  EXPECT_EQ(store.meta("node_pair"), "");

  Rec t3 = pair_till("M-3");
  EXPECT_EQ(t3["no"], 3);
  centre->remove(3);
  // Removing till 3 does not free its number for another computer.
  EXPECT_EQ(pair_till("M-4")["no"], 4);
  Rec again = pair_till("M-3");  // the same computer gets its number back, with a new token
  EXPECT_EQ(again["no"], 3);
  // An empty machine name identifies nobody, so two such tills get two numbers instead of sharing
  // one.
  EXPECT_EQ(pair_till("")["no"], 5);
  EXPECT_EQ(pair_till("")["no"], 6);
  // The name of 50 letters is cut to 40, a missing one becomes "Vuvov" with the number, and till 3
  // is active again after its removal. The stored token is 64 characters long, not the 48 that
  // were handed out.
  EXPECT_EQ(sqlcipher("SELECT no, name, machine, active, length(token) FROM nodes ORDER BY no;"),
            "2|" + std::string(40, 'x') + "|M-2|1|64\n3|Vuvov 3|M-3|1|64\n4|Vuvov 4|M-4|1|64\n5|Vuvov 5||1|64\n"
            "6|Vuvov 6||1|64\n");

  EXPECT_EQ(centre->auth(header_of(again)), 3);
  // Pairing the same computer again replaced its token, so the earlier one no longer opens
  // anything.
  EXPECT_EQ(error_text<NodeError>([&] { centre->auth(header_of(t3)); }), "AUTH");  // the old token
  // Blanks around the number are accepted; the empty text means that nothing was thrown.
  EXPECT_EQ(error_text<NodeError>([&] { centre->auth(" 3 :" + again["token"].get<std::string>()); }), "");
  // An empty report must pass as well. The second one overwrites the address and stores its
  // "state" part as JSON text in info.
  centre->seen(3, "10.0.0.7", Rec::object());
  centre->seen(3, "10.0.0.8", {{"version", "1.45"}, {"pending", 4}, {"state", {{"online", true}}}});
  EXPECT_EQ(sqlcipher("SELECT ip, version, pending, info FROM nodes WHERE no = 3;"),
            "10.0.0.8|1.45|4|{\"online\": true}\n");
}

// A code drawn before the program restarted keeps what its stored end leaves
// of its life, counted on the new run's steady clock from when it is first seen.
TEST_F(CentreTest, ACodeDrawnBeforeARestartKeepsWhatIsLeftOfItsLife) {
  const std::string code = centre->pair_code()["code"];
  clock = clock + 100;
  // A new run's steady clock starts from an unrelated low value, so the old end cannot be compared
  // with it.
  steady = 5;
  auto restarted = make_centre("127.0.0.1");
  // More than a check: this first look fixes the end on the new steady clock. 100 of 600 s are
  // gone, so 500 remain from 5, which gives 505.
  EXPECT_TRUE(restarted->state()["pair_active"]);
  clock = clock - 7200;
  // One second past that end; setting the wall clock two hours back does not lengthen the code's
  // life.
  steady = 506;
  EXPECT_EQ(error_text<NodeError>([&] { restarted->pair({{"code", code}}, "10.0.0.5"); }),
            "Qoşma kodu yoxdur və ya vaxtı bitib — mərkəzdə «Vuvov əlavə et» basın");
  steady = 505;
  EXPECT_EQ(restarted->pair({{"code", code}, {"machine", "M-2"}}, "10.0.0.5")["no"], 2);
}

// Tries that arrive together count as if one after the other: eight wrong
// ones void the code, and a right code pairs one till only.
TEST_F(CentreTest, PairingTriesAtOnceKeepTheLimits) {
  const std::string NO_CODE = "Qoşma kodu yoxdur və ya vaxtı bitib — mərkəzdə «Vuvov əlavə et» basın";
  // Sends the same code from n threads at once and counts the outcomes by text. Each thread writes
  // its own slot of `out`, so no lock is needed, and the slots are read after the joins.
  auto burst = [&](const std::string& typed, int n) {
    std::vector<std::string> out(n);
    std::vector<std::thread> ts;
    for (int i = 0; i < n; ++i)
      ts.emplace_back([&, i] {
        try {
          // The machine names differ, so if two tries got through they would leave two rows in
          // nodes.
          centre->pair({{"code", typed}, {"machine", "M-" + std::to_string(i)}}, "10.0.0.5");
          out[i] = "paired";
        } catch (const NodeError& e) {
          out[i] = e.what();
        }
      });
    for (auto& t : ts) t.join();
    std::map<std::string, int> counts;
    for (const auto& o : out) ++counts[o];
    return counts;
  };
  const std::string code = centre->pair_code()["code"];
  const std::string wrong = code == "000000" ? "000001" : "000000";
  // Eight of the 24 are told the code is wrong; the other 16 find it already void.
  EXPECT_EQ(burst(wrong, 24), (std::map<std::string, int>{{"Kod səhvdir", 8}, {NO_CODE, 16}}));
  // One thread uses up the code, and the other seven find none.
  EXPECT_EQ(burst(centre->pair_code()["code"], 8), (std::map<std::string, int>{{"paired", 1}, {NO_CODE, 7}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 1);
}

TEST_F(CentreTest, DiscoveryAnswersAndFindMains) {
  store.set_meta("shop_name", "Əla");
  up();
  // Sends three datagrams, of which just the last begins with "ZPFIND?", and prints the first
  // reply. A second reply within half a second would add " and more" and fail the comparison.
  const std::string script = dir.file("find.py");
  std::ofstream(script) << R"(import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(5)
for req in (b"ZPFIND", b"HELLO?x", b"ZPFIND?x"):
    s.sendto(req, ("127.0.0.1", int(sys.argv[1])))
sys.stdout.write(repr(s.recvfrom(1024)[0]))
s.settimeout(0.5)
try:
    s.recvfrom(1024); sys.stdout.write(" and more")
except socket.timeout:
    pass
)";
  const uint16_t sync = centre->sync_port();
  // The answer carries the configured sync port, 0 in this fixture, and not the port that was
  // bound.
  EXPECT_EQ(run("/usr/bin/python3 " + sh_quote(script) + " " + std::to_string(node_ports().find)),
            "b'ZPHERE {\"app\": \"zelmoplus\", \"port\": 0, \"shop\": \"\\\\u018fla\", \"machine\": \"CENTRE-1\", "
            "\"proto\": 1}'");
  (void)sync;

  // Another loopback address lets a second centre listen on the same discovery port. It shares the
  // store, so the machine name tells the two apart.
  auto second = make_centre("127.0.0.2", "CENTRE-2");
  second->start();
  auto found = find_mains(1.0, std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.1"});
  ASSERT_EQ(found.size(), 2u) << Rec(found).dump();
  // Answers can arrive in either order.
  std::sort(found.begin(), found.end(), [](const Rec& a, const Rec& b) { return a["ip"] < b["ip"]; });
  EXPECT_EQ(found[0], (Rec{{"ip", "127.0.0.1"}, {"port", node_ports().sync}, {"shop", "Əla"}, {"machine", "CENTRE-1"}}));
  EXPECT_EQ(found[1]["machine"], "CENTRE-2");
  second->stop();

  // The general broadcast comes first, then the .255 address of each network in the order met; the
  // two 192.168.1 addresses give one target.
  EXPECT_EQ(find_targets({"192.168.1.23", "10.0.0.7", "192.168.1.40"}),
            (std::vector<std::string>{"255.255.255.255", "192.168.1.255", "10.0.0.255"}));
  EXPECT_EQ(find_targets({}), std::vector<std::string>{"255.255.255.255"});
}

TEST_F(CentreTest, DiscoveryAnswersOnlyTheLocalSubnets) {
  EXPECT_TRUE(net::on_local_subnet("127.0.0.1"));
  EXPECT_FALSE(net::on_local_subnet("203.0.113.7"));
  // Text that is no address counts as foreign and does not throw.
  EXPECT_FALSE(net::on_local_subnet("not an address"));
  store.set_meta("node_role", "main");
  NodeConfig cfg = centre_config("127.0.0.1");
  std::atomic<int> asked{0};
  // Loopback normally passes as local, so the check is replaced to make this very sender look
  // foreign.
  cfg.local_peer = [&](const std::string& ip) {
    ++asked;
    return ip != "127.0.0.1";
  };
  Main m(app->store, app->api_entry(), cfg);
  m.start();
  net::UdpSocket s;
  s.bind("127.0.0.1", 0);
  s.send_to("ZPFIND?", "127.0.0.1", cfg.ports.find);
  EXPECT_FALSE(s.receive(1024, std::chrono::milliseconds(700)));
  // Shows that the request arrived and was turned away by the check; without this, a lost datagram
  // would look the same.
  EXPECT_EQ(asked, 1);
  m.stop();
}

TEST_F(CentreTest, AnswererOutlivesAFailedAnswerAndLogsWhy) {
  store.set_meta("node_role", "main");
  std::atomic<int> calls{0};
  NodeConfig cfg;
  cfg.ports = node_ports();
  cfg.bind_address = "127.0.0.1";
  cfg.machine = [&]() -> std::string {
    // The counter is 0 during start, 1 for the first answer, which fails, and 2 for the next,
    // which succeeds.
    if (calls++ == 1) throw std::runtime_error("registry unreadable");  // the first answer
    return "CENTRE-1";
  };
  Main m(app->store, app->api_entry(), cfg);
  m.start();  // the first call names the certificate; the answerer is bound on return
  net::UdpSocket s;
  s.bind("127.0.0.1", 0);
  ::testing::internal::CaptureStderr();
  s.send_to("ZPFIND?", "127.0.0.1", cfg.ports.find);
  // The wait also gives the answerer time to write its log line before the capture ends.
  EXPECT_FALSE(s.receive(1024, std::chrono::milliseconds(500)));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("discovery answer: runtime_error: registry unreadable\n"), std::string::npos) << log;
  // A second answer proves that the answering thread survived the exception.
  s.send_to("ZPFIND?", "127.0.0.1", cfg.ports.find);
  auto d = s.receive(1024, std::chrono::milliseconds(3000));
  ASSERT_TRUE(d);
  EXPECT_NE(d->data.find("\"machine\": \"CENTRE-1\""), std::string::npos) << d->data;
  m.stop();
}

TEST_F(CentreTest, EnableStartsOnceAddsFirewallRulesAndRefusesAnExtraTill) {
  up();
  const uint16_t port = centre->sync_port();
  centre->enable();
  // Enabling again keeps the running listener; a restart on configured port 0 would most likely
  // bind another one.
  EXPECT_EQ(centre->sync_port(), port);
  const NodePorts p = node_ports();
  std::vector<std::string> tcp = {"netsh", "advfirewall", "firewall", "add", "rule", "name=ZelmoPlus Merkez TCP",
                                  "dir=in", "action=allow", "protocol=TCP", "localport=" + std::to_string(p.sync),
                                  "profile=any", "remoteip=localsubnet"};
  // Two rules for each of the two enable calls: the firewall is set again even when the centre
  // already runs.
  ASSERT_EQ(fw_runs.size(), 4u);
  EXPECT_EQ(fw_runs[0], tcp);
  // Positions 5 and 9 of the command are the rule's name and its local port.
  EXPECT_EQ(fw_runs[1][5], "name=ZelmoPlus Merkez UDP");
  EXPECT_EQ(fw_runs[1][9], "localport=" + std::to_string(p.find));
  EXPECT_EQ(fw_runs[2], tcp);
  // A runner that fails does not stop the second rule.
  int runs = 0;
  _firewall(p, [&](const std::vector<std::string>&) {
    ++runs;
    throw std::runtime_error("no netsh");
  });
  EXPECT_EQ(runs, 2);

  store.set_meta("node_role", "vuvov");
  store.set_meta("node_no", "4");
  EXPECT_EQ(error_text<NodeError>([&] { centre->enable(); }), "Bu kompüter əlavə kassadır — əvvəl mərkəzdən ayırın");
  // A refused enable must leave the till's own number in place.
  EXPECT_EQ(store.meta("node_no"), "4");

  // A taken port: logged, not running, and a later start tries again.
  store.set_meta("node_role", "main");
  NodeConfig cfg;
  // The port the running centre is bound to, so the bind must fail.
  cfg.ports = {port, node_ports().find};
  cfg.bind_address = "127.0.0.1";
  Main other(app->store, app->api_entry(), cfg);
  // start does not throw on a taken port; the failure shows in running(), in the state and in the
  // log.
  other.start();
  EXPECT_FALSE(other.running());
  EXPECT_FALSE(other.state()["on"]);
  // Compares the beginning alone, because the text after the colon is the reason for the failure.
  EXPECT_EQ(log_of("kassalar").back().rfind("Şəbəkə portu açılmadı (" + std::to_string(port) + "): ", 0), 0u);
}

TEST_F(CentreTest, OverviewFiguresContactAndRemoval) {
  store.set_meta("node_role", "main");
  Rec t2 = pair_till("M-2");
  const std::string today = local_time_text(std::time(nullptr), "%Y-%m-%d");
  // Writes rows straight into the table, so that number, day and `syn` can be chosen freely.
  auto sale = [&](const char* id, int64_t no, const char* kind, double total, double card, int syn,
                  const std::string& at) {
    insert("sales", Rec{{"id", id}, {"no", no}, {"kind", kind}, {"created_at", at}, {"total", total},
                        {"card", card}, {"syn", syn}});
  };
  // Numbers from 20000001 belong to till 2, while 15 is the centre's own. For the till, a and b
  // count as sales and c is taken off; d has syn 2 instead of 3 and e is from another day, so both
  // stay out.
  sale("a", 20000001, "sale", 10.0, 0, 3, today + "T09:00:00");
  sale("b", 20000002, "sale", 5.55, 5.55, 3, today + "T09:05:00");
  sale("c", 20000003, "refund", 2.5, 0, 3, today + "T10:00:00");
  sale("d", 20000004, "sale", 7.0, 0, 2, today + "T10:00:00");
  sale("e", 20000005, "sale", 9.0, 0, 3, "2000-01-01T23:59:59");
  sale("f", 15, "sale", 3.0, 1.0, 0, today + "T08:00:00");
  {
    Conn c = store.db();
    // Contact is dated by the clock the test moves, while the sales above carry the computer's
    // real date.
    c.execute("UPDATE nodes SET last_seen = ? WHERE no = 2",
              {local_time_text(static_cast<std::time_t>(clock.load()) - 19, "%Y-%m-%dT%H:%M:%S")});
  }
  Rec s = centre->state();
  EXPECT_EQ(s["role"], "main");
  // The role was set by hand and nothing was started, so the centre is not on.
  EXPECT_EQ(s["on"], false);
  Rec row = s["nodes"][0];
  EXPECT_EQ(row["online"], true);
  EXPECT_EQ(row["ago"], 19);
  EXPECT_EQ(row["today_n"], 2);
  // 10.00 + 5.55 - 2.50 = 13.05: the refund lowers the sum but is not counted in today_n.
  EXPECT_DOUBLE_EQ(row["today"].get<double>(), 13.05);
  EXPECT_DOUBLE_EQ(row["today_card"].get<double>(), 5.55);
  // The overview goes to the screen, so the token must not travel with it.
  EXPECT_FALSE(row.contains("token"));
  EXPECT_EQ(s["main"], (Rec{{"no", 1}, {"name", "Mərkəz"}, {"today_n", 1}, {"today", 3.0}, {"today_card", 1.0}}));

  clock = clock.load() + 1;
  // At 19 s without contact the till is online, at 20 s it is not.
  EXPECT_EQ(centre->state()["nodes"][0]["online"], false);
  {
    Conn c = store.db();
    c.execute("UPDATE nodes SET last_seen = NULL WHERE no = 2");
  }
  // A till never heard from gets a huge age instead of a null.
  EXPECT_EQ(centre->state()["nodes"][0]["ago"], 1000000000);

  Rec r = centre->rename("2", std::string(45, 'y'));
  EXPECT_EQ(r["nodes"][0]["name"], std::string(40, 'y'));
  // Removal keeps the row and sets active to 0, after which the till's token is refused. The log
  // names it by number, not by the new name.
  r = centre->remove("2");
  EXPECT_EQ(r["nodes"][0]["active"], 0);
  EXPECT_EQ(log_of("kassalar").back(), "Vuvov 2 ayrıldı");
  EXPECT_EQ(error_text<NodeError>([&] { centre->auth(header_of(t2)); }), "AUTH");
  // An unknown number is no error and is logged like any other; text that is no number throws.
  centre->remove(77);
  EXPECT_EQ(log_of("kassalar").back(), "Vuvov 77 ayrıldı");
  EXPECT_THROW(centre->remove("x"), ValueError);
}

TEST_F(CentreTest, ScreenOperations) {
  const std::string k = login("3333"), a = login("1111");
  EXPECT_EQ(err(k, "node_state"), "Kassaları yalnız admin idarə edir");
  // A computer without a role reports the empty role and nothing else.
  EXPECT_EQ(ok(a, "node_state"), (Rec{{"role", ""}}));
  EXPECT_EQ(err(a, "node_nonsense"), "Naməlum əməliyyat");

  // Drawing a code also makes this computer the centre and starts it: the state just below says
  // "main" and on, without a node_main_on call.
  Rec code = ok(a, "node_pair_code");
  EXPECT_EQ(code["code"].get<std::string>().size(), 6u);
  EXPECT_EQ(code["minutes"], 10);
  Rec st = ok(a, "node_state");
  EXPECT_EQ(st["role"], "main");
  EXPECT_EQ(st["on"], true);
  EXPECT_EQ(st["pair_active"], true);
  // Renaming a till that does not exist passes quietly and returns the empty list.
  EXPECT_EQ(ok(a, "node_rename", {{"no", 2}, {"name", "Kassa"}})["nodes"], Rec::array());
  EXPECT_NE(err(a, "node_remove", {{"no", "iki"}}), "");
  Rec found = ok(a, "node_find");
  // What is found depends on the network the test runs in, so just the shape is checked.
  EXPECT_TRUE(found["list"].is_array());
  EXPECT_TRUE(found["ips"].is_array());

  store.set_meta("node_role", "vuvov");
  EXPECT_EQ(err(a, "node_main_on"), "Bu kompüter əlavə kassadır — əvvəl mərkəzdən ayırın");
  EXPECT_EQ(err(a, "node_pair_code"), "Bu kompüter əlavə kassadır — əvvəl mərkəzdən ayırın");
}

}  // namespace
}  // namespace zp::testing

namespace zp::testing {
namespace {

TEST(NodePortsTest, EnvironmentIsReadAsWholeNumbersOrStopsTheStart) {
  struct Case {
    const char* value;  // nullptr: unset
    int sync;           // -1: refused
  };
  // Unset and empty both give the default, and blanks around a number are dropped. 70000 is a
  // whole number but does not fit a 16-bit port, whose highest value is 65535.
  const Case cases[] = {{nullptr, 18766}, {"", 18766}, {"19000", 19000}, {" 19001 ", 19001},
                        {"abc", -1},      {"1.5", -1}, {"70000", -1}};
  for (const auto& c : cases) {
    if (c.value) setenv("ZP_SYNC_PORT", c.value, 1);
    else unsetenv("ZP_SYNC_PORT");
    // The second port stays valid throughout, so a refusal must come from ZP_SYNC_PORT.
    setenv("ZP_FIND_PORT", "19002", 1);
    if (c.sync < 0) {
      // Printing the value is fine here, because the one null case expects a port and takes the
      // other branch.
      EXPECT_THROW(ports_from_env(), std::invalid_argument) << c.value;
    } else {
      NodePorts p = ports_from_env();
      EXPECT_EQ(p.sync, c.sync) << (c.value ? c.value : "unset");
      EXPECT_EQ(p.find, 19002);
    }
  }
  // The environment belongs to the whole process, so values left behind would reach tests that run
  // later.
  unsetenv("ZP_SYNC_PORT");
  unsetenv("ZP_FIND_PORT");
}

}  // namespace
}  // namespace zp::testing
