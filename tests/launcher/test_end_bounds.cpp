// The real program's ends never wait on what waits for them: a call once an
// end has begun is refused at once, a restore's end comes soon after its
// answer whatever the 1C folder does, and the last 1C export gives up on a
// folder that hangs, leaving its sales to the next start, which sends them
// once.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "bench/http_client.h"
#include "bench/server_proc.h"
#include "core/pyvalue.h"
#include "store/build_config.h"
#include "store/zp_store.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/gate.h"
#include "tests/launcher/program_run.h"
#include "tests/platform/fake_program.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Rec ENDING{{"ok", false}, {"error", "Proqram bağlanır — proqram yenidən açılandan sonra təkrar edin"}};

// A till's data folder with a product, its 1C exchange folder beside it.
struct Shop {
  TempDir dir{"zp-end-bounds"};
  fs::path data = dir.path() / "till";
  fs::path onec = fs::canonical(dir.path()) / "1c";
  std::string db = (data / "zelmoplus.db").string();
  std::string seen = dir.file("seen");
  uint16_t port = bench::free_port();
  std::string token;

  explicit Shop(bool exchange = true) {
    fs::create_directories(data);
    fs::create_directories(onec);
    DataStore s(db);
    s.db().execute(
        "INSERT INTO products (unit_code, code, name, price, active, fold, stock) VALUES ('P', '7', 'Un', 2.5, 1, "
        "'un', 100)");
    if (exchange) {
      s.set_meta("onec_enabled", "1");
      s.set_meta("onec_dir", onec.string());
    }
  }
  pid_t start(const std::vector<std::string>& env, const char* out) {
    port = bench::free_port();
    const pid_t pid = spawn(data.string(), port, dir.file(out), env);
    EXPECT_TRUE(wait_until([&] { return bench::api_post(port, "boot", "{}").status == 200; }, 120s))
        << read_file(dir.file(out));
    token = reply("login", Rec{{"pin", ZP_FIRST_ADMIN_PIN}})["data"]["token"].get<std::string>();
    return pid;
  }
  Rec reply(const std::string& op, const Rec& body) {
    const bench::HttpReply r = bench::api_post(port, op, to_json(body), token, 60000);
    return r.status ? parse_json(r.body) : Rec("no answer");
  }
  Rec sell() {
    return reply("sell", Rec{{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 1}}}}}}, {"pay", {{"cash", 5}}}});
  }
  // A sale sent now, and how long its answer took.
  std::pair<Rec, double> timed_sale() {
    const auto asked = std::chrono::steady_clock::now();
    Rec r = sell();
    return {r, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count()};
  }
  int64_t sales() { return DataStore(db).db().scalar("SELECT COUNT(*) FROM sales").get<int64_t>(); }
  std::string log() { return read_file((data / "zelmoplus.log").string()); }
  // The numbers of the sales in the 1C files, one entry a sale a file.
  std::vector<std::string> exported() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(onec)) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with("invexp") || !name.ends_with(".xml")) continue;
      const std::string body = read_file(e.path().string());
      for (size_t i = body.find("<CHEK N=\""); i != std::string::npos; i = body.find("<CHEK N=\"", i + 1))
        out.push_back(body.substr(i + 9, body.find('"', i + 9) - i - 9));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Ends it within `s` seconds (status 0), else kills it; the marker is gone.
void ends_in_order(Shop& shop, pid_t pid, double s) {
  const int status = ended(pid, s);
  EXPECT_EQ(status, 0) << shop.log();
  if (status == -1) ::kill(pid, SIGKILL), ended(pid, 30);
  EXPECT_FALSE(fs::exists(shop.data / "zelmoplus.pid")) << "the marker outlived an orderly end";
}

// SIGTERM while a sale waits at a slow register: the end waits for it, a
// sale sent meanwhile is refused at once and not stored, and the one at the
// register is answered and stored before the process ends.
TEST(EndRefusals, ASaleDuringTheEndAtASlowRegisterIsRefusedAtOnce) {
  Shop shop(false);
  FakeRegister reg;
  switch_on(*std::make_unique<DataStore>(shop.db), reg.port());
  Gate gate;
  reg.on_document = [&](Rec&) { gate.hold(); };
  const pid_t pid = shop.start({"ZP_NO_PING=1"}, "run.out");
  std::future<Rec> held = std::async(std::launch::async, [&] { return shop.sell(); });
  ASSERT_TRUE(gate.entered());
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(wait_until([&] { return shop.log().find("end: new calls are refused") != std::string::npos; }, 60s))
      << shop.log();
  const auto [refused, took] = shop.timed_sale();
  EXPECT_EQ(refused, ENDING);
  EXPECT_LT(took, 10) << "far below the end's grace";
  gate.release();
  EXPECT_EQ(held.get()["data"]["fiscal"], "S1");
  ends_in_order(shop, pid, 120);
  EXPECT_EQ(shop.sales(), 1);
}

// A restore by a till whose 1C folder takes five minutes to list (the
// start's clean-up is inside that listing): a sale sent right after its
// answer is refused at once and not stored, and the process ends soon.
TEST(EndRefusals, ARestoreWithASlowOneCFolderEndsSoonAndRefusesTheSaleAfterIt) {
  Shop shop;
  const pid_t pid = shop.start(
      shim_env({"ZP_SHIM_SLOW_DIR=" + shop.onec.string(), "ZP_SHIM_SLOW_S=300", "ZP_SHIM_SEEN=" + shop.seen}),
      "run.out");
  ASSERT_TRUE(wait_until([&] { return fs::exists(shop.seen); }, 120s)) << shop.log();
  ASSERT_EQ(shop.sell()["ok"], true);
  const std::string copy = fs::path(shop.reply("backup_now", Rec::object())["data"]["path"].get<std::string>()).filename();
  const Rec restored = shop.reply("backup_restore", Rec{{"name", copy}, {"admin_pin", ZP_FIRST_ADMIN_PIN}});
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_EQ(restored["ok"], true) << restored.dump();
  const auto [refused, took] = shop.timed_sale();
  EXPECT_EQ(refused, ENDING);
  EXPECT_LT(took, 10);
  ends_in_order(shop, pid, 60);
  // About 2 s; loose for a loaded machine, far below the end's grace for calls.
  EXPECT_LT(std::chrono::steady_clock::now() - answered, 12s);
  EXPECT_EQ(shop.sales(), 1) << "the copy's one sale, and no other";
}

// SIGTERM while every file put into the 1C folder hangs there (a share that
// stops answering): the last export gives up, the process ends within its
// bound with no marker, no sales file stands, and the next start's last
// export sends the same sales, once.
TEST(EndBounds, SigtermWithTheOneCFolderHangingEndsAndTheNextStartExportsOnce) {
  Shop shop;
  const pid_t pid = shop.start(
      shim_env({"ZP_SHIM_SLOW_RENAME=" + shop.onec.string(), "ZP_SHIM_SLOW_S=600", "ZP_SHIM_SEEN=" + shop.seen}),
      "run.out");
  const Rec a = shop.sell(), b = shop.sell();
  ASSERT_EQ(a["ok"], true) << a.dump();
  ASSERT_EQ(b["ok"], true) << b.dump();
  ::kill(pid, SIGTERM);
  ends_in_order(shop, pid, 30);
  EXPECT_TRUE(fs::exists(shop.seen)) << "the export never reached the folder";
  EXPECT_EQ(shop.exported(), std::vector<std::string>{});

  const pid_t next = shop.start({"ZP_NO_PING=1"}, "next.out");
  ::kill(next, SIGTERM);
  ends_in_order(shop, next, 60);
  EXPECT_EQ(shop.exported(), (std::vector<std::string>{py_str(a["data"]["no"]), py_str(b["data"]["no"])}));
  EXPECT_EQ(shop.log().find("Traceback"), std::string::npos) << shop.log();
}

}  // namespace
}  // namespace zp::testing
