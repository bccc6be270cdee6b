// The real program, one per data folder whatever the folder's lock file:
// one that another user made, a folder where lock calls fail, two users on
// one folder; a start whose port another program holds; a restore's end
// while a listing of the 1C folder hangs, and the keep-alive's end while a
// mirror is written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/http_client.h"
#include "bench/server_proc.h"
#include "core/rec.h"
#include "store/build_config.h"
#include "store/zp_store.h"
#include "tests/launcher/program_run.h"
#include "tests/iofault/small_fs.h"
#include "tests/launcher/stub_http.h"
#include "tests/platform/fake_program.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// A start on a folder another program has: refused, said on its terminal
// and in the log, and never served.
TEST(OneProgramPerFolder, ASecondIsKeptOffUntilTheFirstEnds) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool another_user;  // the lock file is another user's, this one may only read it
    bool no_locks;      // every lock call of the lock file fails (ENOLCK)
  } cases[] = {{"a lock file of another user", true, false}, {"lock calls that fail", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("zp-one-program");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path data = dir.path() / "till";
    fs::create_directory(data);
    std::vector<std::string> env =
        c.no_locks ? shim_env({"ZP_SHIM_NO_LOCKS=1"}) : std::vector<std::string>{"ZP_NO_PING=1"};
    std::vector<std::string> as;
    env.push_back("HOME=" + data.string());
    if (c.another_user) {
      const std::string lock = (data / "zelmoplus.lock").string();
      write_file(lock, "");
      if (root) {
        // Root writes every file: the programs run as "nobody" on root's file.
        ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
        as = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
      } else {
        ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
      }
    }
    const std::string log = (data / "zelmoplus.log").string();
    auto serving = [&](size_t n) {
      return wait_until([&] { return count(read_file(log), "Serving ") >= n; }, 120s);
    };

    const pid_t first = spawn(data.string(), bench::free_port(), dir.file("first.out"), env, as);
    ASSERT_TRUE(serving(1)) << read_file(log) << read_file(dir.file("first.out"));
    const pid_t second = spawn(data.string(), bench::free_port(), dir.file("second.out"), env, as);
    EXPECT_EQ(ended(second, 60), 0);
    const std::string at_second = read_file(log);
    EXPECT_EQ(count(at_second, "Serving "), 1u) << at_second;
    EXPECT_NE(at_second.find("Zelmo + bu qovluqda artıq işə düşür (baza yenilənə bilər): " + data.string() +
                             ". Hazır olanda onun pəncərəsi açılacaq; bu başlanğıc dayandırıldı."),
              std::string::npos)
        << at_second;
    if (c.no_locks) {
      EXPECT_NE(at_second.find("Qovluğun kilid faylı işləmir (xəta kodu 37); ikinci proqramın qarşısını "
                               "zelmoplus.pid faylı alır"),
                std::string::npos)
          << at_second;
    }

    // Once the first is gone (a crash: its marker stays), a start serves.
    ::kill(first, SIGKILL);
    ended(first, 30);
    const pid_t third = spawn(data.string(), bench::free_port(), dir.file("third.out"), env, as);
    EXPECT_TRUE(serving(2)) << read_file(log);
    ::kill(third, SIGKILL);
    ended(third, 30);
    for (const char* bad : {"Traceback", "No lock", "kilidlənmədi"})
      EXPECT_EQ(read_file(log).find(bad), std::string::npos) << bad;
  }
}

// Two real users on one data folder, each holding it by the lock or by the
// marker: root by the lock, or by the marker where its lock calls fail;
// "nobody" by the lock on a lock file of its own, or by the marker where the
// lock file is root's and closed to it. Whoever comes first, the second is
// refused and told whose program holds the folder; once the first is killed
// (its marker stays), the second serves.
TEST(OneProgramPerFolder, TwoUsersEitherWayEitherOrderOneServes) {
  if (::geteuid() != 0) GTEST_SKIP() << "two real users need root";
  constexpr uid_t NOBODY = 65534;
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                              "--"};
  for (const bool root_locks : {true, false})
    for (const bool nobody_locks : {true, false})
      for (const bool root_first : {true, false}) {
        SCOPED_TRACE(std::string("root by ") + (root_locks ? "lock" : "marker") + ", nobody by " +
                     (nobody_locks ? "lock" : "marker") + (root_first ? ", root first" : ", nobody first"));
        TempDir dir("zp-two-users");
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const fs::path data = dir.path() / "till";
        fs::create_directory(data);
        const std::string log = (data / "zelmoplus.log").string(), lock = (data / "zelmoplus.lock").string();
        DataStore((data / "zelmoplus.db").string());
        write_file(log, "");
        write_file(lock, "");
        // Root's files are open to root alone, as its program leaves them.
        auto give_to_nobody = [&] {
          for (const auto& e : fs::recursive_directory_iterator(data)) {
            const std::string name = e.path().filename().string();
            if (name == "zelmoplus.pid" || (name == "zelmoplus.lock" && !nobody_locks)) continue;
            ASSERT_EQ(::lchown(e.path().c_str(), NOBODY, NOBODY), 0) << e.path();
          }
          ASSERT_EQ(::chown(data.c_str(), NOBODY, NOBODY), 0);
        };
        give_to_nobody();
        ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);

        struct Start {
          const char* user;
          std::vector<std::string> env, prefix;
          const char* by_marker;  // what its log says when the marker alone holds the folder
        };
        const std::string home = "HOME=" + data.string();
        const Start root{"root",
                         root_locks ? std::vector<std::string>{"ZP_NO_PING=1", home}
                                    : shim_env({"ZP_SHIM_NO_LOCKS=1", home}),
                         {},
                         root_locks ? nullptr : "Qovluğun kilid faylı işləmir (xəta kodu 37)"};
        const Start nobody{"nobody", {"ZP_NO_PING=1", home}, as_nobody,
                           nobody_locks ? nullptr : "Qovluğun kilid faylı işləmir (xəta kodu 13)"};
        // Each start served holds the folder the way its case says.
        auto held_as = [&](const Start& a, const Start& b) {
          for (const Start* st : {&a, &b}) {
            if (!st->by_marker) continue;
            EXPECT_EQ(count(read_file(log), st->by_marker), 1u) << st->user << read_file(log);
          }
          EXPECT_EQ(count(read_file(log), "Qovluğun kilid faylı işləmir"),
                    (a.by_marker ? 1u : 0u) + (b.by_marker ? 1u : 0u));
        };
        const Start& first = root_first ? root : nobody;
        const Start& second = root_first ? nobody : root;
        auto serving = [&](size_t n) {
          return wait_until([&] { return count(read_file(log), "Serving ") >= n; }, 120s);
        };

        const pid_t one = spawn(data.string(), bench::free_port(), dir.file("first.out"), first.env, first.prefix);
        ASSERT_TRUE(serving(1)) << read_file(log) << read_file(dir.file("first.out"));
        held_as(first, Start{});
        const pid_t two = spawn(data.string(), bench::free_port(), dir.file("second.out"), second.env, second.prefix);
        EXPECT_EQ(ended(two, 60), 0);
        const std::string at_second = read_file(log);
        EXPECT_EQ(count(at_second, "Serving "), 1u) << at_second;
        EXPECT_EQ(count(at_second, "Zelmo + bu qovluqda artıq işə düşür (baza yenilənə bilər): " + data.string() +
                                       ". Hazır olanda onun pəncərəsi açılacaq; bu başlanğıc dayandırıldı. Qovluğu «" +
                                       first.user + "» istifadəçisinin proqramı tutub.\n"),
                  1u)
            << at_second;

        ::kill(one, SIGKILL);
        ended(one, 30);
        give_to_nobody();
        const pid_t three = spawn(data.string(), bench::free_port(), dir.file("third.out"), second.env, second.prefix);
        EXPECT_TRUE(serving(2)) << read_file(log) << read_file(dir.file("third.out"));
        held_as(first, second);
        ::kill(three, SIGKILL);
        ended(three, 30);
        EXPECT_EQ(read_file(log).find("Traceback"), std::string::npos) << read_file(log);
      }
}

// A data folder where every lock fails, SQLite's too: said in the user's
// words, not SQLite's alone, and the start ends.
TEST(OneProgramPerFolder, AFolderWhoseLocksAllFailIsSaidAndTheStartEnds) {
  TempDir dir("zp-no-locks");
  const fs::path data = dir.path() / "till";
  fs::create_directory(data);
  const pid_t run = spawn(data.string(), bench::free_port(), dir.file("run.out"),
                          shim_env({"ZP_SHIM_NO_LOCKS=2", "HOME=" + data.string()}));
  EXPECT_EQ(ended(run, 120), 1);
  const std::string log = read_file((data / "zelmoplus.log").string());
  EXPECT_EQ(count(log, "Zelmo + açılmadı: məlumat qovluğunun diskində fayl kilidləri işləmir (xəta kodu 37), baza "
                       "orada açılmır: " +
                           data.string() + ". Qovluğu kilidləri işləyən diskə (kompüterin öz diskinə) köçürün.\n"),
            1u)
      << log;
  for (const char* bad : {"Traceback", "Serving "}) EXPECT_EQ(log.find(bad), std::string::npos) << bad << "\n" << log;
}

// A full disk, and a lock file of another user that this one cannot open:
// neither the lock nor the marker can be had, so the start ends rather than
// serve beside a program that may hold the folder.
TEST(OneProgramPerFolder, AFullDiskWithAnUnreadableLockFileKeepsTheStartOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's lock file needs root";
  SmallFs disk(8 << 20);
  ZP_NEED_SMALL_FS(disk);
  TempDir out("zp-full-disk");
  const auto dir_out = [&] { return out.file("run.out"); };
  const fs::path data = disk.path() / "till";
  fs::create_directory(data);
  ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(disk.path().c_str(), 0755), 0);
  const std::vector<std::string> env = {"ZP_NO_PING=1", "HOME=" + data.string()},
                                 as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                              "--"};
  // A till that ran here before, then root's lock file in place of its own.
  ASSERT_EQ(ended(spawn(data.string(), bench::free_port(), dir_out(), env, as_nobody, 1), 120), 0);
  fs::remove(data / "zelmoplus.lock");
  write_file((data / "zelmoplus.lock").string(), "");
  ASSERT_EQ(::chmod((data / "zelmoplus.lock").c_str(), 0600), 0);
  disk.fill();
  const pid_t run = spawn(data.string(), bench::free_port(), dir_out(), env, as_nobody, 5);
  const int status = ended(run, 120);
  EXPECT_EQ(status, 1);
  if (status == -1) ::kill(run, SIGKILL), ended(run, 30);
  EXPECT_FALSE(fs::exists(data / "zelmoplus.pid"));
}

TEST(OneProgramPerFolder, APortAnotherProgramHoldsIsSaidAndTheStartEnds) {
  TempDir dir("zp-port-taken");
  int port = 0;
  const int held = listen_on(0, &port);  // takes connections, never answers
  const pid_t run = spawn(dir.path().string(), static_cast<uint16_t>(port), dir.file("run.out"), {"ZP_NO_PING=1"});
  EXPECT_EQ(ended(run, 120), 1);
  ::close(held);
  const std::string log = read_file(dir.file("zelmoplus.log"));
  EXPECT_EQ(count(log, "Zelmo + açılmadı: 127.0.0.1:" + std::to_string(port) +
                           " portunu başqa proqram tutub. O proqramı bağlayıb yenidən başladın.\n"),
            1u)
      << log;
  for (const char* bad : {"Traceback", "Address already in use", "Serving "})
    EXPECT_EQ(log.find(bad), std::string::npos) << bad << "\n" << log;
}

// The start's clean-up is inside a listing of the 1C folder that answers
// only after five minutes (an accountant's PC switched off): a restore
// still ends the process soon after its answer, as it does otherwise.
TEST(QuickEnd, ARestoreEndsTheProcessWhileAListingHangs) {
  TempDir dir("zp-quick-end");
  const fs::path data = dir.path() / "till", onec = fs::canonical(dir.path()) / "1c";
  fs::create_directories(data);
  fs::create_directories(onec);
  {
    DataStore s((data / "zelmoplus.db").string());
    s.set_meta("onec_enabled", "1");
    s.set_meta("onec_dir", onec.string());
  }
  const std::string seen = dir.file("seen");
  const uint16_t port = bench::free_port();
  const pid_t pid = spawn(data.string(), port, dir.file("run.out"),
                          shim_env({"ZP_SHIM_SLOW_DIR=" + onec.string(), "ZP_SHIM_SLOW_S=300", "ZP_SHIM_SEEN=" + seen}));
  ASSERT_TRUE(wait_until([&] { return fs::exists(seen); }, 120s)) << read_file(dir.file("run.out"));
  ASSERT_TRUE(wait_until([&] { return bench::api_post(port, "boot", "{}").status == 200; }, 120s));

  auto call = [&](const std::string& op, const Rec& body, const std::string& token = "") {
    const bench::HttpReply r = bench::api_post(port, op, body.dump(), token);
    Rec out = Rec::parse(r.body, nullptr, false);
    EXPECT_TRUE(out.is_object() && out.value("ok", false) == true) << op << ": " << r.body;
    return out.is_object() && out.contains("data") ? out["data"] : Rec();
  };
  const std::string token = call("login", Rec{{"pin", ZP_FIRST_ADMIN_PIN}})["token"].get<std::string>();
  const std::string copy = fs::path(call("backup_now", Rec::object(), token)["path"].get<std::string>()).filename();
  call("backup_restore", Rec{{"name", copy}, {"admin_pin", ZP_FIRST_ADMIN_PIN}}, token);
  const auto answered = std::chrono::steady_clock::now();
  // It ends about 2 s after its answer; the bound is loose for a loaded
  // machine and far below the listing's five minutes.
  const int status = ended(pid, 60);
  EXPECT_EQ(status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - answered, 20s);
  if (status == -1) ::kill(pid, SIGKILL), ended(pid, 30);
  EXPECT_FALSE(fs::exists(data / "zelmoplus.pid")) << "the marker outlived an orderly end";
}

// The keep-alive ends the program while the day's mirror is renamed into
// place on a slow share: the end does not wait for it past a few seconds,
// and the next start removes the copy-sized leftover and makes the mirror.
TEST(QuickEnd, TheKeepAlivesEndDuringASlowMirrorLeavesTheMirrorToTheNextStart) {
  TempDir dir("zp-end-mirror");
  const fs::path data = dir.path() / "till", extra = fs::canonical(dir.path()) / "usb";
  fs::create_directories(data);
  fs::create_directories(extra);
  const std::string db = (data / "zelmoplus.db").string();
  DataStore(db).set_meta("backup_extra_dir", extra.string());
  auto in_extra = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(extra)) names.push_back(e.path().filename().string());
    return names;
  };

  const std::string seen = dir.file("seen");
  const uint16_t port = bench::free_port();
  const pid_t pid = spawn(data.string(), port, dir.file("run.out"),
                          shim_env({"ZP_SHIM_SLOW_RENAME=" + extra.string(), "ZP_SHIM_SLOW_S=300",
                                    "ZP_SHIM_SEEN=" + seen}),
                          {}, 5);
  // Kept alive until the start's copy is being mirrored, then left alone.
  ASSERT_TRUE(wait_until([&] { return bench::api_post(port, "boot", "{}").status == 200 && fs::exists(seen); }, 120s))
      << read_file(dir.file("run.out"));
  const int status = ended(pid, 120);
  EXPECT_EQ(status, 0) << "the end waited on the rename";
  if (status == -1) ::kill(pid, SIGKILL), ended(pid, 30);
  EXPECT_FALSE(fs::exists(data / "zelmoplus.pid")) << "the marker outlived an orderly end";
  ASSERT_EQ(in_extra().size(), 1u);
  EXPECT_TRUE(in_extra()[0].ends_with(".part")) << in_extra()[0];
  {
    DataStore s(db);
    ASSERT_FALSE(s.meta("backup_last").empty());
    ASSERT_TRUE(s.meta("backup_extra_last").empty());
  }
  EXPECT_NE(read_file((data / "zelmoplus.log").string())
                .find("backup: the program ends during a copy or its mirror; the next start mirrors it"),
            std::string::npos);

  const pid_t next = spawn(data.string(), bench::free_port(), dir.file("next.out"), {"ZP_NO_PING=1"});
  std::vector<std::string> copies;
  for (const auto& e : fs::directory_iterator(data / "backups")) copies.push_back(e.path().filename().string());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(wait_until([&] { return in_extra() == copies; }, 120s)) << in_extra().size();
  EXPECT_EQ(fs::file_size(extra / copies[0]), fs::file_size(data / "backups" / copies[0]));
  EXPECT_FALSE(DataStore(db).meta("backup_extra_last").empty());
  ::kill(next, SIGKILL);
  ended(next, 30);
}

}  // namespace
}  // namespace zp::testing
