// The reachability check: one ping (a stand-in here), then the scale ports.
#include "tests/scale/listener.h"
#include "tests/scale/scale_fixture.h"

namespace zp::testing {
namespace {

// Checks when a scale counts as reachable, with a shell script as ping and real listening sockets
// as the scale's ports. with_ping() writes the script and returns a Scale that runs it; the script
// leaves its arguments in `args`, so that file shows both whether ping was started and with what.
// The tests follow the check itself: address text, ping reply, then ports.
class Reach : public ScaleTest {
 protected:
  std::string args = dir.file("ping-args");
  // A ping that records its arguments, prints `out` and exits with `status`.
  Scale with_ping(const std::string& out, int status) {
    spit(dir.path() / "ping", "#!/bin/sh\necho \"$@\" > " + sh_quote(args) + "\nprintf '" + out + "'\nexit " +
                                  std::to_string(status) + "\n");
    std::filesystem::permissions(dir.path() / "ping", std::filesystem::perms::owner_all);
    ScaleTools t;
    t.ping = dir.file("ping");
    return Scale(store, dir.path().string(), t);
  }
};

TEST_F(Reach, AddressChecksComeFirst) {
  Scale s = with_ping("", 0);
  EXPECT_EQ(s.reachable(Rec()), Outcome(false, "IP ünvanı yazılmayıb"));
  EXPECT_EQ(s.reachable("  "), Outcome(false, "IP ünvanı yazılmayıb"));
  for (const char* bad : {"192.168.1.300", "192.168.1.87 -f", "1.2.3.4.5", "-c5", "0x", "1..2"})
    EXPECT_EQ(s.reachable(std::string(" ") + bad + " "),
              Outcome(false, "«" + std::string(bad) + "» düzgün IP ünvanı deyil (məs. 192.168.1.87)"));
  // The script alone writes this file, so its absence shows that no refused address got as far as
  // ping.
  EXPECT_FALSE(std::filesystem::exists(args));
  // Short, hex, octal and single-number forms pass too: 2130706433 is 0x7f000001, that is
  // 127.0.0.1.
  for (const char* good : {"127.1", "0x7f.1", "017.0.0.1", "2130706433"}) EXPECT_TRUE(ipv4_text(good)) << good;
}

TEST_F(Reach, PingAnswersWithTtl) {
  Scale s = with_ping("64 bytes from 127.64.0.1: icmp_seq=1 ttl=64 time=0.1 ms\\n", 0);
  EXPECT_EQ(s.reachable(" 127.64.0.1 "), Outcome(true, "Tərəzi şəbəkədədir (127.64.0.1)"));
  EXPECT_EQ(slurp(args), "-c 1 -W 2 127.64.0.1\n");
  s.reachable("127.64.0.1", 2);
  EXPECT_EQ(slurp(args), "-c 1 -W 2 127.64.0.1\n");
  s.reachable("127.64.0.1", 0.5);
  // -W gets whole seconds: half a second goes out as 1, not 0.
  EXPECT_EQ(slurp(args), "-c 1 -W 1 127.64.0.1\n");
}

TEST_F(Reach, PortsAfterAPingWithoutTtl) {
  // Exit status 0 alone is no answer: without a ttl in the output the check goes on to the ports.
  Scale s = with_ping("Reply: unreachable\\n", 0);
  // The scale's ports are fixed: the address is this process's own.
  const std::string ip = "127.64." + std::to_string(own_slot()) + ".2";
  EXPECT_EQ(s.reachable(ip).second.rfind("Tərəzi şəbəkədə deyil — " + ip + " cavab vermir.", 0), 0u);
  {
    Listener l(ip, 2099);
    EXPECT_EQ(s.reachable(ip), Outcome(true, "Tərəzi şəbəkədədir (" + ip + ", port 2099)"));
    // Both ports are open now and 5001 is named, so it takes precedence over 2099.
    Listener first(ip, 5001);
    EXPECT_EQ(s.reachable(ip), Outcome(true, "Tərəzi şəbəkədədir (" + ip + ", port 5001)"));
  }
  // A ping that cannot run is passed over.
  ScaleTools t;
  t.ping = dir.file("no-ping");
  Scale none(store, dir.path().string(), t);
  EXPECT_FALSE(none.reachable("127.64.0.3").first);
}

}  // namespace
}  // namespace zp::testing
