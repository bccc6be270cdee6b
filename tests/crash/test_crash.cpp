// The real till program, selling to several clients at once, killed with
// SIGKILL at random moments and started again. Whatever it answered as sold
// must be in the database afterwards with all its effects, and the file must
// stay whole. ZP_CRASH_ROUNDS sets the number of kills (default 25; a long
// run: ZP_CRASH_ROUNDS=300).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "bench/http_client.h"
#include "bench/server_proc.h"
#include "store/build_config.h"
#include "store/db_file.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"
#include "tests/testutil.h"

namespace zp {
namespace {

using bench::api_post;
using bench::HttpReply;
using bench::ServerProc;

// Few products for several clients, so concurrent sales keep changing the same stock rows.
constexpr int PRODUCTS = 12;
constexpr double START_STOCK = 100000;
const char* const CUSTOMER = "C1";

// A sale the program answered with ok true.
struct Acked {
  std::string id;
  int64_t no;
  double total;
  double debt;
  // A sale may draw the same unit twice; its quantities are added up here, so this holds one total
  // per unit, not one entry per line.
  std::map<std::string, double> qty;  // unit_code -> quantity
};

std::string unit(int i) { return "P" + std::to_string(100 + i); }

// Fills the database before the program first opens it. The store and its connection are closed on
// return, so the test process holds nothing open while the till runs.
void make_shop(const std::string& path) {
  DataStore store(path);
  Conn c = store.db();
  Tx tx(c);
  for (int i = 0; i < PRODUCTS; ++i) {
    const std::string name = "Mal " + std::to_string(i);
    // Prices run from 1.25 to 12.25 in steps of 1. With whole quantities, totals are exact in
    // binary, so rounding cannot blur the later comparisons.
    c.execute("INSERT INTO products (unit_code, code, name, barcode, price, active, fold, stock) "
              "VALUES (?, ?, ?, ?, ?, 1, ?, ?)",
              {unit(i), std::to_string(i + 1), name, "476000000" + std::to_string(1000 + i), 1.25 + i,
               fold(std::string_view(name)), START_STOCK});
  }
  c.execute("INSERT INTO customers (code, name, card, fold) VALUES (?, 'Aynur', '2000000000001', 'aynur')",
            {CUSTOMER});
  tx.commit();
}

// With exceptions off, a body that is not JSON gives a discarded value, not a throw. Callers must
// therefore test is_object() before reading fields; an unanswered call fails that test too.
Rec parse(const HttpReply& r) { return Rec::parse(r.body, nullptr, false); }

// Owns the running program across restarts. The port and folder are chosen once and reused, so
// clients keep calling the same address and each new process finds the file the killed one left.
// Call kill() before start() again, since both processes would want the same port.
class Till {
 public:
  explicit Till(const std::string& dir) : dir_(dir), port_(bench::free_port()) {}
  bool start() {
    auto p = std::make_unique<ServerProc>();
    if (!p->start(ZP_BINARY_DIR "/zelmoplus", dir_, port_, dir_ + "/server.out", 30)) return false;
    // The lock is taken only after the new process is up, so the slow start never blocks other
    // callers; a failed start leaves proc_ as it was.
    std::lock_guard lk(mu_);
    proc_ = std::move(p);
    ++generation_;
    return true;
  }
  void kill() {
    std::lock_guard lk(mu_);
    if (proc_) proc_->stop(SIGKILL);
  }
  uint16_t port() const { return port_; }
  int generation() {
    std::lock_guard lk(mu_);
    return generation_;
  }

 private:
  std::string dir_;
  uint16_t port_;
  std::mutex mu_;
  std::unique_ptr<ServerProc> proc_;
  int generation_ = 0;
};

// Sells until `stop`; re-logs in after every restart and retries when the
// program does not answer. Every shift_every-th call closes the shift.
void client(Till& till, int seed, int shift_every, std::atomic<bool>& stop, std::mutex& mu,
            std::vector<Acked>& acked, std::atomic<int>& unknown, std::atomic<int>& closes) {
  // A fixed seed per client repeats the same draws, though the timing of kills still differs from
  // run to run.
  std::mt19937 rng(static_cast<unsigned>(seed));
  std::string token;
  int calls = 0;
  while (!stop.load()) {
    // No token means first login or a session refused with 401. The continue goes back through the
    // loop condition, so a client waiting for a restart still notices stop.
    if (token.empty()) {
      Rec r = parse(api_post(till.port(), "login", Rec{{"pin", ZP_FIRST_ADMIN_PIN}}.dump(), "", 5000));
      if (r.is_object() && r.value("ok", false)) token = r["data"].value("token", "");
      else std::this_thread::sleep_for(std::chrono::milliseconds(30));
      continue;
    }
    // A shift_every of 0 short-circuits the test, which also keeps the remainder from dividing by
    // zero. Passes whose sale got no answer count as calls too.
    if (shift_every && ++calls % shift_every == 0) {
      HttpReply h = api_post(till.port(), "shift_close", "{}", token, 10000);
      Rec r = parse(h);
      if (h.status == 401) token.clear();
      else if (r.is_object() && r.value("ok", false)) closes.fetch_add(1);
      continue;
    }
    Acked want;
    Rec lines = Rec::array();
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) {
      const std::string u = unit(static_cast<int>(rng() % PRODUCTS));
      const double q = 1 + static_cast<double>(rng() % 2);
      lines.push_back(Rec{{"unit_code", u}, {"qty", q}});
      // Two lines of P103 with quantities 1 and 2 are expected as 3.
      want.qty[u] += q;
    }
    Rec cart = {{"lines", lines}};
    Rec pay = Rec::object();
    const bool debt = rng() % 4 == 0;
    if (debt) {
      cart["customer_code"] = CUSTOMER;
      pay["debt"] = 100000;  // capped at the total
    }
    HttpReply h = api_post(till.port(), "sell", Rec{{"cart", cart}, {"pay", pay}}.dump(), token, 10000);
    // The next pass draws a new sale rather than repeating this one, so the file may hold sales
    // that are not in acked.
    if (h.status == 0) {  // killed before answering: stored or not, both are fine
      unknown.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (h.status == 401) {
      token.clear();
      continue;
    }
    Rec r = parse(h);
    // Any other refusal is a failure, and setting stop ends the other clients and the kill loop as
    // well.
    if (!r.is_object() || !r.value("ok", false)) {
      ADD_FAILURE() << "sale refused: " << h.body;
      stop = true;
      return;
    }
    const Rec& d = r["data"];
    want.id = d["id"].get<std::string>();
    want.no = d["no"].get<int64_t>();
    want.total = d["total"].get<double>();
    // The largest possible sale is 3 lines of 2 at 12.25, or 73.5, far below the 100000 offered,
    // so a debt sale is owed in full.
    want.debt = debt ? want.total : 0;
    std::lock_guard lk(mu);
    acked.push_back(std::move(want));
  }
}

TEST(Crash, SalesAnsweredOkSurviveKillsAndTheFileStaysWhole) {
  const char* env = std::getenv("ZP_CRASH_ROUNDS");
  // Unset and empty both mean 25 rounds.
  const int rounds = env && *env ? std::atoi(env) : 25;
  zp::testing::TempDir dir("zp-crash");
  const std::string db = dir.file("zelmoplus.db");
  make_shop(db);

  Till till(dir.path().string());
  ASSERT_TRUE(till.start()) << zp::testing::run("cat " + zp::testing::sh_quote(dir.file("server.out")));
  std::atomic<bool> stop{false};
  std::atomic<int> unknown{0}, closes{0};
  std::mutex mu;
  std::vector<Acked> acked;
  std::vector<std::thread> clients;
  // Only the first client closes shifts, so closes run beside the sales of the other three.
  for (int i = 0; i < 4; ++i)
    clients.emplace_back(client, std::ref(till), 17 + i, i == 0 ? 25 : 0, std::ref(stop), std::ref(mu),
                         std::ref(acked), std::ref(unknown), std::ref(closes));

  std::mt19937 rng(4242);
  int kills = 0;
  for (; kills < rounds && !stop.load(); ++kills) {
    // Waits 150 to 699 ms, so a kill can land in a login, a sale or a shift close.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 550));
    till.kill();
    // No ASSERT may be used while the clients run: it would return from the test and destroy
    // joinable threads, which terminates the process. Hence ADD_FAILURE and break.
    if (!till.start()) {
      ADD_FAILURE() << "restart " << kills << " failed: "
                    << zp::testing::run("tail -20 " + zp::testing::sh_quote(dir.file("server.out")));
      break;
    }
  }
  // Some selling after the last start, and on until there are enough sales to judge.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // At 25 rounds this waits for a 26th answered sale. A timeout is not judged here but by the
  // ASSERT_GT after the join.
  zp::testing::wait_until(
      [&] {
        std::lock_guard lk(mu);
        return acked.size() > static_cast<size_t>(rounds);
      },
      std::chrono::seconds(120));
  stop = true;
  // Joining first lets calls in flight finish and leaves acked without writers, so it is read
  // below without the lock. The program is then killed once more, so the file is judged as a crash
  // leaves it.
  for (auto& t : clients) t.join();
  till.kill();
  ASSERT_EQ(kills, rounds);
  ASSERT_GT(acked.size(), static_cast<size_t>(rounds)) << "too few sales to judge";
  std::cerr << acked.size() << " sales answered ok, " << unknown.load() << " without an answer, " << closes.load()
            << " shift closes, " << kills << " kills\n";

  Conn c = db_connect(db);
  EXPECT_EQ(c.scalar("PRAGMA integrity_check"), "ok");

  // Every sale answered ok is there, with its number, lines and debt.
  std::set<int64_t> nos;
  for (const Acked& a : acked) {
    EXPECT_TRUE(nos.insert(a.no).second) << "number " << a.no << " answered twice";
    auto row = c.one("SELECT no, total, debt, customer_code FROM sales WHERE id = ?", {a.id});
    ASSERT_TRUE(row) << "sale " << a.no << " answered ok but not stored";
    EXPECT_EQ((*row)["no"], a.no);
    EXPECT_NEAR((*row)["total"].get<double>(), a.total, 0.001);
    // Lines are summed per unit before comparing, so it does not matter whether the program stores
    // two lines of one unit or merges them.
    std::map<std::string, double> got;
    for (const Rec& l : c.query("SELECT unit_code, qty FROM sale_items WHERE sale_id = ?", {a.id}))
      got[l["unit_code"].get<std::string>()] += l["qty"].get<double>();
    EXPECT_EQ(got, a.qty) << "lines of sale " << a.no;
    if (a.debt > 0) {
      // SUM over no rows is NULL, which tells a missing debt entry from one of zero.
      Rec d = c.scalar("SELECT SUM(delta) FROM cust_debt WHERE sale_id = ?", {a.id});
      ASSERT_FALSE(d.is_null()) << "debt of sale " << a.no << " missing";
      EXPECT_NEAR(d.get<double>(), a.debt, 0.001);
    }
  }

  // No number twice in the file either, acknowledged or not.
  EXPECT_EQ(c.scalar("SELECT COUNT(*) - COUNT(DISTINCT no) FROM sales"), 0);

  // Stock and debt match the sales the file holds: no half-written sale.
  for (const Rec& p : c.query("SELECT p.unit_code, p.stock, COALESCE((SELECT SUM(i.qty) FROM sale_items i "
                              "JOIN sales s ON s.id = i.sale_id WHERE i.unit_code = p.unit_code), 0) sold "
                              "FROM products p"))
    EXPECT_NEAR(p["stock"].get<double>(), START_STOCK - p["sold"].get<double>(), 0.0005) << p.dump();
  // This and the next query catch a sale stored by halves: lines without their sale, then a sale
  // without lines.
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sale_items WHERE sale_id NOT IN (SELECT id FROM sales)"), 0);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sales s WHERE NOT EXISTS (SELECT 1 FROM sale_items i "
                     "WHERE i.sale_id = s.id)"),
            0);
  // COALESCE turns the NULL of an empty sum into 0, so a run without debt sales compares 0 with 0.
  Rec debt_rows = c.scalar("SELECT ROUND(COALESCE(SUM(delta), 0), 2) FROM cust_debt WHERE code = ?", {CUSTOMER});
  Rec debt_sales = c.scalar("SELECT ROUND(COALESCE(SUM(debt), 0), 2) FROM sales WHERE customer_code = ?", {CUSTOMER});
  EXPECT_NEAR(debt_rows.get<double>(), debt_sales.get<double>(), 0.001);

  // Shifts: at most one open, every sale in a known shift, none after its shift closed.
  EXPECT_LE(c.scalar("SELECT COUNT(*) FROM shifts WHERE closed_at IS NULL").get<int64_t>(), 1);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sales WHERE shift_id NOT IN (SELECT id FROM shifts)"), 0);
  // The comparison is strict, so a sale stamped at the very moment of the close passes.
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sales s JOIN shifts h ON h.id = s.shift_id "
                     "WHERE h.closed_at IS NOT NULL AND s.created_at > h.closed_at"),
            0);
}

}  // namespace
}  // namespace zp
