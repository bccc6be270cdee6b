// Reports over a period read it a day at a time, each day its own read: a
// sale at the till never waits for a long report, a record stored while a
// report runs counts in the day it falls in, and a file of the previous
// version gives the same figures once it is upgraded.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "backoffice/zp_admin.h"
#include "backoffice/zp_reports.h"
#include "sale/zp_logic.h"
#include "store/db_file.h"
#include "tests/db_rows.h"
#include "tests/testutil.h"

namespace zp::testing {
namespace {

const Rec ADMIN{{"name", "Admin"}, {"role", "admin"}};
const Rec KASSIR{{"id", 2}, {"name", "Kassir"}, {"role", "kassir"}};

// The local date `shift` days from today.
std::string day(int shift) {
  return iso_text(std::chrono::year_month_day(std::chrono::sys_days(today()) + std::chrono::days(shift)));
}

// Runs `fn` at the start of the n-th read transaction ("BEGIN") of any
// connection opened afterwards, on that connection's thread.
struct AtBegin {
  static inline std::atomic<int> left{0};
  static inline std::function<void()> fn;

  static int on_stmt(unsigned, void*, void*, void* sql) {
    if (std::string_view(static_cast<const char*>(sql)) == "BEGIN" && left > 0 && --left == 0) fn();
    return 0;
  }
  static int on_open(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_stmt, nullptr);
    return SQLITE_OK;
  }
  static void arm(int n, std::function<void()> f) {
    static const bool installed = [] {
      sqlite3_auto_extension(reinterpret_cast<void (*)()>(on_open));
      return true;
    }();
    (void)installed;
    fn = std::move(f);
    left = n;
  }
};

class PeriodTest : public ::testing::Test {
 protected:
  TempDir dir{"zp-period"};
  const std::string path = dir.file("zelmoplus.db");
  std::optional<DataStore> store{std::in_place, path};

  // A record of `total` at `at` with one line of product P1 (cost 1).
  void record(const std::string& id, const std::string& kind, const std::string& at, double total) {
    insert_row(*store, "sales", {{"id", id}, {"no", 1}, {"kind", kind}, {"created_at", at}, {"total", total},
                                 {"cash", total}, {"cashier", "Kassir"}});
    insert_row(*store, "sale_items",
               {{"sale_id", id}, {"unit_code", "P1"}, {"name", "Çay"}, {"qty", 1}, {"net", total}, {"cost", 1},
                {"created_at", at}});
  }
  Rec report(const Rec& d) {
    Admin admin(*store);
    return h_report(admin, d, ADMIN);
  }
};

// With the day's and the month's report running over and over beside it, on
// a file without statistics whose history holds nine times the month's
// sales, every sale answers within 0.3 s: no reading holds the file for
// longer than a day's. (Read whole, through the lines' sale ids, those
// reports kept a sale here waiting half a second.)
TEST_F(PeriodTest, ASaleNeverWaitsForTheReportsOfADayOrAMonth) {
  {
    Conn c = store->db();
    Tx tx(c);
    c.exec_script(R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO products (unit_code, code, name, fold, price, cost, stock)
SELECT printf('U%04d', i), i, 'Mal ' || i, 'mal ' || i, 1 + i % 20, 0.5, 1000 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80000)
INSERT INTO sales (id, no, kind, created_at, shift_id, cashier, subtotal, discount, total, cash)
SELECT lower(hex(randomblob(16))), i, 'sale',
       strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime', '-' || (i % 120 + 31) || ' days', (i % 36000) || ' seconds'),
       1, 'Kassir', 3, 0, 3, 3 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9000)
INSERT INTO sales (id, no, kind, created_at, shift_id, cashier, subtotal, discount, total, cash)
SELECT lower(hex(randomblob(16))), 80000 + i, 'sale',
       strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime', '-' || (i % 30) || ' days', '-' || (i % 3600) || ' seconds'),
       1, 'Kassir', 3, 0, 3, 3 FROM n;
INSERT INTO sale_items (sale_id, unit_code, code, name, qty, price, net, cost, created_at)
SELECT id, printf('U%04d', 1 + no % 2000), '', 'Mal', 1, 1.5, 1.5, 0.5, created_at FROM sales;
INSERT INTO sale_items (sale_id, unit_code, code, name, qty, price, net, cost, created_at)
SELECT id, printf('U%04d', 1 + (no * 7) % 2000), '', 'Mal', 1, 1.5, 1.5, 0.5, created_at FROM sales;
)SQL");
    tx.commit();
  }
  Vuvov v(*store, dir.path().string());
  const Rec cart{{"lines", {{{"unit_code", "U0042"}, {"qty", 1}}, {{"unit_code", "U0043"}, {"qty", 2}}}}};
  v.sell(cart, Rec::object(), KASSIR);  // opens the shift

  std::atomic<bool> stop{false};
  std::atomic<int> reports{0};
  auto loop = [&](const Rec& d) {
    Admin admin(*store);
    while (!stop) {
      (void)h_report(admin, d, ADMIN);
      ++reports;
    }
  };
  std::thread today(loop, Rec{{"kind", "day"}});
  std::thread month(loop, Rec{{"kind", "day"}, {"from", day(-29)}, {"to", day(0)}});
  double longest = 0;
  for (int i = 0; i < 15; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    v.sell(cart, Rec::object(), KASSIR);
    longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  stop = true;
  today.join();
  month.join();
  EXPECT_GT(reports.load(), 2);
  EXPECT_LE(longest, 0.3);
}

// A record stored between two days of a report's reading counts if its day
// is still to be read, and not if its day was read: the key figures stay
// the sums of the rows.
TEST_F(PeriodTest, ARecordStoredWhileAReportRunsCountsInTheDayItFallsIn) {
  record("a", "sale", "2026-02-10T10:00:00", 5);
  record("b", "sale", "2026-02-11T10:00:00", 7);
  store->close_idle();  // the report's connection is a new one, seen by the hook
  AtBegin::arm(2, [&] {
    record("late1", "sale", "2026-02-10T18:00:00", 100);
    record("late2", "refund", "2026-02-11T18:00:00", 3);
  });
  const Rec r = report({{"from", "2026-02-10"}, {"to", "2026-02-11"}});
  ASSERT_EQ(AtBegin::left, 0);
  EXPECT_EQ(r["rows"], Rec::parse(R"([["2026-02-11", 1, 7.0, 3.0, 4.0, 4.0, 0.0, 0.0, 4.0],
                                      ["2026-02-10", 1, 5.0, 0.0, 5.0, 5.0, 0.0, 0.0, 4.0]])"));
  EXPECT_EQ(r["kpi"]["sales"], 12.0);
  EXPECT_EQ(r["kpi"]["refunds"], 3.0);
  EXPECT_EQ(r["kpi"]["checks"], 2);
  EXPECT_EQ(r["kpi"]["profit"], 8.0);
  EXPECT_EQ(report({{"from", "2026-02-10"}})["kpi"]["sales"], 105.0);
}

// A shop file as the previous version left it (its lines without their
// time, no index on it): the start upgrades it, and every report kind over
// the period, the key figures and the records read as before.
TEST_F(PeriodTest, AFileOfThePreviousVersionUpgradesAndReportsTheSame) {
  insert_row(*store, "products", {{"unit_code", "P1"}, {"name", "Çay"}, {"cost", 1}, {"group_code", "G"}});
  insert_row(*store, "groups", {{"code", "G"}, {"name", "İçki"}});
  for (int d = 0; d < 4; ++d)
    for (int k = 0; k < 3; ++k)
      record("s" + std::to_string(d) + std::to_string(k), k == 2 ? "refund" : "sale",
             "2026-01-0" + std::to_string(d + 1) + "T1" + std::to_string(k) + ":00:00", 2.5 + d + k);
  const Rec whole = {{"from", "2026-01-01"}, {"to", "2026-01-04"}};
  auto figures = [&] {
    Rec all = Rec::array();
    for (const char* kind : {"day", "goods", "groups", "cashiers", "pay"}) {
      Rec d = whole;
      d["kind"] = kind;
      all.push_back(report(d));
    }
    all.push_back(*store->sale("s21"));
    return all;
  };
  const Rec before = figures();
  ASSERT_EQ(before[0]["rows"].size(), 4u);

  store.reset();
  make_previous_version(path);
  {
    Conn c = db_connect(path);
    std::string cols;
    for (const Rec& row : c.query("PRAGMA table_info(sale_items)")) cols += row["name"].get<std::string>() + " ";
    ASSERT_EQ(cols, "id sale_id unit_code code name barcode qty price disc_pct net cost ");
  }
  store.emplace(path);
  EXPECT_EQ(figures(), before);
  Conn c = store->db();
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sale_items i JOIN sales s ON s.id = i.sale_id "
                     "WHERE i.created_at IS s.created_at"),
            12);
  EXPECT_EQ(c.scalar("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE name IN "
                     "('sale_items_at', 'sales_customer', 'sales_customer_sums', 'sale_items_time', 'sales_time', "
                     "'sale_items_unit', 'sale_items_unit_at') ORDER BY name)"),
            "sale_items_at,sale_items_unit_at,sales_customer_sums,sales_time");
}

}  // namespace
}  // namespace zp::testing
