// The real program on a full disk and at the ends it is asked for: a start
// that holds the folder's lock serves though its marker cannot be written,
// sells once room is back and writes the marker then; SIGTERM ends it as
// its keep-alive does, and another user's start serves after it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/http_client.h"
#include "bench/server_proc.h"
#include "core/pyvalue.h"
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

// The calls of one program on `port`.
struct Calls {
  uint16_t port;
  std::string token;
  bool serves() {
    return wait_until([&] { return bench::api_post(port, "boot", "{}").status == 200; }, 120s);
  }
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

}  // namespace
}  // namespace zp::testing
