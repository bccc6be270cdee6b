// The statements a till runs, taken as the engine runs them: their plans
// (look-ups, pricing, a sale, refunds and the shift report) on a shop file
// without and with the statistics of ANALYZE (a shop's tool or a later
// version may run it), none reading the whole of products, sales or
// sale_items; the back office's reports of a period, which reach the
// period's sales and lines only by keys that follow time; and what one sale
// reads, all of it inside its write transaction.
#include <sqlite3.h>

#include <mutex>
#include <set>
#include <sstream>

#include "backoffice/zp_admin.h"
#include "backoffice/zp_customers.h"
#include "backoffice/zp_reports.h"
#include "mobile/dash.h"
#include "tests/sale/sale_fixture.h"

namespace zp::testing {
namespace {

// Every statement run on a connection opened after start(), with its values.
struct Recorder {
  struct Run {
    std::string sql;
    sqlite3* db;
    bool in_tx;  // inside a transaction when it began
  };
  static inline std::mutex mu;
  static inline std::vector<Run> runs;

  static int on_stmt(unsigned, void*, void* stmt, void* sql) {
    if (std::string_view(static_cast<const char*>(sql)).rfind("--", 0) == 0) return 0;  // a trigger's
    auto* st = static_cast<sqlite3_stmt*>(stmt);
    char* text = sqlite3_expanded_sql(st);
    if (text) {
      std::lock_guard g(mu);
      runs.push_back({text, sqlite3_db_handle(st), sqlite3_get_autocommit(sqlite3_db_handle(st)) == 0});
    }
    sqlite3_free(text);
    return 0;
  }
  static int on_open(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_stmt, nullptr);
    return SQLITE_OK;
  }
  static void start() {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(on_open));
  }
  static std::vector<Run> take_runs() {
    std::lock_guard g(mu);
    return std::exchange(runs, {});
  }
  static std::vector<std::string> take() {
    std::vector<std::string> out;
    for (Run& r : take_runs()) out.push_back(std::move(r.sql));
    return out;
  }
};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The names a statement gives the big tables: their own and their aliases.
std::set<std::string> big_table_names(const std::string& sql,
                                      const std::set<std::string>& tables = {"products", "sales", "sale_items"}) {
  static const std::set<std::string> keywords = {"where", "join", "on", "set", "group", "order", "limit", "values",
                                                 "left", "inner", "using", "union", "select", "indexed", "not"};
  std::vector<std::string> words;
  for (size_t i = 0; i < sql.size();) {
    if (!word_char(sql[i])) { ++i; continue; }
    size_t j = i;
    while (j < sql.size() && word_char(sql[j])) ++j;
    words.push_back(lower(sql.substr(i, j - i)));
    i = j;
  }
  std::set<std::string> names = tables;
  for (size_t k = 0; k + 1 < words.size(); ++k) {
    if (!tables.count(words[k])) continue;
    const std::string& next = words[k + 1] == "as" && k + 2 < words.size() ? words[k + 2] : words[k + 1];
    if (!keywords.count(next)) names.insert(next);
  }
  return names;
}

// The plan steps that read a big table whole ("SCAN sales", "SCAN p"), each
// with its statement.
std::vector<std::string> full_scans(Conn& c, const std::set<std::string>& statements) {
  std::vector<std::string> out;
  for (const std::string& sql : statements) {
    const std::string head = upper(sql.substr(0, 8));
    if (head.rfind("SELECT", 0) != 0 && head.rfind("INSERT", 0) != 0 && head.rfind("UPDATE", 0) != 0 &&
        head.rfind("DELETE", 0) != 0 && head.rfind("WITH", 0) != 0)
      continue;
    // With no condition at all a statement reads the table on purpose (the
    // search's view loading the catalogue).
    if (upper(sql).find(" WHERE ") == std::string::npos) continue;
    const auto names = big_table_names(sql);
    for (const std::string& step : query_plan(c, sql)) {
      if (step.rfind("SCAN ", 0) != 0) continue;
      const std::string rest = step.substr(5);
      const std::string name = lower(rest.substr(0, rest.find(' ')));
      if (names.count(name) && rest.find(" USING ") == std::string::npos) out.push_back(step + "  <-  " + sql);
    }
  }
  return out;
}

// The plan steps that reach sales or sale_items by anything but a key that
// follows time (a scan, a sale's id, the lines' sale_id), each with its
// statement.
std::vector<std::string> untimely_steps(Conn& c, const std::set<std::string>& statements) {
  static const std::set<std::string> time_keys = {"sales_created", "sales_date", "sale_items_at"};
  std::vector<std::string> out;
  for (const std::string& sql : statements) {
    const auto names = big_table_names(sql, {"sales", "sale_items"});
    for (const std::string& step : query_plan(c, sql)) {
      std::istringstream words(step);
      std::string verb, name, word, index;
      words >> verb >> name;
      if ((verb != "SCAN" && verb != "SEARCH") || !names.count(lower(name))) continue;
      while (words >> word)
        if (word == "INDEX" && words >> index) break;
      if (!time_keys.count(index)) out.push_back(step + "  <-  " + sql);
    }
  }
  return out;
}

class PlanTest : public SaleTest {
 protected:
  const Rec kassir{{"id", 2}, {"name", "Kassir"}, {"role", "kassir"}};

  // A shop with the shape of a busy one: most products active, most sales
  // in closed shifts with no parent, few refunds, a few customers with debt.
  void SetUp() override {
    Conn c = store.db();
    Tx tx(c);
    c.exec_script(R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
INSERT INTO products (unit_code, code, name, fold, barcode, price, cost, stock, active, weighted, box_barcode, box_qty)
SELECT printf('U%05d', i), CAST(i AS TEXT), 'Mal ' || i, 'mal ' || i, printf('476%010d', i), 1 + i % 50, 0.5,
       100, i % 20 <> 0, i % 30 = 0, CASE WHEN i = 4000 THEN printf('99%011d', i) END,
       CASE WHEN i = 4000 THEN 12 ELSE 0 END FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)
INSERT INTO barcodes (barcode, unit_code) SELECT printf('200%010d', i), printf('U%05d', i) FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO customers (code, name, fold, card) SELECT 'C' || i, 'Müştəri ' || i, 'musteri ' || i, '777' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO shifts (id, opened_at, closed_at, cashier) SELECT i, '2026-01-01T08:00:00', '2026-01-01T20:00:00',
       'Kassir' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000)
INSERT INTO sales (id, no, kind, created_at, shift_id, cashier, customer_code, subtotal, discount, total, cash,
                   exported)
SELECT 'S' || i, i, 'sale', printf('2026-%02d-%02dT10:00:00', 1 + i % 12, 1 + i % 28), 1 + i % 20, 'Kassir',
       CASE WHEN i % 50 = 0 THEN 'C' || (1 + i % 300) ELSE '' END, 3, 0, 3, 3, 1 FROM n;
INSERT INTO sale_items (sale_id, unit_code, code, name, qty, price, net, cost, created_at)
SELECT id, printf('U%05d', 1 + (no * 7) % 4000), '', 'Mal', 1, 1.5, 1.5, 0.5, created_at FROM sales;
INSERT INTO sale_items (sale_id, unit_code, code, name, qty, price, net, cost, created_at)
SELECT id, printf('U%05d', 1 + (no * 13) % 4000), '', 'Mal', 1, 1.5, 1.5, 0.5, created_at FROM sales;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
INSERT INTO sales (id, no, kind, parent_id, created_at, shift_id, cashier, subtotal, discount, total, exported)
SELECT 'R' || i, 30000 + i, 'refund', 'S' || (i * 100), '2026-06-01T10:00:00', 1 + i % 20, 'Kassir', -1.5, 0, -1.5,
       1 FROM n;
INSERT INTO cust_debt (at, code, delta, note, who, shift_id) SELECT created_at, customer_code, 3, 'n', 'Kassir',
       shift_id FROM sales WHERE customer_code <> '';
)SQL");
    tx.commit();
  }

  // The till's day: every kind of scan and typed text, pricing, a sale on
  // debt, a refund by receipt and one without, the X report.
  void run_the_till() {
    for (const char* q : {"4760000000042", "2000000000007", "9900000004000", "4769999999999", "42", "000042",
                          "2012345012345", "7777", "ZP15", "mal 12"}) {
      try {
        v.find(Rec(q));
      } catch (const VuvovError&) {
      }
    }
    const Rec cart{{"lines", {{{"unit_code", "U00042"}, {"qty", 2}}, {{"unit_code", "U00043"}, {"qty", 1}}}},
                   {"customer_code", "7771"}};
    v.calc(cart);
    const Rec sold = v.sell(cart, Rec{{"debt", 1}}, kassir);
    (void)v.refund_info(Rec("ZP15"));
    v.refund(sold["id"], Rec{{{"unit_code", "U00042"}, {"qty", 1}}}, kassir);
    v.refund_free(Rec{{{"unit_code", "U00007"}, {"qty", 1}}}, "cash", kassir);
    const Rec shift = *store.open_shift();
    (void)store.shift_report(shift["id"].get<int64_t>());
    (void)store.shift_report(3);
    (void)store.recent_sales(80);
    (void)store.unexported();
  }

  // `check` once without statistics, as a shop's own file is, and once
  // after ANALYZE; each time on new connections, recorded from their first
  // statement (they read the statistics), with nothing recorded before.
  template <class Check>
  void without_and_with_statistics(Check check) {
    Recorder::start();
    for (const bool stats : {false, true}) {
      SCOPED_TRACE(stats ? "with statistics" : "without statistics");
      if (stats) {
        Conn c = store.db();
        c.exec_script("ANALYZE");
      }
      store.close_idle();
      Recorder::take();
      check(stats);
    }
  }
};

TEST_F(PlanTest, NoTillStatementScansABigTableWithOrWithoutStatistics) {
  without_and_with_statistics([&](bool stats) {
    run_the_till();
    const std::vector<std::string> run = Recorder::take();
    const std::set<std::string> statements(run.begin(), run.end());
    ASSERT_GT(statements.size(), 20u);
    Conn c = store.db();
    ASSERT_EQ(c.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_stat1'").get<int64_t>(), stats ? 1 : 0);
    std::string scans;
    for (const std::string& s : full_scans(c, statements)) scans += s + "\n";
    EXPECT_EQ(scans, "");
  });
}

// The back office's reports of a day and of a month, of every kind that
// sums the period's sales, and the dashboard: each statement reaches sales
// and their lines by their time alone, so a day's report reads that day's
// pages however long the history. The customer card sums from its index.
TEST_F(PlanTest, ReportsReachAPeriodsSalesAndLinesOnlyByTheirTime) {
  Admin admin(store);
  const Rec user{{"name", "Admin"}, {"role", "admin"}};
  without_and_with_statistics([&](bool) {
    for (const char* kind : {"day", "goods", "groups", "cashiers", "pay"})
      for (const Rec& period : {Rec{{"from", "2026-03-03"}}, Rec{{"from", "2026-03-01"}, {"to", "2026-03-30"}}}) {
        Rec d = period;
        d["kind"] = kind;
        const Rec rep = h_report(admin, d, user);
        ASSERT_FALSE(rep["rows"].empty()) << kind;
      }
    (void)h_dashboard(admin, Rec::object(), user);
    const std::vector<std::string> run = Recorder::take();
    const std::set<std::string> statements(run.begin(), run.end());
    Conn c = store.db();
    std::string steps;
    for (const std::string& s : untimely_steps(c, statements)) steps += s + "\n";
    EXPECT_EQ(steps, "");

    (void)customer_card(store, "C50");
    std::string sums;
    for (const std::string& sql : Recorder::take())
      if (sql.find("SUM(") != std::string::npos && sql.find("FROM sales") != std::string::npos)
        for (const std::string& step : query_plan(c, sql)) sums += step + "\n";
    EXPECT_NE(sums.find("USING COVERING INDEX"), std::string::npos) << sums;
  });
}

// The supplier order list and the phone dashboard read their days' lines by
// the keys that follow time; the product card's last days and the refund
// without a receipt find one product's lines by the product and their time,
// never the product's whole history, and each line's sale by its time, not
// by its id at a random place of the whole history's key.
TEST_F(PlanTest, OrderListDashboardAndOneProductsDaysGoByTime) {
  Admin admin(store);
  const Rec user{{"name", "Admin"}, {"role", "admin"}};
  without_and_with_statistics([&](bool) {
    (void)admin.h_order_list(Rec{{"period", 30}}, user);
    (void)mobile::build_dash(store);
    const std::vector<std::string> periods = Recorder::take();
    (void)admin.h_product(Rec{{"unit_code", "U00042"}}, user);
    (void)store.find_parent_sale(Rec{{"U00007", 1}}, 30);
    const std::vector<std::string> products = Recorder::take();
    Conn c = store.db();
    std::string steps;
    std::set<std::string> with_lines;
    // The dashboard's latest lines are the last ones by id, which follows
    // time too: a bounded read of the table's end.
    for (const std::string& sql : periods)
      if (sql.find("sale_items") != std::string::npos && sql.find("FROM sale_items ORDER BY id DESC LIMIT") == std::string::npos)
        with_lines.insert(sql);
    ASSERT_GE(with_lines.size(), 4u);
    for (const std::string& s : untimely_steps(c, with_lines)) steps += s + "\n";
    int by_product = 0, by_time = 0;
    for (const std::string& sql : products)
      for (const std::string& step : query_plan(c, sql)) {
        if (step.rfind("SEARCH s USING INDEX sales_created (created_at=?)", 0) == 0) ++by_time;
        if (step.rfind("SEARCH s USING INDEX sqlite_autoindex_sales", 0) == 0) steps += step + "  <-  " + sql + "\n";
        if (sql.find("sale_items") == std::string::npos) continue;
        if (step.find("sale_items_unit_at (unit_code=? AND created_at>?)") != std::string::npos) ++by_product;
        if (step.find("sale_items") != std::string::npos || step.rfind("SEARCH i ", 0) == 0 ||
            step.rfind("SCAN i", 0) == 0)
          if (step.find("sale_items_unit_at (unit_code=? AND created_at>?)") == std::string::npos &&
              step.find("sale_items_sale") == std::string::npos)
            steps += step + "  <-  " + sql + "\n";
      }
    EXPECT_GE(by_product, 2);
    EXPECT_GE(by_time, 2);
    EXPECT_EQ(steps, "");
  });
}

// Settings once, each product once (its cost as pricing read it), and no
// read-back of the stored sale when there is no receipt printer to print it;
// every statement of the sale on one connection inside its write
// transaction, so its reads take no lock of the file of their own.
TEST_F(PlanTest, ASaleReadsItsSettingsOnceAndNothingItHasRead) {
  const Rec cart{{"lines", {{{"unit_code", "U00042"}, {"qty", 1}}, {{"unit_code", "U00043"}, {"qty", 1}},
                            {{"unit_code", "U00044"}, {"qty", 2}}}}};
  Recorder::start();
  store.close_idle();
  v.sell(cart, Rec::object(), kassir);  // opens the shift
  Recorder::take();
  const Rec sold = v.sell(cart, Rec::object(), kassir);
  int settings = 0, products = 0, read_back = 0;
  const std::vector<Recorder::Run> runs = Recorder::take_runs();
  ASSERT_GT(runs.size(), 2u);
  EXPECT_EQ(runs.front().sql, "BEGIN IMMEDIATE");
  EXPECT_EQ(runs.back().sql, "COMMIT");
  for (const Recorder::Run& r : runs) {
    settings += r.sql.find("FROM meta") != std::string::npos;
    products += r.sql.find("FROM products") != std::string::npos;
    read_back += r.sql.find("FROM sales WHERE id") != std::string::npos || r.sql.find("FROM sale_items") != std::string::npos;
    EXPECT_EQ(r.db, runs.front().db) << r.sql;
    if (&r != &runs.front()) {
      EXPECT_TRUE(r.in_tx) << r.sql;
    }
  }
  EXPECT_EQ(settings, 1);
  EXPECT_EQ(products, 3);
  EXPECT_EQ(read_back, 0);
  Conn c = store.db();
  EXPECT_EQ(c.scalar("SELECT SUM(cost) FROM sale_items WHERE sale_id = ?", {sold["id"]}).get<double>(), 1.5);
}

}  // namespace
}  // namespace zp::testing
