// A backup restored on a fresh data folder, as on a new PC after a broken
// disk: the copy holds the database without its journal. Every document it
// marks as owed to the register is listed to be checked and none is sent
// again; restored on the till that made it, beside its journal, nothing is
// listed. The real program, through its API, with a register on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base64.h"
#include "core/pyvalue.h"
#include "fiscal/fiscal_manager.h"
#include "store/zp_store.h"
#include "tests/fiscal/fake_register.h"
#include "tests/fiscal/lossy_register.h"
#include "tests/fiscal/till_proc.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

TEST(FiscalRestore, OnAFreshFolderNothingGoesTwice) {
  TempDir a{"zp-fiscal-a"}, b{"zp-fiscal-b"};
  LossyRegister reg;
  {
    DataStore store(a.file("zelmoplus.db"));
    store.db().execute("INSERT INTO products (unit_code, code, name, price, active, fold, stock) "
                       "VALUES ('P', '7', 'Un', 2.5, 1, 'un', 100)");
    switch_on(store, reg.port());
  }
  Till till_a(a.path().string());
  till_a.start();
  EXPECT_EQ(till_a.sell()["fiscal"], "S1");
  reg.mode = LossyRegister::Reset;
  const std::string s2 = till_a.sell()["id"];  // taken, the answer lost
  reg.mode = LossyRegister::Refuse;
  const std::string s3 = till_a.sell()["id"];
  reg.mode = LossyRegister::Answer;
  const std::string copy = till_a.call("backup_now")["path"];
  // After the copy: the refused sale goes again, the lost one is settled.
  EXPECT_EQ(till_a.call("fiscal_retry"), (Rec{{"ok", 1}, {"failed", 0}, {"error", ""}}));
  till_a.call("fiscal_settle", Rec{{"sale_id", s2}, {"kind", "sale"}, {"fiscal_id", "S2"}});
  EXPECT_EQ(reg.documents(), 3);

  // The same till, beside its journal: nothing to list or send.
  till_a.restore(Rec{{"name", std::filesystem::path(copy).filename().string()}});
  EXPECT_EQ(till_a.call("fiscal_pending")["list"], Rec::array());
  EXPECT_EQ(till_a.call("fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  till_a.kill();

  // A new PC: the program's first start, then the copy restored.
  Till till_b(b.path().string());
  till_b.start();
  std::ifstream in(copy, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  till_b.restore(Rec{{"data", base64_encode(bytes.str())}}, true);
  EXPECT_EQ(till_b.listed(), Rec::array({Rec{s2, "asking", FiscalManager::RESTORED}, Rec{s3, "asking", FiscalManager::RESTORED}}));
  EXPECT_EQ(till_b.call("state")["fiscal"]["text"], "Yoxlanılmalı çek: 2 (vergi kassasında vurulmuş ola bilər)");
  EXPECT_EQ(till_b.call("fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(reg.documents(), 3);

  // Checked on the register and settled; a new sale's mark is this folder's own.
  till_b.call("fiscal_settle", Rec{{"sale_id", s2}, {"kind", "sale"}, {"fiscal_id", "S2"}});
  till_b.call("fiscal_settle", Rec{{"sale_id", s3}, {"kind", "sale"}, {"fiscal_id", "S3"}});
  EXPECT_EQ(till_b.sell()["fiscal"], "S4");
  till_b.kill();
  till_b.start();
  EXPECT_EQ(till_b.call("fiscal_pending")["list"], Rec::array());
  EXPECT_EQ(till_b.call("fiscal_retry"), (Rec{{"ok", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(reg.documents(), 4);
  till_b.kill();
}

}  // namespace
}  // namespace zp::testing
