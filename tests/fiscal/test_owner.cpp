// Which journal a database's due marks are read against: the one written
// beside it. The earlier version's files carry no identity and are each
// other's; a database with another journal, or none, has every marked
// document listed to check, and the earlier version's records with no trace
// after the register came into use are listed to check too. None is sent.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/pyvalue.h"
#include "fiscal/fiscal_manager.h"
#include "platform/machine_id.h"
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

  // The register's own text may have come with the document's ids.
  const Rec to_check{Rec{failed, "asking", FiscalManager::EARLIER_ANSWERED},
                     Rec{lost, "asking", FiscalManager::EARLIER}, Rec{refund_ok, "asking", FiscalManager::EARLIER}};
  {
    FiscalManager fm(store, dir.path().string());
    EXPECT_EQ(listed(fm), to_check);
    retry_all(fm);
  }
  FiscalManager again(store, dir.path().string());
  EXPECT_EQ(listed(again), to_check);
  retry_all(again);
  // None to check was sent.
  EXPECT_EQ(reg.documents(), 0);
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

// The journal names the computer by its identifier and name, and its data
// folder. A journal that names the identifier alone (written before it
// named more) is taken at its word and then named whole; another name (a
// cloned disk renamed) or another identifier lists its open documents to
// check. Only the refused document of its own place goes out.
TEST_F(JournalOwner, ThePlaceTheJournalNames) {
  const std::string pc = dir.file("pc"), here = platform::machine_id(), kept = dir.file("kept.db");
  std::string refused;
  {
    FiscalManager fm(store, dir.path().string(), 10000, 1, pc, "KASSA-1");
    refused = record();
    FiscalManagerProbe::_log(fm, refused, "sale", "fail", Rec{{"doc", 1}}, Rec::object(), "Kağız qurtarıb");
    const std::string whole = FiscalManagerProbe::_db(fm).scalar("SELECT machine FROM ident").get<std::string>();
    EXPECT_EQ(whole.rfind(here + "\nKASSA-1\n", 0), 0u) << whole;
  }
  std::filesystem::copy_file(dir.file("fiscal.db"), kept);
  const struct {
    std::string there;  // what the journal names; "": as written
    const char* host;   // this computer's name
    const char* status;
    const char* why;
  } cases[] = {
      {"0123456789ABCDEF", "KASSA-1", "asking", FiscalManager::MOVED},
      {"", "KASSA-2", "asking", FiscalManager::RENAMED},
      {here, "KASSA-1", "fail", "Kağız qurtarıb"},
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.there);
    std::filesystem::copy_file(kept, dir.file("fiscal.db"), std::filesystem::copy_options::overwrite_existing);
    if (!c.there.empty()) Conn::open(dir.file("fiscal.db"), 1000).execute("UPDATE ident SET machine=?", {c.there});
    FiscalManager fm(store, dir.path().string(), 10000, 1, pc, c.host);
    const bool own = std::string(c.status) == "fail";
    EXPECT_EQ(listed(fm), Rec::array({Rec{refused, c.status, c.why}}));
    EXPECT_EQ(FiscalManagerProbe::_db(fm).scalar("SELECT machine FROM ident").get<std::string>().rfind(
                  here + "\n" + c.host + "\n", 0),
              0u);
    retry_all(fm);
    sent += own;
    EXPECT_EQ(reg.documents(), sent);
  }
}

// A data folder copied into a second folder of the same computer, both
// kept in use: each counts its own sends, so the one that sends more never
// makes the other look like an old copy of itself.
TEST_F(JournalOwner, TwoFoldersOfOneJournalCountTheirOwnSends) {
  const std::string pc = dir.file("pc");
  auto sale = [](const std::string& id) {
    return Rec{{"id", id}, {"total", 5.0}, {"cash_part", 5.0}, {"card_part", 0}, {"credit_part", 0}};
  };
  std::string refused;
  {
    FiscalManager fm(store, dir.path().string(), 10000, 1, pc, "KASSA-1");
    EXPECT_TRUE(fm.send_sale(sale("a1"), fm.cfg()).first);
    refused = record();
    FiscalManagerProbe::_log(fm, refused, "sale", "fail", Rec{{"doc", 1}}, Rec::object(), "Kağız qurtarıb");
  }
  TempDir second{"zp-fiscal-second"};
  std::filesystem::copy(dir.path(), second.path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  {
    DataStore theirs(second.file("zelmoplus.db"));
    FiscalManager fm(theirs, second.path().string(), 10000, 1, pc, "KASSA-1");
    EXPECT_EQ(listed(fm), Rec::array({Rec{refused, "asking", FiscalManager::FOLDER_MOVED}}));
    for (const char* id : {"b1", "b2", "b3"}) EXPECT_TRUE(fm.send_sale(sale(id), fm.cfg()).first);
  }
  FiscalManager fm(store, dir.path().string(), 10000, 1, pc, "KASSA-1");
  EXPECT_EQ(listed(fm), Rec::array({Rec{refused, "fail", "Kağız qurtarıb"}}));
  retry_all(fm);
  EXPECT_EQ(reg.documents(), 5);
}

}  // namespace
}  // namespace zp::testing
