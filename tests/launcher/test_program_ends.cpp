// The real program on a full disk and at the ends it is asked for: a start
// that holds the folder's lock serves though its marker cannot be written,
// sells once room is back and writes the marker then; SIGTERM ends it as
// its keep-alive does, and another user's start serves after it. While the
// marker is owed no second program serves, whoever starts it and whenever,
// and an end then leaves no marker, a dead holder's neither.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/http_client.h"
#include "bench/server_proc.h"
#include "core/pyvalue.h"
#include "platform/processes.h"
#include "store/build_config.h"
#include "store/zp_store.h"
#include "tests/iofault/small_fs.h"
#include "tests/launcher/program_run.h"
#include "tests/platform/fake_program.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t NOBODY = 65534;
const std::vector<std::string> AS_NOBODY = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                            "--"};

bool answers(uint16_t port) { return bench::api_post(port, "boot", "{}", "", 2000).status == 200; }
bool serves(uint16_t port) {
  return wait_until([&] { return answers(port); }, 120s);
}

// The calls of one program on `port`.
struct Calls {
  uint16_t port;
  std::string token;
  bool serves() { return testing::serves(port); }
  Rec reply(const std::string& op, const Rec& body) {
    return parse_json(bench::api_post(port, op, to_json(body), token, 30000).body);
  }
  void login() { token = reply("login", Rec{{"pin", ZP_FIRST_ADMIN_PIN}})["data"]["token"].get<std::string>(); }
  Rec sell() {
    return reply("sell", Rec{{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}}, {"pay", {{"cash", 5}}}});
  }
};

void add_product(const std::string& db) {
  DataStore(db).db().execute(
      "INSERT INTO products (unit_code, code, name, price, active, fold, stock) VALUES ('P', '7', 'Un', 2.5, 1, "
      "'un', 100)");
}

// The lock file there or made by the start, no room at all or one block:
// the start holds the folder by the lock, serves, and a sale either goes or
// is refused in the till's words; once room is back a sale goes and the
// marker is written, without a restart, and SIGTERM takes it away again.
TEST(FullDiskStart, HoldingTheLockServesAndSellsOnceRoomIsBack) {
  struct Case {
    const char* name;
    bool lock_there;
    uint64_t left;
  } cases[] = {{"lock file there, 0 bytes free", true, 0},
               {"lock file there, one block free", true, 4096},
               {"no lock file, 0 bytes free", false, 0},
               {"no lock file, one block free", false, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallFs disk(16 << 20);
    ZP_NEED_SMALL_FS(disk);
    TempDir out("zp-full-start");
    const fs::path data = disk.path() / "till";
    fs::create_directory(data);
    const std::vector<std::string> env = {"ZP_NO_PING=1", "HOME=" + data.string()};
    // A till that ran here before.
    ASSERT_EQ(ended(spawn(data.string(), bench::free_port(), out.file("first.out"), env, {}, 1), 120), 0);
    add_product((data / "zelmoplus.db").string());
    if (!c.lock_there) fs::remove(data / "zelmoplus.lock");
    disk.leave(c.left);

    Calls till{bench::free_port(), ""};
    const pid_t run = spawn(data.string(), till.port, out.file("run.out"), env);
    ASSERT_TRUE(till.serves()) << read_file(out.file("run.out")) << read_file((data / "zelmoplus.log").string());
    till.login();
    const Rec full = till.sell();
    if (full["ok"] != true) {
      EXPECT_EQ(full, (Rec{{"ok", false}, {"error", "Xəta: Diskdə boş yer qalmayıb"}}));
    }
    disk.free_space();
    EXPECT_EQ(till.sell()["ok"], true);
    EXPECT_TRUE(wait_until([&] { return fs::exists(data / "zelmoplus.pid"); }, 60s)) << "the marker owed";

    ::kill(run, SIGTERM);
    const int status = ended(run, 120);
    EXPECT_EQ(status, 0);
    if (status == -1) ::kill(run, SIGKILL), ended(run, 30);
    EXPECT_FALSE(fs::exists(data / "zelmoplus.pid"));
    const std::string log = read_file((data / "zelmoplus.log").string());
    EXPECT_EQ(log.find("Traceback"), std::string::npos) << log;
  }
}

// SIGTERM of a serving till ends it in order: status 0, its marker gone;
// then another user, who cannot open root's lock file and holds the folder
// by its marker alone, serves on it.
TEST(EndSignals, SigtermEndsInOrderAndAnotherUserServesNext) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user needs root";
  TempDir dir("zp-sigterm");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path data = dir.path() / "till";
  fs::create_directory(data);
  const std::string log = (data / "zelmoplus.log").string(), lock = (data / "zelmoplus.lock").string();
  DataStore((data / "zelmoplus.db").string());
  write_file(log, "");
  write_file(lock, "");
  ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
  // Everything but root's lock file is nobody's.
  auto give_to_nobody = [&] {
    for (const auto& e : fs::recursive_directory_iterator(data))
      if (e.path().filename() != "zelmoplus.lock") {
        ASSERT_EQ(::lchown(e.path().c_str(), NOBODY, NOBODY), 0);
      }
    ASSERT_EQ(::chown(data.c_str(), NOBODY, NOBODY), 0);
  };
  give_to_nobody();
  const std::vector<std::string> env = {"ZP_NO_PING=1", "HOME=" + data.string()};

  Calls root{bench::free_port(), ""};
  const pid_t first = spawn(data.string(), root.port, dir.file("root.out"), env);
  ASSERT_TRUE(root.serves()) << read_file(log);
  ASSERT_TRUE(fs::exists(data / "zelmoplus.pid"));
  ::kill(first, SIGTERM);
  const int status = ended(first, 120);
  EXPECT_EQ(status, 0) << read_file(log);
  if (status == -1) ::kill(first, SIGKILL), ended(first, 30);
  EXPECT_FALSE(fs::exists(data / "zelmoplus.pid")) << "the marker outlived an orderly end";

  give_to_nobody();
  Calls nobody{bench::free_port(), ""};
  const pid_t second = spawn(data.string(), nobody.port, dir.file("nobody.out"), env, AS_NOBODY);
  EXPECT_TRUE(nobody.serves()) << read_file(log) << read_file(dir.file("nobody.out"));
  EXPECT_NE(read_file(log).find("Qovluğun kilid faylı işləmir (xəta kodu 13)"), std::string::npos) << read_file(log);
  ::kill(second, SIGHUP);
  EXPECT_EQ(ended(second, 120), 0);
  EXPECT_FALSE(fs::exists(data / "zelmoplus.pid"));
  EXPECT_EQ(read_file(log).find("Traceback"), std::string::npos) << read_file(log);
}

// A till's folder on a small disk that a till ran on before: nobody's, but
// for root's lock file open to root alone (as after root once started
// there). Its log is on another disk, so what the programs say there is
// kept while this one is full.
struct SmallTill {
  SmallFs disk{16 << 20};
  TempDir out{"zp-small-till"};
  fs::path data, marker;
  std::string log;

  void setup() {
    ASSERT_EQ(::chmod(disk.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(out.path().c_str(), 0755), 0);
    data = disk.path() / "till";
    marker = data / "zelmoplus.pid";
    fs::create_directory(data);
    log = out.file("zelmoplus.log");
    write_file(log, "");
    ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
    fs::create_symlink(log, data / "zelmoplus.log");
    ASSERT_EQ(ended(spawn(data.string(), bench::free_port(), out.file("before.out"), {"ZP_NO_PING=1"}, {}, 1), 120), 0);
    ASSERT_EQ(::chmod((data / "zelmoplus.lock").c_str(), 0600), 0);
    for (const auto& e : fs::recursive_directory_iterator(data))
      if (e.path().filename() != "zelmoplus.lock") {
        ASSERT_EQ(::lchown(e.path().c_str(), NOBODY, NOBODY), 0);
      }
    ASSERT_EQ(::chown(data.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chown(log.c_str(), NOBODY, NOBODY), 0);
  }
  pid_t start(uint16_t port, const std::string& name, bool as_nobody = false) {
    return spawn(data.string(), port, out.file(name + ".out"), {"ZP_NO_PING=1", "HOME=" + data.string()},
                 as_nobody ? AS_NOBODY : std::vector<std::string>{});
  }
  // Ended by `sig` in order within the bound, else killed.
  void end(pid_t pid, int sig = SIGTERM) {
    ::kill(pid, sig);
    const int status = ended(pid, 120);
    EXPECT_EQ(status, 0) << read_file(log);
    if (status == -1) ::kill(pid, SIGKILL), ended(pid, 30);
  }
};

// Root's till starts on a full disk: it holds the lock and owes its marker.
// Room comes back, and a second start follows 0, 4 or 7 s later, as root,
// who opens the lock file, or as nobody, who cannot: at no poll do both
// answer, the second is refused in the till's words, and the first writes
// its marker and serves on.
TEST(OwedMarker, NeverTwoProgramsServeOneFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user and a small disk need root";
  for (const bool nobody : {false, true})
    for (const int after : {0, 4, 7}) {
      SCOPED_TRACE(std::string(nobody ? "nobody" : "root") + " " + std::to_string(after) + " s after room is back");
      SmallTill t;
      ZP_NEED_SMALL_FS(t.disk);
      t.setup();
      if (HasFatalFailure()) return;
      t.disk.fill();
      const uint16_t port = bench::free_port(), port2 = bench::free_port();
      const pid_t first = t.start(port, "first");
      ASSERT_TRUE(serves(port)) << read_file(t.log);
      ASSERT_FALSE(fs::exists(t.marker));
      t.disk.free_space();
      std::this_thread::sleep_for(std::chrono::seconds(after));

      const pid_t second = t.start(port2, "second", nobody);
      int both = 0, st = 0;
      bool gone = false;
      const auto until = std::chrono::steady_clock::now() + 120s;
      while (!gone && std::chrono::steady_clock::now() < until) {
        both += answers(port) && answers(port2);
        gone = ::waitpid(second, &st, WNOHANG) == second;
      }
      EXPECT_EQ(both, 0) << "polls at which two programs served";
      if (!gone) ::kill(second, SIGKILL), ended(second, 30);
      EXPECT_TRUE(gone && WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
      EXPECT_NE(read_file(t.log).find("Zelmo + bu qovluqda artıq işə düşür (baza yenilənə bilər): " + t.data.string() +
                                      ". Hazır olanda onun pəncərəsi açılacaq; bu başlanğıc dayandırıldı."),
                std::string::npos)
          << read_file(t.log);
      EXPECT_TRUE(answers(port));
      EXPECT_TRUE(wait_until([&] { return read_file(t.marker).ends_with("\nlock\nroot\n"); }, 60s)) << "the marker owed";
      t.end(first);
      EXPECT_FALSE(fs::exists(t.marker));
    }
}

// Where no lock kept the other off (a folder that takes no locks, an
// earlier build), a live program's marker stands where root's till owes its
// own, the disk still full or room back: root's till says why and ends in
// order, and the other's marker stays.
TEST(OwedMarker, AnotherProgramsLiveMarkerStopsTheHolderInOrder) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk needs root";
  for (const bool room : {false, true}) {
    SCOPED_TRACE(room ? "room back" : "no room");
    SmallTill t;
    ZP_NEED_SMALL_FS(t.disk);
    t.setup();
    if (HasFatalFailure()) return;
    // This test's own process stands for the other program, which runs.
    const std::string theirs = platform::process_tag() + "\nmark\nnobody\n";
    write_file(t.disk.file("staged"), theirs);
    t.disk.fill();
    const uint16_t port = bench::free_port();
    const pid_t first = t.start(port, "first");
    ASSERT_TRUE(serves(port)) << read_file(t.log);
    fs::rename(t.disk.file("staged"), t.marker);
    if (room) t.disk.free_space();
    const int status = ended(first, 120);
    EXPECT_EQ(status, 0);
    if (status == -1) ::kill(first, SIGKILL), ended(first, 30);
    const std::string log = read_file(t.log);
    EXPECT_NE(log.find("Zelmo + dayandırıldı: bu qovluqda başqa proqram da işləyir (qovluğu «nobody» "
                       "istifadəçisinin proqramı tutub): " +
                       t.data.string() + ". Bir qovluqda iki proqram satış apara bilməz; satışı o proqramda davam "
                                         "etdirin.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Ending on a request to end\n"), std::string::npos) << log;
    EXPECT_EQ(read_file(t.marker), theirs);
    EXPECT_EQ(log.find("Traceback"), std::string::npos) << log;
  }
}

// A till killed (its marker stays), the next start on a full disk serving
// and owing its own, then SIGTERM or SIGHUP at once or 2 s after room comes
// back: that end leaves no marker.
TEST(OwedMarker, AnEndSoonAfterRoomComesBackLeavesNoMarker) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk needs root";
  for (const int sig : {SIGTERM, SIGHUP})
    for (const int after : {0, 2}) {
      SCOPED_TRACE(std::string(sig == SIGTERM ? "SIGTERM " : "SIGHUP ") + std::to_string(after) + " s after");
      SmallTill t;
      ZP_NEED_SMALL_FS(t.disk);
      t.setup();
      if (HasFatalFailure()) return;
      const uint16_t port = bench::free_port();
      const pid_t killed = t.start(port, "killed");
      ASSERT_TRUE(serves(port)) << read_file(t.log);
      ::kill(killed, SIGKILL);
      ended(killed, 30);
      ASSERT_TRUE(fs::exists(t.marker));
      t.disk.fill();
      const pid_t run = t.start(port, "run");
      ASSERT_TRUE(serves(port)) << read_file(t.log);
      t.disk.free_space();
      std::this_thread::sleep_for(std::chrono::seconds(after));
      t.end(run, sig);
      EXPECT_FALSE(fs::exists(t.marker)) << read_file(t.marker);
    }
}

}  // namespace
}  // namespace zp::testing
