// Which journal a database's due marks are read against: the one written
// beside it. The earlier version's files carry no identity and are each
// other's; a database with another journal, or none, has every marked
// document listed to check, and the earlier version's records with no trace
// after the register came into use are listed to check too. None is sent.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/pyvalue.h"
#include "fiscal/fiscal_manager.h"
#include "store/zp_store.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/fiscal_manager_probe.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

class JournalOwner : public ::testing::Test {
 protected:
  TempDir dir{"zp-fiscal-owner"};
  DataStore store{dir.file("zelmoplus.db")};
  FakeRegister reg;

  void SetUp() override { switch_on(store, reg.port()); }
  std::string record(const char* kind = "sale", const Rec& parent = nullptr, const Rec& fid = nullptr,
                     const std::optional<std::string>& at = std::nullopt) {
    Conn c = store.db();
    const std::string id = store.save_sale(c,
                                           {{"kind", kind}, {"parent_id", parent}, {"shift_id", 1}, {"subtotal", 5.0},
                                            {"discount", 0}, {"total", 5.0}, {"cash", 5.0}},
                                           Rec::array(), at)
                               .first;
    if (!fid.is_null()) store.set_fiscal(id, fid);
    return id;
  }
  // The unsent list as (sale id, status, error).
  static Rec listed(FiscalManager& fm) {
    Rec out = Rec::array();
    for (const Rec& r : fm.pending()) out.push_back(Rec{r["sale_id"], r["status"], r["error"]});
    return out;
  }
  // Retries every listed row.
  static void retry_all(FiscalManager& fm) {
    for (const Rec& r : fm.pending()) fm.retry(r, fm.cfg());
  }
};

TEST_F(JournalOwner, TheEarlierVersionsRecordsWithNoTraceAreChecked) {
  record("sale", nullptr, nullptr, "2020-01-01T09:00:00");  // before the register was in use
  std::string ok, lost, failed, refund_ok;
  {
    FiscalManager fm(store, dir.path().string());
    ok = record("sale", nullptr, "S1");
    FiscalManagerProbe::_log(fm, ok, "sale", "ok", std::nullopt, Rec{{"short_id", "S1"}, {"long_id", "L1"}});
    lost = record();  // killed before its journal row
    failed = record();
    FiscalManagerProbe::_log(fm, failed, "sale", "fail", Rec{{"doc", 1}}, Rec::object(), "Kağız qurtarıb");
    refund_ok = record("refund", ok);
    record("refund", lost);  // of a sale the register does not hold: never sent
  }
  // As the earlier version left them: neither file knows the other.
  FiscalManagerProbe::_db(FiscalManager(store, dir.path().string())).execute("DELETE FROM ident");
  store.set_meta("fiscal_journal", "");
  ASSERT_EQ(store.fiscal_due().size(), 0u);

  const Rec to_check{Rec{lost, "asking", FiscalManager::EARLIER}, Rec{refund_ok, "asking", FiscalManager::EARLIER}};
  {
    FiscalManager fm(store, dir.path().string());
    Rec want = Rec::array({Rec{failed, "fail", "Kağız qurtarıb"}});
    for (const Rec& r : to_check) want.push_back(r);
    EXPECT_EQ(listed(fm), want);
    retry_all(fm);
  }
  FiscalManager again(store, dir.path().string());
  EXPECT_EQ(listed(again), to_check);
  retry_all(again);
  // The refused one went again; the ones to check never did.
  EXPECT_EQ(reg.documents(), 1);
}

TEST_F(JournalOwner, AMarkReadsNeverAskedOnlyBesideItsOwnJournal) {
  std::string due, asked;
  {
    FiscalManager fm(store, dir.path().string());
    Conn c = store.db();
    due = record();
    DataStore::put_fiscal_due(c, due, "sale");
    asked = record();
    DataStore::put_fiscal_due(c, asked, "sale");
    FiscalManagerProbe::_log(fm, asked, "sale", "asking", Rec{{"doc", 1}}, Rec::object(), FiscalManager::ASKED);
    EXPECT_EQ(listed(fm), Rec::array({Rec{asked, "asking", FiscalManager::ASKED},
                                      Rec{due, "due", FiscalManager::NOT_ASKED_YET}}));
  }
  // Restarted beside it: the same.
  {
    FiscalManager fm(store, dir.path().string());
    EXPECT_EQ(listed(fm), Rec::array({Rec{asked, "asking", FiscalManager::ASKED},
                                      Rec{due, "due", FiscalManager::NOT_ASKED_YET}}));
  }
  // The journal lost, or another till's in its place.
  for (const bool other : {false, true}) {
    SCOPED_TRACE(other);
    std::filesystem::remove(dir.file("fiscal.db"));
    if (other) {
      TempDir elsewhere{"zp-fiscal-other"};
      DataStore theirs(elsewhere.file("zelmoplus.db"));
      { FiscalManager made(theirs, elsewhere.path().string()); }
      std::filesystem::copy_file(elsewhere.file("fiscal.db"), dir.file("fiscal.db"));
    }
    FiscalManager fm(store, dir.path().string());
    EXPECT_EQ(listed(fm), Rec::array({Rec{due, "asking", FiscalManager::RESTORED},
                                      Rec{asked, "asking", FiscalManager::RESTORED}}));
    retry_all(fm);
    EXPECT_EQ(reg.documents(), 0);
    // Found missing on the register: to be sent from the record.
    EXPECT_EQ(fm.settle(due, "sale", FiscalLink::Settle::not_on_register, "", "Admin"), "");
    EXPECT_EQ(listed(fm), Rec::array({Rec{due, "due", FiscalManager::NOT_ON_REGISTER},
                                      Rec{asked, "asking", FiscalManager::RESTORED}}));
  }
}

}  // namespace
}  // namespace zp::testing
