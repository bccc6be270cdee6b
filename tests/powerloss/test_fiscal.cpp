// A power cut after a sale's commit and before its journal row: the sale is
// owed to the register, which was never asked. On every state the cut may
// leave, the started till lists the stored sale, holds a refund of it back
// behind it, and one retry registers both, once each.
#include <gtest/gtest.h>

#include <filesystem>

#include "fiscal/fiscal_manager.h"
#include "sale/zp_logic.h"
#include "tests/fiscal/fake_register.h"
#include "tests/powerloss/fixture.h"
#include "tests/powerloss/powerloss.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

const Rec KASSIR{{"name", "Aysel"}, {"role", "kassir"}};

// `pc`: the computer's own folder, where the journal's count of sends is
// kept; each state starts with a computer that counted nothing, as one cut
// before the ask left it.
std::unique_ptr<Vuvov> till(DataStore& store, const std::string& data, const std::string& pc) {
  return std::make_unique<Vuvov>(store, data, nullptr,
                                 std::make_unique<FiscalManager>(store, data, 200, fiscal::TIMEOUT, pc));
}

TEST(PowerLossFiscal, CutBetweenTheSaleAndItsAsk) {
  TempDir dir{"zp-pl-fiscal"}, pc{"zp-pl-fiscal-pc"};
  const std::string data = dir.path().string();
  FakeRegister reg;
  RefusingPort dead;
  powerloss::Recorder rec(data, {data});
  rec.track_database(data + "/zelmoplus.db");
  std::string id;
  {
    DataStore store(data + "/zelmoplus.db");
    store.db().execute(
        "INSERT INTO products (unit_code, code, name, price, active, fold, stock) VALUES ('P', '7', 'Un', 2.5, 1, 'un', 100)");
    switch_on(store, reg.port());
    auto e = till(store, data, pc.path().string());
    e->ensure_shift("Aysel");
    // The journal's file is there before the record and not tracked by it:
    // every state holds it as it was, with no row of the sale, as a cut
    // before the ask leaves it. No register is reached meanwhile.
    store.set_meta("fiscal_port", std::to_string(dead.port()));
    rec.start();
    id = e->sell(Rec{{"lines", {{{"unit_code", "P"}, {"qty", 2}}}}}, Rec{{"print", false}}, KASSIR)["id"];
    rec.stop();
  }
  ASSERT_EQ(reg.documents(), 0);

  int stored = 0;
  rec.for_each_state([&](const powerloss::CrashState& s, const std::string& out) {
    if (!whole_db(out + "/zelmoplus.db", s.text)) return;
    // The state where the cut left it: the journal names its folder.
    std::filesystem::remove_all(data);
    std::filesystem::copy(out, data, std::filesystem::copy_options::recursive);
    DataStore store(data + "/zelmoplus.db");
    store.set_meta("fiscal_port", std::to_string(reg.port()));
    TempDir fresh{"zp-pl-fiscal-pc"};
    auto e = till(store, data, fresh.path().string());
    const std::vector<Rec> unsent = e->fm->pending();
    if (!store.sale(id)) {
      EXPECT_TRUE(unsent.empty()) << s.text;
      return;
    }
    ++stored;
    ASSERT_EQ(unsent.size(), 1u) << s.text;
    EXPECT_EQ(unsent[0]["sale_id"], id);
    EXPECT_EQ(unsent[0]["error"], FiscalManager::NOT_ASKED_YET);
    const int before = reg.documents();
    const Rec back = e->refund(id, Rec{{{"unit_code", "P"}, {"qty", 1}}}, KASSIR);
    EXPECT_EQ(back["warnings"], Rec{FiscalLink::REFUND_QUEUED}) << s.text;
    EXPECT_EQ(e->fiscal_retry(), (Rec{{"ok", 2}, {"failed", 0}, {"error", ""}})) << s.text;
    EXPECT_EQ(e->fiscal_retry()["ok"], 0);
    EXPECT_EQ(reg.documents(), before + 2) << s.text;
    EXPECT_TRUE(e->fm->pending().empty()) << s.text;
  });
  EXPECT_GT(stored, 0);
}

}  // namespace
}  // namespace zp::testing
