// Shifts: opening on demand, the close with the register's Z report and the
// 1C export, sending unsent documents again, and sales racing a close.
#include <atomic>
#include <map>
#include <thread>

#include "store/zp_store_values.h"
#include "tests/sale/ops_fixture.h"

namespace zp::testing {
namespace {

class ShiftTest : public OpsTest {
 protected:
  void SetUp() override {
    product({{"unit_code", "P"}, {"name", "Un"}, {"price", 2.5}, {"stock", 1000}});
  }
  Rec sell1() { return e.sell(Rec{{"lines", {line("P", 1)}}}, Rec::object(), kassir); }
  Rec shift_row(int64_t id) { return rows("SELECT * FROM shifts WHERE id = ?", {id}).at(0); }
};

TEST_F(ShiftTest, EnsureShiftOpensOnlyWhenNoneIsOpen) {
  fm->on = false;
  Rec sh = e.ensure_shift("Aysel");
  EXPECT_EQ(sh["id"], 1);
  EXPECT_EQ(sh["cashier"], "Aysel");
  EXPECT_EQ(sh["closed_at"], nullptr);
  EXPECT_EQ(sh["fiscal_open"], 0);  // untouched with the register off
  EXPECT_EQ(last_log(), "Aysel: Növbə №1 açıldı");

  fm->on = true;
  EXPECT_EQ(e.ensure_shift("Murad")["id"], 1);
  EXPECT_TRUE(fm->calls.empty());  // an open shift: the register is not asked
  EXPECT_EQ(count("log"), 1);

  // The register's answer is kept with the shift; a refusal does not stop it.
  struct Case {
    Outcome open;
    int fiscal_open;
    Rec state;
  } cases[] = {
      {{true, "Vergi kassasında növbə artıq açıqdır"}, 1, {{"level", "ok"}, {"text", "Vergi kassası: qoşulub"}}},
      {{false, "Kassa cavab vermir"}, 0, {{"level", "err"}, {"text", "Kassa cavab vermir"}}},
  };
  int64_t id = 1;
  for (const auto& c : cases) {
    store.set_shift(id, Rec{{"closed_at", "2024-05-01T20:00:00"}});
    fm->open = c.open;
    sh = e.ensure_shift("Aysel");
    EXPECT_EQ(sh["id"], ++id);
    EXPECT_EQ(sh["fiscal_open"], c.fiscal_open);
    EXPECT_EQ(e.fiscal_state(), c.state);
  }

  // An extra till numbers its shifts in its own range and logs the label.
  store.node_base = 2 * NODE_BASE;
  EXPECT_EQ(e.ensure_shift("Aysel")["id"], 2 * NODE_BASE + 1);
  EXPECT_EQ(last_log(), "Aysel: Növbə №K2-1 açıldı");
}

TEST_F(ShiftTest, CloseWithRegisterAndOneCOff) {
  fm->on = false;
  EXPECT_EQ(refusal([&] { e.close_shift("Aysel"); }), "Açıq növbə yoxdur");
  sell1();
  Rec r = e.close_shift("Aysel");
  EXPECT_EQ(r["messages"], Rec{"1C qovluğu seçilməyib"});
  EXPECT_EQ(onec.exports, 0);
  EXPECT_EQ(r["report"]["sales_n"], 1);
  EXPECT_EQ(r["report"]["sales"], 2.5);
  // The answer shows the shift as read before the close; the stored one is closed.
  EXPECT_EQ(r["shift"]["closed_at"], nullptr);
  EXPECT_FALSE(shift_row(1)["closed_at"].is_null());
  EXPECT_EQ(last_log(), "Aysel: Növbə №1 bağlandı");
  ASSERT_EQ(pr->reports.size(), 1u);
  EXPECT_EQ(pr->reports[0], (Rec{{"shift", r["shift"]}, {"rep", r["report"]}, {"z", true}}));

  EXPECT_EQ(refusal([&] { e.close_shift("Aysel"); }), "Açıq növbə yoxdur");
  // The next sale opens the next shift.
  Rec s = *store.sale(sell1()["id"]);
  EXPECT_EQ(s["shift_id"], 2);
}

TEST_F(ShiftTest, CloseWithRefusedZReportUnsentReceiptsAndExport) {
  sell1();
  fm->waiting.assign(3, Rec{{"kind", "sale"}});
  fm->close = {false, "Kağız qurtarıb (kod 5)"};
  onec.dir = "/tmp/mubadile";
  fm->calls.clear();
  Rec r = e.close_shift("Aysel");
  EXPECT_EQ(r["messages"],
            (Rec{"Diqqət: 3 vurulmamış çek var", "Z-hesabat vurulmadı: Kağız qurtarıb (kod 5)",
                 "3 çek 1C-yə ötürüldü (sales.xml)"}));
  EXPECT_EQ(fm->calls, std::vector<std::string>{"close_shift"});
  EXPECT_EQ(onec.exports, 1);
  Rec row = shift_row(1);
  EXPECT_EQ(row["fiscal_z"], 0);
  EXPECT_FALSE(row["closed_at"].is_null());
  // The register's words alone would not say that no Z was made.
  EXPECT_EQ(e.fiscal_state(), (Rec{{"level", "err"}, {"text", "Z-hesabat vurulmadı: Kağız qurtarıb (kod 5)"}}));

  // Accepted Z and a failed export: the export's own message is passed on.
  sell1();
  fm->waiting.clear();
  fm->close = {true, "Vergi kassasında növbə bağlandı (Z-hesabat)"};
  onec.result = {false, "Satış faylı yazılmadı: icazə yoxdur"};
  r = e.close_shift("Aysel");
  EXPECT_EQ(r["messages"], (Rec{"Vergi kassasında növbə bağlandı (Z-hesabat)", "Satış faylı yazılmadı: icazə yoxdur"}));
  EXPECT_EQ(shift_row(2)["fiscal_z"], 1);
}

TEST_F(ShiftTest, ZReportPrintFailureDoesNotHideTheClose) {
  fm->on = false;
  sell1();
  pr->fail = "Printer cavab vermir";
  Rec r = e.close_shift("Aysel");
  EXPECT_EQ(r["messages"], (Rec{"1C qovluğu seçilməyib", "Z-hesabat çap olunmadı: Printer cavab vermir"}));
  EXPECT_EQ(r["report"]["sales_n"], 1);
  EXPECT_FALSE(shift_row(1)["closed_at"].is_null());
  EXPECT_EQ(last_log(), "Aysel: Növbə №1 bağlandı");
}

TEST_F(ShiftTest, RetrySendsEveryUnsentDocumentAndKeepsTheFirstRefusal) {
  Rec r = e.fiscal_retry();
  EXPECT_EQ(r, (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(e.fiscal_state(), (Rec{{"level", "ok"}, {"text", "Vergi kassası: qoşulub"}}));

  fm->sale = {false, "Şəbəkə xətası"};
  const std::string a = sell1()["id"], b = sell1()["id"], c = sell1()["id"];
  fm->waiting = {Rec{{"sale_id", a}}, Rec{{"sale_id", b}}, Rec{{"sale_id", c}}};
  fm->retries = {{false, "Kassa məşğuldur"}, {true, "FS-9"}, {false, "Vaxt bitdi"}};
  fm->calls.clear();
  r = e.fiscal_retry();
  EXPECT_EQ(r, (Rec{{"ok", 1}, {"failed", 2}, {"error", "Kassa məşğuldur"}}));
  EXPECT_EQ(fm->calls, (std::vector<std::string>{"retry " + a, "retry " + b, "retry " + c, "flush_token"}));
  EXPECT_EQ((*store.sale(a))["fiscal_id"], nullptr);
  EXPECT_EQ((*store.sale(b))["fiscal_id"], "FS-9");
  EXPECT_EQ(e.fiscal_state(), (Rec{{"level", "err"}, {"text", "Kassa məşğuldur"}}));
}

// A retry beside an admin's settle: the documents settled meanwhile count
// as neither sent nor failed. A refund left when the last Z went waits
// while no shift is open, and goes once the next one is.
TEST_F(ShiftTest, RetryCountsSettledDocumentsAsNothingAndKeepsRefundsLeftAtAZForTheNextShift) {
  const std::string a = sell1()["id"], b = sell1()["id"];
  e.close_shift("Aysel");
  const Rec left{{"sale_id", b}, {"kind", "refund"}, {"status", "fail"}, {"error", FiscalLink::REFUND_AFTER_Z}};
  fm->waiting = {Rec{{"sale_id", a}}, Rec{{"sale_id", b}}, left};
  fm->retries = {{false, FiscalLink::NOT_TO_SEND}, {false, FiscalLink::SETTLED}};
  fm->calls.clear();
  EXPECT_EQ(e.fiscal_retry(), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}, {"waiting", 1}}));
  EXPECT_EQ(fm->calls, (std::vector<std::string>{"retry " + a, "retry " + b, "flush_token"}));
  EXPECT_EQ(e.fiscal_state()["level"], "ok");

  e.ensure_shift("Aysel");
  fm->waiting = {left};
  fm->retries = {{true, "FR-2"}};
  fm->calls.clear();
  EXPECT_EQ(e.fiscal_retry(), (Rec{{"ok", 1}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(fm->calls, (std::vector<std::string>{"retry " + b, "flush_token"}));
}

// Eight tills' worth of sales, a close every few milliseconds and a payment
// desk opening shifts on its own: every sale lands in exactly one closed
// shift whose Z sums count it, and there is never a second open shift.
TEST_F(ShiftTest, SalesRacingClosesAndOpeningsStayInOneShift) {
  // Each seller sells at least EACH, and on until the closes have come
  // between sales a few times, however the machine shares its time.
  constexpr int SELLERS = 8, EACH = 25, CLOSES = 3, MOST = 5000;
  std::atomic<int> running{SELLERS};
  std::atomic<size_t> closes{0};
  std::atomic<int64_t> most_open{0};
  std::vector<std::string> sold[SELLERS];
  std::mutex closes_mu;
  std::map<int64_t, Rec> reports;  // shift id -> Z sums
  std::vector<std::string> errors;
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> g(closes_mu);
    errors.push_back(what);
  };
  auto close = [&] {
    try {
      Rec r = v.close_shift("Z");
      std::lock_guard<std::mutex> g(closes_mu);
      if (!reports.emplace(r["shift"]["id"].get<int64_t>(), r["report"]).second) errors.push_back("closed twice");
      closes = reports.size();
    } catch (const VuvovError&) {
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < SELLERS; ++t)
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < MOST && (i < EACH || closes < CLOSES); ++i) {
          sold[t].push_back(v.sell(Rec{{"lines", {line("P", 1)}}}, Rec::object(), Rec{{"name", "K"}})["id"]);
          // A pause between sales, as at a till: the engine lock is not
          // handed on in turn, and sales back to back would starve the closes.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      } catch (const std::exception& ex) {
        note(ex.what());
      }
      --running;
    });
  threads.emplace_back([&] {
    while (running > 0) {
      close();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  threads.emplace_back([&] {
    try {
      while (running > 0) {
        v.ensure_shift("Kassa");
        int64_t n = scalar("SELECT COUNT(*) FROM shifts WHERE closed_at IS NULL").get<int64_t>();
        int64_t m = most_open;
        while (n > m && !most_open.compare_exchange_weak(m, n)) {
        }
      }
    } catch (const std::exception& ex) {
      note(ex.what());
    }
  });
  for (auto& th : threads) th.join();
  close();

  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(most_open.load(), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shifts WHERE closed_at IS NULL"), 0);
  EXPECT_EQ(count("shifts"), static_cast<int64_t>(reports.size()));
  EXPECT_GE(reports.size(), static_cast<size_t>(CLOSES));

  int64_t total = 0;
  for (const auto& list : sold) total += static_cast<int64_t>(list.size());
  EXPECT_GE(total, SELLERS * EACH);
  EXPECT_EQ(count("sales"), total);
  for (const auto& [sid, rep] : reports) {
    SCOPED_TRACE("shift " + std::to_string(sid));
    const Rec stored = rows("SELECT COUNT(*) n, COALESCE(SUM(total), 0) t FROM sales WHERE shift_id = ?", {sid})[0];
    EXPECT_EQ(rep["sales_n"], stored["n"]);
    EXPECT_EQ(rep["sales"], r2(stored["t"]));
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales WHERE shift_id NOT IN (SELECT id FROM shifts)"), 0);
}

}  // namespace
}  // namespace zp::testing
