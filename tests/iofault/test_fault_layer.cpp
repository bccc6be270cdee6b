// The fault layer itself, on a plain database: what it fails and what a
// power loss takes back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/sqlite.h"
#include "tests/iofault/fault_vfs.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

namespace fv = fault_vfs;

class IoFaultLayer : public ::testing::Test {
 protected:
  TempDir dir{"zp-fault"};
  std::string db = dir.file("t.db");

  void SetUp() override {
    fv::install();
    Conn c = Conn::open(db, 1000);
    c.exec_script("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('old')");
    fv::settle();
  }
  void TearDown() override {
    fv::disarm();
    fv::power_on();
  }
  int64_t rows(const std::string& v) {
    Conn c = Conn::open(db, 1000);
    EXPECT_EQ(c.scalar("PRAGMA quick_check"), "ok");
    return c.scalar("SELECT COUNT(*) FROM t WHERE v = ?", {v}).get<int64_t>();
  }
};

// Each write, sync and truncate of a commit fails in turn: the commit is
// refused with the layer's error and leaves nothing, or goes through whole.
TEST_F(IoFaultLayer, ScanFailsEachCallOfACommit) {
  fv::reset_counts();
  {
    Conn c = Conn::open(db, 1000);
    c.execute("INSERT INTO t VALUES ('count')");
  }
  const fv::Counts main = fv::counts("t.db"), journal = fv::counts("t.db-journal");
  EXPECT_GE(main.writes, 1);
  EXPECT_GE(main.syncs, 1);
  EXPECT_GE(journal.writes, 1);
  EXPECT_GE(journal.syncs, 1);
  EXPECT_EQ(fv::counts("").total(), main.total() + journal.total());

  for (fv::Error e : {fv::Error::full, fv::Error::io}) {
    for (int n = 1;; ++n) {
      const std::string v = (e == fv::Error::full ? "full" : "io") + std::to_string(n);
      fv::arm({"", fv::ANY, n, e, true});
      int rc = SQLITE_OK;
      try {
        Conn c = Conn::open(db, 1000);
        c.execute("INSERT INTO t VALUES (?)", {v});
      } catch (const DbError& x) {
        rc = x.code;
      }
      const bool failed = fv::fired();
      fv::disarm();
      EXPECT_EQ(rc != SQLITE_OK, failed) << n;
      if (failed) {
        EXPECT_TRUE(rc == SQLITE_FULL || rc == SQLITE_IOERR) << n << ": " << rc;
      }
      EXPECT_EQ(rows(v), failed ? 0 : 1) << n;
      if (!failed) break;
      ASSERT_LT(n, 40);
    }
  }
}

// At FULL a journal is unlinked without syncing its folder: the power goes
// right after the commit, the journal comes back hot, and the next open
// rolls the commit back. EXTRA syncs the folder and keeps it. With no sync
// at all nothing of the commit reaches the disk.
TEST_F(IoFaultLayer, PowerLossKeepsWhatWasSynced) {
  const struct {
    const char* sync;
    int64_t kept;
  } cases[] = {{"FULL", 0}, {"EXTRA", 1}, {"OFF", 0}};
  for (const auto& k : cases) {
    const std::string v = std::string("new-") + k.sync;
    {
      Conn c = Conn::open(db, 1000);
      c.exec_script(std::string("PRAGMA synchronous = ") + k.sync);
      c.execute("INSERT INTO t VALUES (?)", {v});
      EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM t WHERE v = ?", {v}), 1);
      fv::power_loss();
    }
    fv::power_on();
    EXPECT_EQ(rows(v), k.kept) << k.sync;
    EXPECT_EQ(rows("old"), 1) << k.sync;
    fv::settle();
  }
}

}  // namespace
}  // namespace zp::testing
