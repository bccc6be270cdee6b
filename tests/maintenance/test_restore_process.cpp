// A restore end to end: the real program as a child process, an upload by
// curl, and the process's own end 1.5 s after its reply.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "bench/http_client.h"
#include "bench/server_proc.h"
#include "core/pyvalue.h"
#include "maintenance/zp_backup.h"
#include "store/build_config.h"
#include "store/zp_store.h"
#include "tests/testutil.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using testing::run;
using testing::sh_quote;

TEST(RestoreProcess, UploadedCopyReplacesTheDatabaseAndTheProgramEnds) {
  testing::TempDir dir("zp-restore");
  const std::string data = dir.file("data"), tmp = dir.file("tmp"), db = data + "/zelmoplus.db";
  fs::create_directories(tmp);
  // The copy to restore: a shop of its own, made beforehand.
  {
    DataStore other(dir.file("other/zelmoplus.db"));
    other.set_meta("shop_name", "Köhnə dükan");
  }
  const std::string b64 = run("openssl base64 -A -in " + sh_quote(dir.file("other/zelmoplus.db")));

  ::setenv("TMPDIR", tmp.c_str(), 1);
  bench::ServerProc proc;
  uint16_t port = bench::free_port();
  ASSERT_TRUE(proc.start(ZP_BINARY_DIR "/zelmoplus", data, port, dir.file("out.log"), 30));
  ::unsetenv("TMPDIR");
  const Rec login = parse_json(bench::api_post(port, "login", "{\"pin\": \"" ZP_FIRST_ADMIN_PIN "\"}").body);
  const std::string token = login["data"]["token"].get<std::string>();
  auto curl = [&](const std::string& op, const std::string& body) {
    std::ofstream(dir.file("body.json")) << body;
    return parse_json(run("curl -s -H 'X-ZP-Token: " + token + "' --data-binary @" + sh_quote(dir.file("body.json")) +
                          " http://127.0.0.1:" + std::to_string(port) + "/api/" + op));
  };
  Rec info = curl("backup_info", "{\"data\": \"data:application/octet-stream;base64," + b64 + "\"}");
  EXPECT_EQ(info["data"]["shop"], "Köhnə dükan") << info.dump();

  // Another shop's copy: put back only once the question is answered.
  const std::string body = "{\"data\": \"" + b64 + "\", \"admin_pin\": \" " ZP_FIRST_ADMIN_PIN " \"";
  Rec r = curl("backup_restore", body + "}");
  EXPECT_EQ(r["data"], (Rec{{"ok", false},
                            {"confirm", "Bu nüsxənin hansı kassanın olduğu bilinmir («Köhnə dükan», 0 satış). Bu "
                                        "kassanın bazası onunla əvəz olunsun?"}}))
      << r.dump();
  r = curl("backup_restore", body + ", \"confirm\": true}");
  const auto replied = std::chrono::steady_clock::now();
  ASSERT_EQ(r["ok"], true) << r.dump();
  const int status = proc.wait();
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - replied).count();
  EXPECT_EQ(status, 0);
  EXPECT_GT(after, 1.2);
  EXPECT_LT(after, 4.0);

  for (const char* side : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(db + side)) << side;
  EXPECT_TRUE(fs::is_empty(tmp));
  DataStore restored(db);
  EXPECT_EQ(restored.meta("shop_name"), "Köhnə dükan");
  Conn c = restored.db();
  const std::string what = c.scalar("SELECT what FROM log ORDER BY id DESC LIMIT 1").get<std::string>();
  EXPECT_TRUE(what.rfind("Baza nüsxədən bərpa olundu: zp_restore_", 0) == 0) << what;
  Backup bk(restored);
  const auto list = bk.list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "bərpadan əvvəl");
  EXPECT_EQ(list[0]["path"], r["data"]["before"]);
}

// The harness itself: a port picked free but answered by another server is
// left for a fresh one, so a test never talks to someone else's program.
TEST(ServerProc, PortTakenByAnotherServerMovesToAFreshOne) {
  testing::TempDir dir("zp-proc");
  bench::ServerProc first, second;
  uint16_t port = bench::free_port();
  ASSERT_TRUE(first.start(ZP_BINARY_DIR "/zelmoplus", dir.file("a"), port, dir.file("a.log"), 60));
  const uint16_t taken = port;
  ASSERT_TRUE(second.start(ZP_BINARY_DIR "/zelmoplus", dir.file("b"), port, dir.file("b.log"), 60));
  EXPECT_NE(port, taken);
  EXPECT_EQ(bench::api_post(port, "boot", "{}").status, 200);
}

}  // namespace
}  // namespace zp
