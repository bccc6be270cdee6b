// The till program killed with SIGKILL after the register took a retried
// document and its fiscal id reached the sale, before the journal had it,
// then started again: the start links the document, and no retry sends it a
// second time. Ended by its keep-alive while the register holds a refund's
// answer: the end waits for it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "bench/http_client.h"
#include "bench/server_proc.h"
#include "core/pyvalue.h"
#include "platform/files.h"
#include "sale/collaborators.h"
#include "store/build_config.h"
#include "store/db_file.h"
#include "store/zp_store.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/till_proc.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

TEST(FiscalRestart, KilledBetweenTheRegistersAnswerAndTheJournal) {
  TempDir dir{"zp-fiscal"};
  FakeRegister reg;
  FakeRegister dead;
  dead.stop();
  {
    DataStore store(dir.file("zelmoplus.db"));
    Conn c = store.db();
    c.execute("INSERT INTO products (unit_code, code, name, price, active, fold, stock) "
              "VALUES ('P', '7', 'Un', 2.5, 1, 'un', 100)");
    for (auto [k, v] : std::vector<std::pair<const char*, std::string>>{
             {"fiscal_on", "1"}, {"fiscal_ip", "127.0.0.1"}, {"fiscal_port", std::to_string(dead.port())},
             {"fiscal_pass", "pw"}})
      store.set_meta(k, v);
  }
  uint16_t port = bench::free_port();
  auto start = [&] {
    auto p = std::make_unique<bench::ServerProc>();
    EXPECT_TRUE(p->start(ZP_BINARY_DIR "/zelmoplus", dir.path().string(), port, dir.file("server.out"), 30, {},
                         {"ZP_NO_PING=1"}));
    return p;
  };
  std::string token;
  auto call = [&](const std::string& op, const Rec& body) {
    Rec r = parse_json(bench::api_post(port, op, to_json(body), token, 20000).body);
    EXPECT_EQ(r["ok"], true) << op << ": " << r.dump();
    return r.value("data", Rec());
  };
  auto login = [&] {
    token.clear();
    token = call("login", Rec{{"pin", ZP_FIRST_ADMIN_PIN}})["token"].get<std::string>();
  };

  auto till = start();
  login();
  const std::string id =
      call("sell", Rec{{"cart", {{"lines", {{{"unit_code", "P"}, {"qty", 2}}}}}}, {"pay", {{"cash", 5}}}})["id"];
  call("settings_save", Rec{{"meta", {{"fiscal_port", std::to_string(reg.port())}}}});

  // The register answers, then another program takes the journal: the
  // program stores the fiscal id in the sale and waits for fiscal.db.
  Conn other;
  reg.on_document = [&](Rec&) {
    other = Conn::open(dir.file("fiscal.db"), 1000);
    other.exec_script("BEGIN EXCLUSIVE");
  };
  std::thread retry([&] { bench::api_post(port, "fiscal_retry", "{}", token, 30000); });
  Conn db = db_connect(dir.file("zelmoplus.db"));
  const bool stored =
      wait_until([&] { return truthy(db.scalar("SELECT fiscal_id FROM sales WHERE id = ?", {id})); });
  till->stop(SIGKILL);
  retry.join();
  reg.on_document = nullptr;
  ASSERT_TRUE(stored);
  other.rollback();
  EXPECT_EQ(reg.documents(), 1);

  till = start();
  login();
  EXPECT_EQ(call("fiscal_pending", Rec::object())["list"], Rec::array());
  EXPECT_EQ(call("fiscal_retry", Rec::object()), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(reg.documents(), 1);
  Conn journal = Conn::open(dir.file("fiscal.db"), 1000);
  auto rows = journal.query("SELECT sale_id, status, short_id FROM docs");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Rec{{"sale_id", id}, {"status", "ok"}, {"short_id", "S1"}}));
}

// A refund queued behind a sale whose answer the register holds, then sent
// once the sale went through; the register has it and holds its answer when
// the keep-alive ends the program. The end waits for that answer: the
// refund is recorded as taken, and after the restart nothing is listed to
// check and nothing goes to the register again.
TEST(FiscalRestart, TheKeepAlivesEndWaitsForTheRefundAtTheRegister) {
  TempDir dir{"zp-fiscal-end"};
  FakeRegister reg;
  {
    DataStore store(dir.file("zelmoplus.db"));
    store.db().execute("INSERT INTO products (unit_code, code, name, price, active, fold, stock) "
                       "VALUES ('P', '7', 'Un', 2.5, 1, 'un', 100)");
    switch_on(store, reg.port());
  }
  std::mutex mu;
  std::condition_variable cv;
  int docs = 0;
  bool sale_open = false, refund_open = false;
  reg.on_document = [&](Rec&) {
    std::unique_lock l(mu);
    const int n = ++docs;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(120), [&] { return n == 1 ? sale_open : refund_open; });
  };
  auto reached = [&](int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(120), [&] { return docs >= n; });
  };
  auto open = [&](bool& gate) {
    std::lock_guard l(mu);
    gate = true;
    cv.notify_all();
  };

  Till till(dir.path().string(), {"--keepalive", "2"});
  till.start();
  std::future<Rec> sold = std::async(std::launch::async, [&] { return till.sell(); });
  ASSERT_TRUE(reached(1));
  const std::string id =
      db_connect(dir.file("zelmoplus.db")).scalar("SELECT id FROM sales ORDER BY no DESC LIMIT 1").get<std::string>();
  const Rec refund = till.call("refund", Rec{{"sale_id", id}, {"lines", {{{"unit_code", "P"}, {"qty", 1}}}}});
  EXPECT_EQ(refund["warnings"], Rec::array({FiscalLink::REFUND_QUEUED}));
  open(sale_open);
  EXPECT_EQ(sold.get()["fiscal"], "S1");
  ASSERT_TRUE(reached(2));
  // The register answers once the end waits for it.
  auto log = [&] { return platform::read_file(dir.file("zelmoplus.log")).value_or(""); };
  EXPECT_TRUE(wait_until([&] { return log().find("fiscal: the end waits for the refund") != std::string::npos; },
                         std::chrono::seconds(120)))
      << log();
  open(refund_open);
  EXPECT_EQ(till.wait(120), 0);
  reg.on_document = nullptr;
  {
    Conn journal = Conn::open(dir.file("fiscal.db"), 1000);
    const auto rows = journal.query("SELECT sale_id, status FROM docs WHERE kind = 'refund'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Rec{{"sale_id", refund["id"]}, {"status", "ok"}}));
  }

  till.start();
  EXPECT_EQ(till.listed(), Rec::array());
  EXPECT_EQ(till.call("fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(reg.documents(), 2);
  till.kill();
}

}  // namespace
}  // namespace zp::testing
