// DIGI network upload: number probe, hosts entry, the tool's search and its
// run against a stand-in transfer program and a stand-in scale on loopback.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "core/pyvalue.h"
#include "tests/fs_fault.h"
#include "tests/scale/listener.h"
#include "tests/scale/scale_fixture.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the DIGI network path from the bottom up: the scale's number, the hosts entry, the search
// for the transfer program, then whole sends. A scale's port is a base plus its number, and the
// base is moved to BASE so that loopback listeners can play the scale. The sends run one Python
// script in the program's place and another as the scale; the hosts file and the port base are
// handed over through the environment.
const std::string HERE = ZP_SOURCE_DIR "/tests/scale/";
// Scale ports of the tests: 2000 and up may hold this computer's own
// services on every address, so the stand-ins listen higher, in a block of
// this process's own.
const int BASE = 23000 + 100 * own_slot();

TEST(DigiNumber, FirstGuessFromTheAddress) {
  // A last part such as 87 or 10 is the number itself. 5 and 150, an empty last part and a name
  // without dots all give 99, and blanks round the address do not count.
  const std::pair<const char*, int> cases[] = {{"192.168.1.87", 87}, {"192.168.1.5", 99}, {"192.168.1.150", 99},
                                               {"192.168.1.", 99},   {"scale", 99},         {" 10.0.0.10 ", 10}};
  for (auto [ip, want] : cases) EXPECT_EQ(digi::scale_number(ip), want) << ip;
}

TEST(DigiNumber, ProbeFirstGuessThenLowestOpenPort) {
  {
    // The guess from the address, 87, is open and is taken at once. This listener ends with the
    // block.
    Listener l("127.61.0.87", BASE + 87);
    EXPECT_EQ(digi::detect_number("127.61.0.87", BASE), 87);
  }
  // The address ending in 5 is guessed as 99, whose port is closed, so the ports are swept and 3
  // wins over 40. The address ending in 6 has no listener and gives no number.
  Listener a("127.61.0.5", BASE + 3), b("127.61.0.5", BASE + 40);
  EXPECT_EQ(digi::detect_number("127.61.0.5", BASE), 3);
  EXPECT_EQ(digi::detect_number("127.61.0.6", BASE), std::nullopt);
  EXPECT_TRUE(digi::port_open("127.61.0.5", BASE + 40));
  EXPECT_FALSE(digi::port_open("127.61.0.5", BASE + 41));
}

class DigiHosts : public ScaleTest {
 protected:
  // A folder for hosts alone, so that leftovers can be counted without the database's files.
  fs::path etc = dir.path() / "etc";
  std::string hosts = (etc / "hosts").string();
  void SetUp() override { fs::create_directories(etc); }
  size_t files_in_etc() { return static_cast<size_t>(std::distance(fs::directory_iterator(etc), fs::directory_iterator())); }
};

TEST_F(DigiHosts, EntryCheck) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"127.0.0.1 localhost\n192.168.1.87    s0087 # scale\n", true},
      {"#192.168.1.87 S0087\n", false},
      {"192.168.1.87 S0087\n192.168.1.90 S0087\n", false},
      {"192.168.1.90 S0087\n192.168.1.87 S0087\n", false},
      {"192.168.1.87 S00870\n", false},
      {"192.168.1.87\n", false},
  };
  // The name matches in either case and a comment after it is ignored. A second line giving S0087
  // another address spoils the entry, whether it stands before or after the right one, and S00870
  // is a different name.
  for (const auto& c : cases) {
    spit(hosts, c.text);
    EXPECT_EQ(digi::hosts_ok(hosts, "192.168.1.87", "S0087"), c.ok) << c.text;
  }
  EXPECT_FALSE(digi::hosts_ok(dir.file("missing"), "192.168.1.87", "S0087"));
}

TEST_F(DigiHosts, FixDropsOnlyEntriesNamingTheScale) {
  // Comments, names that merely contain the scale's, and other lines stay.
  spit(hosts, "127.0.0.1 localhost\n10.0.0.9 printerS0087\n# S0087 old comment\n10.0.0.5 S0087 scale-old\n"
              "192.168.1.90 S0087\n10.0.0.1 S00870\n10.0.0.2 other s0087 # x\n  10.0.0.3\tS0087\n"
              "10.0.0.4 kassa # S0087\n192.168.1.87 S0087\n");
  fs::permissions(hosts, fs::perms(0644));
  EXPECT_EQ(digi::hosts_fix(hosts, "192.168.1.87", "S0087"), Outcome(true, ""));
  EXPECT_EQ(slurp(hosts), "127.0.0.1 localhost\r\n10.0.0.9 printerS0087\r\n# S0087 old comment\r\n10.0.0.1 S00870\r\n"
                          "10.0.0.4 kassa # S0087\r\n192.168.1.87    S0087\r\n");
  // A new file takes the old one's place, so the mode has to be carried over to it.
  EXPECT_EQ(fs::status(hosts).permissions(), fs::perms(0644));
  // Nothing is left beside it.
  EXPECT_EQ(files_in_etc(), 1u);

  ScaleTools t;
  t.hosts = hosts;
  Scale s(store, dir.path().string(), t);
  // The service trims the address and pads the number to four digits, so 5 becomes S0005.
  EXPECT_EQ(s.hosts_fix(" 192.168.1.5 ", 5),
            (Rec{{"ok", true}, {"message", "Hazırdır — indi yenidən «Tərəziyə göndər» basın"}}));
  EXPECT_NE(slurp(hosts).find("192.168.1.5    S0005\r\n"), std::string::npos);
  EXPECT_THROW(s.hosts_fix("192.168.1.5", "x"), ValueError);
}

TEST_F(DigiHosts, AFailedWriteLeavesTheFileWhole) {
  // The row of 200 signs makes the rewritten text far longer than the 64 bytes allowed below.
  const std::string before = "127.0.0.1 localhost\n" + std::string(200, '#') + "\n10.0.0.5 S0087\n";
  spit(hosts, before);
  // The new file cannot grow past 64 bytes: the write fails half way.
  const pid_t pid = ::fork();
  // The limit is set in a child because it would hold for the whole process, and a lowered hard
  // limit cannot normally be raised again. With SIGXFSZ ignored, the write returns an error
  // instead of killing the child. The verdict travels in the exit code, as a failed EXPECT there
  // would not reach the parent, and _exit skips the exit handlers and buffers copied from it.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const auto [ok, msg] = digi::hosts_fix(hosts, "192.168.1.87", "S0087");
    ::_exit(!ok && msg == "hosts faylı yazılmadı: File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(slurp(hosts), before);
  EXPECT_EQ(files_in_etc(), 1u);
  {
    // The new file is synced before it goes over the old one.
    FsFault refuse(FsFault::of(platform::FsCall::sync, "hosts"));
    EXPECT_EQ(digi::hosts_fix(hosts, "192.168.1.87", "S0087"),
              Outcome(false, "hosts faylı yazılmadı: No space left on device"));
    // Shows that the sync was really reached and refused, so the message above comes from it and
    // not from an earlier step.
    EXPECT_EQ(refuse.failed(), 1u);
  }
  EXPECT_EQ(slurp(hosts), before);
  EXPECT_EQ(files_in_etc(), 1u);
}

TEST_F(DigiHosts, FixRefusesWhatIsNoAddress) {
  spit(hosts, "127.0.0.1 localhost\n");
  for (const char* ip : {"192.168.1.87\"", "192.168.1 .87", "192.168.1.87\n1.2.3.4", "scale.local", "1.2.3.256", "1.2.3"}) {
    auto [ok, msg] = digi::hosts_fix(hosts, ip, "S0087");
    EXPECT_FALSE(ok);
    EXPECT_EQ(msg.rfind("hosts faylı yazılmadı: ", 0), 0u) << ip;
  }
  EXPECT_EQ(slurp(hosts), "127.0.0.1 localhost\n");
  auto [ok, msg] = digi::hosts_fix(dir.file("no/such/hosts"), "192.168.1.87", "S0087");
  EXPECT_FALSE(ok);
  EXPECT_EQ(msg, "hosts faylı yazılmadı: No such file or directory");
}

TEST_F(ScaleTest, FindToolDepthOrderAndSkippedFolders) {
  const fs::path a = dir.path() / "a", b = dir.path() / "b";
  // Four folders below the root is too deep to be found; three, as in the next copy, is the
  // deepest place that is. The name matches in capitals and in small letters.
  spit(a / "1" / "2" / "3" / "4" / "TWSWTCP.EXE", "x");
  EXPECT_EQ(digi::find_tool({a.string()}), std::nullopt);
  spit(a / "1" / "2" / "3" / "twswtcp.exe", "x");
  EXPECT_EQ(digi::find_tool({a.string()}), (a / "1" / "2" / "3" / "twswtcp.exe").string());
  spit(b / "TWSWTCP.EXE", "x");
  // The order of the roots decides, not the depth: the copy three folders down in a wins over the
  // one at the top of b. A root that does not exist is passed over.
  EXPECT_EQ(digi::find_tool({(dir.path() / "none").string(), a.string(), b.string()}),
            (a / "1" / "2" / "3" / "twswtcp.exe").string());
  EXPECT_EQ(digi::find_tool({a.string()}, {"1"}), std::nullopt);
  EXPECT_EQ(digi::find_tool({"", (dir.path() / "none").string()}), std::nullopt);
}

// A DIGI scale on a loopback address of its own, a stand-in transfer program
// in the program folder and a hosts file of the test.
class DigiSend : public ScaleTest {
 protected:
  std::string hosts = dir.file("hosts");
  std::string decoded = dir.file("decoded.json");
  fs::path app = dir.path() / "app";
  // tools() reads hosts and dir, so hosts and app must be declared above this member. The member
  // does not get in the way of the namespace: before :: only namespaces, types and templates are
  // looked up, so digi::upload still works in these tests.
  Scale digi{store, app.string(), tools()};
  ScaleTools tools() {
    ScaleTools t;
    t.hosts = hosts;
    t.local_base = dir.file("local");
    t.digi_port_base = BASE;
    return t;
  }

  void SetUp() override {
    // There is no line for a scale, so a send that needs one is answered with the hosts request
    // until the test adds it.
    spit(hosts, "127.0.0.1 localhost\n");
    fs::create_directories(app / "terezi_digi");
    // The script takes the name and place of the real program, so the ordinary search finds it.
    fs::copy_file(HERE + "fake_digi_tool.py", app / "terezi_digi" / "TWSWTCP.EXE");
    ::setenv("ZP_FAKE_HOSTS", hosts.c_str(), 1);
    ::setenv("ZP_FAKE_PORT_BASE", std::to_string(BASE).c_str(), 1);
    store.set_meta("scale_brand", "digi");
    product("7", "Alma", 2.5);
    product("0042", "Şəkər tozu", 0.445);
  }
  void start_scale(const std::string& ip, int port) {
    std::system(("/usr/bin/python3 " + HERE + "fake_digi_scale.py " + ip + " " + std::to_string(port) + " " +
                 sh_quote(decoded) + " &")
                    .c_str());
    // The & lets the shell return at once, so the test waits for the .ready file before it goes on
    // to send.
    ASSERT_TRUE(wait_until([&] { return fs::exists(decoded + ".ready"); }));
  }
};

TEST_F(DigiSend, HostsAnswerThenFixThenUpload) {
  start_scale("127.62.0.87", BASE + 87);
  // The port answers but hosts has no S0087, so nothing is sent. The answer carries the number and
  // address, which go straight into hosts_fix below.
  Rec r = digi.send(Rec(), "127.62.0.87");
  EXPECT_EQ(r.dump(), Rec({{"ok", false}, {"hosts", true}, {"n", 87}, {"ip", "127.62.0.87"},
                           {"message", "Windows-a bir dəfə «127.62.0.87 S0087» yazılmalıdır (DIGI belə tələb edir). "
                                       "Windows icazə soruşacaq — «Bəli» basın."}})
                          .dump());
  EXPECT_EQ(digi.hosts_fix(r["ip"], r["n"])["ok"], true);
  r = digi.send(Rec(), "127.62.0.87");
  EXPECT_EQ(r, (Rec{{"ok", true}, {"message", "2 PLU tərəziyə yazıldı (127.62.0.87)"}, {"count", 2}}));
  // The empty list passed to send stands for the shop's own weighed goods. 2.5 goes out as 250 and
  // 0.445 as 45, halves rounding up; code 0042 becomes PLU 42, and names are padded to 17
  // characters.
  EXPECT_EQ(parse_json(slurp(decoded)),
            parse_json(R"([{"plu": 7, "price": 250, "flag": "22", "code": 7, "name": "Alma             ", "tail": "0c00"},
                          {"plu": 42, "price": 45, "flag": "22", "code": 42, "name": "Seker tozu       ", "tail": "0c00"}])"));
  const fs::path work = dir.path() / "local" / "Dorvane" / "digi";
  EXPECT_TRUE(fs::exists(work / "TWSWTCP.EXE"));
  // Two records of 94 characters with nothing between them.
  EXPECT_EQ(slurp(work / "sm87f25.dat").size(), 188u);
}

TEST_F(DigiSend, SweepFindsTheNumberAndRefusalsComeFirst) {
  // Hosts has no entry here either, yet the silent scale is what gets reported: the probe comes
  // before the hosts check.
  EXPECT_EQ(error_text<ScaleError>([&] { digi.send(Rec(), "127.62.0.5"); }),
            "DIGI tərəzisi 127.62.0.5 ünvanında cavab vermir (port 2001–2099). IP-ni, kabeli və tərəzinin açıq olmasını "
            "yoxlayın.");
  start_scale("127.62.0.5", BASE + 5);
  // The address ends in 5, which is guessed as 99; the sweep finds 5, so the name needed is S0005.
  spit(hosts, "127.62.0.5 S0005\n");
  EXPECT_EQ(digi.send(Rec(), "127.62.0.5")["ok"], true);
  EXPECT_EQ(parse_json(slurp(decoded)).size(), 2u);

  fs::remove_all(app / "terezi_digi");
  EXPECT_EQ(error_text<ScaleError>([&] { digi.send(Rec(), "127.62.0.5"); }),
            "DIGI ötürmə proqramı (TWSWTCP.EXE) tapılmadı — proqramı yenidən quraşdırın.");
  // A copy among the backups is not taken for the program.
  spit(app / "backups" / "TWSWTCP.EXE", "x");
  EXPECT_EQ(error_text<ScaleError>([&] { digi.send(Rec(), "127.62.0.5"); }),
            "DIGI ötürmə proqramı (TWSWTCP.EXE) tapılmadı — proqramı yenidən quraşdırın.");
}

TEST_F(DigiSend, ToolOutcomes) {
  spit(hosts, "127.63.0.40 S0040\n");
  const std::string tool = (app / "terezi_digi" / "TWSWTCP.EXE").string();
  Rec items = Rec::array({Rec{{"plu", 1}, {"name", "a"}, {"price_qepik", 5}}});
  // Upload is called directly with the number given, so no probe runs and the tool itself meets
  // the closed port.
  digi::UploadEnv env{hosts, dir.file("work"), 20s};
  // Nothing listens: the tool cannot connect.
  auto [ok, msg] = digi::upload(items, "127.63.0.40", tool, 40, env);
  EXPECT_FALSE(ok);
  EXPECT_EQ(msg.rfind("tərəziyə qoşulmaq alınmadı — IP, kabel və tərəzinin açıq olmasını yoxlayın. Kod: 3 • Cannot connect to S0040", 0), 0u) << msg;
  // No "error" file: the code is "?".
  ::setenv("ZP_FAKE_MODE", "noerror", 1);
  start_scale("127.63.0.40", BASE + 40);
  std::tie(ok, msg) = digi::upload(items, "127.63.0.40", tool, 40, env);
  // One item makes one record, hence 94 bytes in the tool's own output, which is added after the
  // code.
  EXPECT_EQ(msg, "tərəzi xəta qaytardı. Kod: ? • sent 94 bytes\nscale says OK");
  // Past the time limit the tool is stopped.
  ::setenv("ZP_FAKE_MODE", "hang", 1);
  env.limit = 500ms;
  std::tie(ok, msg) = digi::upload(items, "127.63.0.40", tool, 40, env);
  EXPECT_EQ(msg, "Tərəzi cavab vermədi (vaxt bitdi) — tərəzinin açıq və şəbəkədə olduğunu yoxlayın");
  // An F25 file that cannot be synced leaves the last one whole.
  const fs::path f25 = fs::path(env.work) / "sm40f25.dat";
  // Taken before the fault. The next upload carries PLU 2 instead of 1, so a replaced file would
  // differ from this copy.
  const std::string last = slurp(f25);
  {
    FsFault fault(FsFault::of(platform::FsCall::sync));
    EXPECT_EQ(digi::upload(Rec::array({Rec{{"plu", 2}, {"name", "b"}, {"price_qepik", 7}}}), "127.63.0.40", tool, 40, env),
              Outcome(false, "sm40f25.dat yazılmadı"));
  }
  EXPECT_FALSE(last.empty());
  EXPECT_EQ(slurp(f25), last);
  EXPECT_EQ(durable_temps(env.work), 0u);
  // Refusals before anything is written.
  EXPECT_EQ(digi::upload(Rec::array(), "127.63.0.40", tool, 40, env), Outcome(false, "Çəki malı yoxdur"));
  // Hosts names only S0040. For number 41 the message is the bare word HOSTS, not a sentence for
  // the user.
  EXPECT_EQ(digi::upload(items, "127.63.0.41", tool, 41, env), Outcome(false, "HOSTS"));
  Rec bad = Rec::array({Rec{{"plu", 1}, {"name", "a"}, {"price_qepik", -5}}});
  EXPECT_EQ(digi::upload(bad, "127.63.0.40", tool, 40, env), Outcome(false, "PLU 1: qiymət çox böyükdür"));
  EXPECT_EQ(digi::upload(items, "127.63.0.40", dir.file("nothing"), 40, env).first, false);
}

}  // namespace
}  // namespace zp::testing
