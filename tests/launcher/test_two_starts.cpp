// Two starts of the real program on one data folder: while the first
// upgrades a large older file (its port not open yet), the second finds it
// by the folder's lock, says so and ends without touching the file; once
// the first serves, a start opens its window as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/server_proc.h"
#include "store/zp_store.h"
#include "tests/launcher/program_run.h"
#include "tests/platform/fake_program.h"
#include "tests/previous_version.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

TEST(TwoStarts, TheSecondDuringTheUpgradeEndsAndTheFirstUpgradesAlone) {
  TempDir dir("zp-two-starts");
  const std::string data = dir.path().string(), path = dir.file("zelmoplus.db");
  {
    DataStore store(path);
    Conn c = store.db();
    Tx tx(c);
    // 300,000 sales of three lines: the fill of their times takes seconds.
    c.exec_script(R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000)
INSERT INTO sales (id, no, kind, created_at, shift_id, cashier, total, cash)
SELECT printf('S%07d', i), i, 'sale', strftime('%Y-%m-%dT%H:%M:%S', 'now', printf('-%d seconds', 300000 - i)),
       1, 'Kassir', 3, 3 FROM n;
INSERT INTO sale_items (sale_id, unit_code, qty, price, net)
SELECT s.id, 'U' || ((s.no + k.k) % 40), 1, 1, 1 FROM sales s, (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2) k;
)SQL");
    tx.commit();
  }
  make_previous_version(path);
  const uint16_t port = bench::free_port();
  const std::string log = dir.file("zelmoplus.log");
  const pid_t first = spawn(data, port, dir.file("first.out"));
  ASSERT_TRUE(wait_until([&] { return read_file(log).find("Baza yenilənir") != std::string::npos; },
                         std::chrono::seconds(120)))
      << read_file(log);

  const pid_t second = spawn(data, port, dir.file("second.out"));
  EXPECT_EQ(ended(second, 30), 0);
  const std::string at_second = read_file(log);
  EXPECT_EQ(at_second.find("Serving"), std::string::npos) << "the first served before the second ended";
  EXPECT_NE(at_second.find("Zelmo + bu qovluqda artıq işə düşür (baza yenilənə bilər): " + data +
                           ". Hazır olanda onun pəncərəsi açılacaq; bu başlanğıc dayandırıldı."),
            std::string::npos)
      << at_second;

  ASSERT_TRUE(wait_until([&] { return read_file(log).find("Serving") != std::string::npos; },
                         std::chrono::seconds(300)));
  // Once the first serves, a start finds it on its port, as before.
  const pid_t third = spawn(data, port, dir.file("third.out"));
  EXPECT_EQ(ended(third, 30), 0);
  ::kill(first, SIGTERM);
  ended(first, 30);
  const std::string all = read_file(log);
  EXPECT_NE(all.find("A copy already serves"), std::string::npos) << all;
  for (const char* bad : {"database is locked", "Disk xətası", "Traceback"})
    EXPECT_EQ(all.find(bad), std::string::npos) << all;
  Conn c = db_connect(path);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sale_items WHERE created_at IS NULL"), 0);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('sale_items_at', 'sale_items_unit_at')"), 2);
}

}  // namespace
}  // namespace zp::testing
