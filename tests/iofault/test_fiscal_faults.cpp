// The tax register's documents when the disk fails around them: what the
// register accepted is answered, kept and never sent twice, and a power cut
// takes back nothing the journal acknowledged.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/pyvalue.h"
#include "fiscal/fiscal_manager.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/fiscal_manager_probe.h"
#include "tests/iofault/fault_vfs.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fv = fault_vfs;

// A till on a data folder under the fault layer, with the fake register;
// stop() and start() are the program ending and starting again.
class Till : public ::testing::Test {
 protected:
  TempDir dir{"zp-iofault"};
  FakeRegister reg;
  std::unique_ptr<DataStore> store;
  FiscalManager* fm = nullptr;
  std::unique_ptr<Vuvov> e;
  const Rec kassir{{"name", "Aysel"}, {"role", "kassir"}};

  void SetUp() override {
    fv::install();
    start();
    store->db().execute(
        "INSERT INTO products (unit_code, code, name, price, active, fold, stock) VALUES ('P', '7', 'Un', 2.5, 1, 'un', 100)");
    switch_on(*store, reg.port());
  }
  void TearDown() override {
    reg.on_document = nullptr;
    fv::disarm();
    fv::power_on();
  }
  void start() {
    store = std::make_unique<DataStore>(dir.file("zelmoplus.db"));
    // A locked journal is waited for briefly here.
    auto m = std::make_unique<FiscalManager>(*store, dir.path().string(), 200);
    fm = m.get();
    e = std::make_unique<Vuvov>(*store, dir.path().string(), nullptr, std::move(m));
  }
  void stop() {
    e.reset();
    store.reset();
  }
  Rec sell() { return e->sell(Rec{{"lines", {{{"unit_code", "P"}, {"qty", 2}}}}}, Rec{{"print", false}}, kassir); }
  Rec refund(const Rec& id) { return e->refund(id, Rec{{{"unit_code", "P"}, {"qty", 1}}}, kassir); }
  Rec fiscal_id(const Rec& id) { return store->db().scalar("SELECT fiscal_id FROM sales WHERE id = ?", {id}); }
  int z_reports() {
    int n = 0;
    for (int ct : reg.checks()) n += ct == 13;
    return n;
  }
  std::string quick_check() { return py_str(store->db().scalar("PRAGMA quick_check")); }

  std::function<void()> cut;    // what takes the register's answer away
  std::string sold_before_cut;  // a sale that went through whole
};

using IoFaultRegister = Till;
using PowerLossRegister = Till;

// The register accepts a sale, a refund or a retried document, and the disk
// is full from that moment: the answer is ok with a warning (nothing is rung
// or sent twice), and what the register gave is kept until the record can
// take it.
TEST_F(IoFaultRegister, DocumentAcceptedThenDiskFull) {
  const std::string full = "Diskdə boş yer qalmayıb";
  const Rec sold = sell();
  struct Case {
    const char* what;
    std::function<Rec()> run;
    const char* fid;
    Rec more_warnings;
  } cases[] = {
      {"sale", [&] { return sell(); }, "S2", Rec::array()},
      // No receipt printer is set, so nothing is read back for a receipt.
      {"refund", [&] { return refund(sold["id"]); }, "S3",
       Rec{"Yadda saxlanıldı, amma əməliyyat jurnalına yazılmadı: " + full}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reg.on_document = [](Rec&) { fv::arm({"zelmoplus.db", fv::ANY, 1, fv::Error::full, true}); };
    const Rec r = c.run();
    reg.on_document = nullptr;
    EXPECT_TRUE(fv::fired());
    fv::disarm();
    Rec warnings{"Vergi kassası çeki qəbul etdi (" + std::string(c.fid) + "), amma fiskal ID çekə yazılmadı: " + full};
    for (const Rec& w : c.more_warnings) warnings.push_back(w);
    EXPECT_EQ(r["warnings"], warnings);
    EXPECT_TRUE(fiscal_id(r["id"]).is_null());
    // Room again: the next journal work stores it, and nothing goes out twice.
    EXPECT_TRUE(fm->pending().empty());
    EXPECT_EQ(fiscal_id(r["id"]), c.fid);
    EXPECT_EQ(quick_check(), "ok");
  }
  // A retry that the register takes as the disk fills counts as sent.
  reg.script(500, "{}");
  const Rec late = sell();
  ASSERT_EQ(fm->pending().size(), 1u);
  reg.on_document = [](Rec&) { fv::arm({"zelmoplus.db", fv::ANY, 1, fv::Error::full, true}); };
  EXPECT_EQ(e->fiscal_retry(), (Rec{{"ok", 1}, {"failed", 0}, {"error", ""}}));
  reg.on_document = nullptr;
  fv::disarm();
  EXPECT_TRUE(fm->pending().empty());
  EXPECT_EQ(fiscal_id(late["id"]), "S4");

  // After a restart the journal still gives the refund its sale's document.
  stop();
  start();
  const Rec sale2 = store->db().one("SELECT id FROM sales WHERE fiscal_id = 'S2'").value();
  const Rec back = refund(sale2["id"]);
  EXPECT_EQ(back["warnings"], Rec::array());
  EXPECT_EQ(fiscal_id(back["id"]), "S5");
  EXPECT_EQ(reg.requests().back()["tokenData"]["parameters"]["data"]["parentDocument"], "LONG-2");
  EXPECT_EQ(reg.documents(), 5);
}

// The journal's disk fills as the register's answer comes: the sale is
// registered, and the cashier reads in Azerbaijani that its journal row
// waits in memory; it is written once there is room, and never sent twice.
TEST_F(IoFaultRegister, JournalDiskFullAfterTheAnswer) {
  reg.on_document = [](Rec&) { fv::arm({"fiscal.db", fv::ANY, 1, fv::Error::full, true}); };
  const Rec r = sell();
  reg.on_document = nullptr;
  EXPECT_TRUE(fv::fired());
  EXPECT_EQ(r["fiscal"], "S1");
  EXPECT_EQ(r["warnings"], Rec::array({FiscalManager::not_journalled("Diskdə boş yer qalmayıb")}));
  fv::disarm();
  EXPECT_TRUE(fm->pending().empty());
  EXPECT_EQ(fm->journal_warning(r["id"]), "");
  EXPECT_EQ(e->fiscal_retry(), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(reg.documents(), 1);
}

// The register takes a document and its answer never reaches the disk: the
// power goes at that instant, or the disk fills and the program is started
// again before the kept answer could be written. The journal noted the ask
// before the register was asked, so after the restart the document waits
// among the unsent as possibly on the register, a refund of the sale waits
// behind it instead of being refused, and the retries never send it again.
TEST_F(PowerLossRegister, AnswerLostAfterTheRegisterTookIt) {
  struct Loss {
    const char* what;
    std::function<void()> cut;
  } losses[] = {
      {"power cut", [] { fv::power_loss(); }},
      {"full disk", [] { fv::arm({"", fv::ANY, 1, fv::Error::full, true}); }},
  };
  struct Doc {
    const char* what;
    std::function<std::string()> run;  // the document's record id
    bool sale;                         // a refund of it can follow
  } docs[] = {
      {"sale", [&] { return sell()["id"].get<std::string>(); }, true},
      {"retried sale",
       [&] {
         reg.script(500, "{}");  // refused first, taken by the retry
         const std::string id = sell()["id"];
         e->fiscal_retry();
         return id;
       },
       true},
      {"refund", [&] { return refund(sold_before_cut)["id"].get<std::string>(); }, false},
  };
  for (const Loss& loss : losses) {
    for (const Doc& d : docs) {
      SCOPED_TRACE(std::string(loss.what) + ", " + d.what);
      sold_before_cut = sell()["id"];
      cut = loss.cut;
      reg.on_document = [&](Rec&) { cut(); };
      const int taken = reg.documents() + 1;
      const std::string id = d.run();
      reg.on_document = nullptr;
      ASSERT_EQ(reg.documents(), taken);
      stop();
      fv::disarm();
      fv::power_on();
      start();

      EXPECT_TRUE(fiscal_id(id).is_null());
      auto row_of = [&](const std::string& sid) -> Rec {
        for (const Rec& r : fm->pending())
          if (r["sale_id"] == sid) return Rec{{"status", r["status"]}, {"error", r["error"]}};
        return nullptr;
      };
      const Rec asked{{"status", "asking"}, {"error", FiscalManager::ASKED}};
      EXPECT_EQ(row_of(id), asked);
      std::string back;
      if (d.sale) {
        const Rec r = refund(id);
        EXPECT_EQ(r["warnings"], Rec{FiscalLink::REFUND_QUEUED});
        back = r["id"];
      }
      e->fiscal_retry();
      // A retry that cannot note its ask (another program holds the
      // journal) keeps a failure in memory, which leaves the ask standing.
      {
        Conn other = Conn::open(fm->path(), 200);
        other.begin_immediate();
        e->fiscal_retry();
        other.rollback();
      }
      e->fiscal_retry();
      EXPECT_EQ(reg.documents(), taken);
      EXPECT_EQ(row_of(id), asked);
      if (d.sale) {
        EXPECT_EQ(row_of(back)["error"], FiscalLink::REFUND_QUEUED);
      }
      EXPECT_EQ(quick_check(), "ok");
    }
  }
}

// The sale row took the register's fiscal id and the journal could not take
// the answer before the program stopped: the next start links the asked
// sale to that id, so it is neither unsent nor sent again. The answer's long
// id is lost with it, so its refund waits among the unsent; a sale that
// another till registered is still refused as before.
TEST_F(PowerLossRegister, AnswerInTheSaleRowLinksAtStart) {
  reg.on_document = [](Rec&) { fv::arm({"fiscal.db", fv::ANY, 1, fv::Error::io, true}); };
  const Rec ours = sell();
  reg.on_document = nullptr;
  EXPECT_EQ(ours["fiscal"], "S1");
  store->set_meta("fiscal_on", "0");
  const Rec theirs = sell();
  store->set_meta("fiscal_on", "1");
  store->db().execute("UPDATE sales SET syn = 3, fiscal_id = 'T1' WHERE id = ?", {theirs["id"]});

  stop();  // the kept answer is gone with the program
  fv::disarm();
  start();
  EXPECT_TRUE(fm->pending().empty());
  const auto linked = fm->doc_of(ours["id"], "sale");
  ASSERT_TRUE(linked);
  EXPECT_EQ((*linked)["short_id"], "S1");
  EXPECT_EQ((*linked)["tries"], 1);
  const Rec r = refund(ours["id"]);
  EXPECT_EQ(r["warnings"], Rec{FiscalManager::NO_PARENT_DOC});
  EXPECT_EQ(refund(theirs["id"])["warnings"],
            Rec{FiscalManager::NOT_SENT});
  for (int round = 0; round < 2; ++round) {  // a retry keeps it waiting, never skips it
    const std::vector<Rec> waiting = fm->pending();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]["sale_id"], r["id"]);
    EXPECT_EQ(waiting[0]["error"], FiscalManager::NO_PARENT_DOC);
    EXPECT_EQ(e->fiscal_retry(), (Rec{{"ok", 0}, {"failed", 1}, {"error", FiscalManager::NO_PARENT_DOC}}));
  }
  EXPECT_EQ(reg.documents(), 1);
}

// The journal cannot take the ask (a full disk, a failing disk) and the
// program is killed before it could write what it kept: the sale is stored
// and owed to the register, which was never asked. After the start the sale
// is listed, a refund of it waits behind it, and one retry registers both,
// once each.
TEST_F(IoFaultRegister, JournalThatCannotTakeTheAskThenAKill) {
  for (fv::Error err : {fv::Error::full, fv::Error::io}) {
    SCOPED_TRACE(err == fv::Error::full ? "full" : "io");
    const int before = reg.documents();
    fv::arm({"fiscal.db", fv::ANY, 1, err, true});
    const Rec sold = sell();
    fv::disarm();
    ASSERT_EQ(sold["warnings"].size(), 2u) << sold;
    stop();  // killed: what was kept in memory is gone
    start();
    const std::string id = sold["id"];
    const std::vector<Rec> unsent = fm->pending();
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(unsent[0]["sale_id"], id);
    EXPECT_EQ(unsent[0]["status"], "due");
    EXPECT_EQ(unsent[0]["error"], FiscalManager::NOT_ASKED_YET);
    EXPECT_EQ(e->fiscal_status()["text"], "Vurulmamış çek: 1");
    const Rec back = refund(id);
    EXPECT_EQ(back["warnings"], Rec{FiscalLink::REFUND_QUEUED});
    EXPECT_EQ(e->fiscal_retry(), (Rec{{"ok", 2}, {"failed", 0}, {"error", ""}}));
    EXPECT_EQ(e->fiscal_retry(), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
    EXPECT_EQ(reg.documents(), before + 2);
    EXPECT_EQ(fiscal_id(id), "S" + std::to_string(before + 1));
    EXPECT_EQ(fiscal_id(back["id"]), "S" + std::to_string(before + 2));
    EXPECT_EQ(reg.requests().back()["tokenData"]["parameters"]["data"]["parentDocument"],
              "LONG-" + std::to_string(before + 1));
    EXPECT_TRUE(fm->pending().empty());
    EXPECT_EQ(store->db().scalar("SELECT COUNT(*) FROM fiscal_due"), 0);
  }
}

// Each write, sync and truncate of the close fails in turn, with the
// register taking the Z or refusing it: whatever failed, the till's next
// close finishes the shift, and the register never prints a second Z for it.
TEST_F(IoFaultRegister, ZReportScan) {
  for (const bool refused : {false, true}) {
    for (fv::Error err : {fv::Error::full, fv::Error::io}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(refused ? "refused" : "accepted") + (err == fv::Error::full ? " full " : " io ") +
                     std::to_string(n));
        sell();
        const int64_t sid = store->open_shift().value()["id"].get<int64_t>();
        const int before = z_reports();
        reg.shift_open = !refused;
        fv::arm({"zelmoplus.db", fv::ANY, n, err, true});
        bool closed = true;
        try {
          e->close_shift("Aysel");
        } catch (const std::exception&) {
          closed = false;
        }
        const bool fired = fv::fired();
        fv::disarm();
        const int asked = z_reports() - before;
        ASSERT_LE(asked, 1);
        if (closed && !fired) {
          EXPECT_EQ(store->db().scalar("SELECT fiscal_z FROM shifts WHERE id = ?", {sid}), refused ? 0 : 1);
          break;
        }
        reg.shift_open = true;
        const bool again = !closed && store->open_shift();
        if (again) e->close_shift("Aysel");
        // An accepted Z is never asked again; a refused one is, once, by
        // the close that finishes the shift.
        const bool retried = refused && again;
        EXPECT_EQ(z_reports() - before, retried ? asked + 1 : 1);
        EXPECT_FALSE(store->open_shift());
        EXPECT_EQ(store->db().scalar("SELECT fiscal_z FROM shifts WHERE id = ?", {sid}), refused && !retried ? 0 : 1);
        EXPECT_EQ(quick_check(), "ok");
        ASSERT_LT(n, 200);
      }
    }
  }
}

// The journal at synchronous EXTRA: a row the manager wrote survives the
// power going at the next instant, also once the rollback journal was deleted.
TEST_F(PowerLossRegister, AcknowledgedJournalRowsSurvive) {
  for (int i = 1; i <= 3; ++i) {
    const std::string id = "s" + std::to_string(i);
    fv::settle();
    FiscalManagerProbe::_log(*fm, id, "sale", "ok", std::nullopt, Rec{{"long_id", "L" + id}, {"short_id", id}});
    fv::power_loss();
    stop();
    fv::power_on();
    start();
    auto row = fm->doc_of(id, "sale");
    ASSERT_TRUE(row) << id;
    EXPECT_EQ((*row)["long_id"], "L" + id);
  }
}

}  // namespace
}  // namespace zp::testing
