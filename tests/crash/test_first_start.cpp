// The real program's first start on a large file of the previous version:
// before it serves, its log says that the upgrade runs and how far it is.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "bench/server_proc.h"
#include "tests/db_rows.h"
#include "tests/testutil.h"

namespace zp {
namespace {

TEST(FirstStart, TheLogSaysHowFarTheUpgradeIsBeforeServing) {
  testing::TempDir dir("zp-first");
  const std::string path = dir.file("zelmoplus.db");
  {
    DataStore store(path);
    Conn c = store.db();
    Tx tx(c);
    // 250,000 sales of three lines: the fill of their times takes seconds.
    c.exec_script(R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000)
INSERT INTO sales (id, no, kind, created_at, shift_id, cashier, total, cash)
SELECT printf('S%07d', i), i, 'sale', strftime('%Y-%m-%dT%H:%M:%S', 'now', printf('-%d seconds', 250000 - i)),
       1, 'Kassir', 3, 3 FROM n;
INSERT INTO sale_items (sale_id, unit_code, qty, price, net)
SELECT s.id, 'U' || ((s.no + k.k) % 40), 1, 1, 1 FROM sales s, (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2) k;
)SQL");
    tx.commit();
  }
  testing::make_previous_version(path);
  bench::ServerProc till;
  uint16_t port = bench::free_port();
  ASSERT_TRUE(till.start(ZP_BINARY_DIR "/zelmoplus", dir.path().string(), port, dir.file("server.out"), 120));
  std::ifstream f(dir.file("zelmoplus.log"));
  std::stringstream log;
  log << f.rdbuf();
  const std::string text = log.str();
  const size_t serving = text.find("Serving ");
  ASSERT_NE(serving, std::string::npos) << text;
  const std::string before = text.substr(0, serving);
  EXPECT_TRUE(std::regex_search(before, std::regex("Baza yenilənir: satış sətirlərinə vaxt yazılır — \\d+ / 750000 "
                                                   "sətir \\(\\d+%\\)\n")))
      << before;
  EXPECT_NE(before.find("Baza yenilənir: satış sətirlərinə vaxt yazılır — hazırdır ("), std::string::npos) << before;
  till.stop();
  Conn c = db_connect(path);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sale_items WHERE created_at IS NULL"), 0);
}

}  // namespace
}  // namespace zp
