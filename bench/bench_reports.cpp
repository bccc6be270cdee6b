#include "bench/bench_reports.h"

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

#include "backoffice/zp_admin.h"
#include "backoffice/zp_customers.h"
#include "backoffice/zp_reports.h"
#include "bench/rounds.h"
#include "bench/sql_stmt.h"
#include "bench/stats.h"
#include "core/pyvalue.h"
#include "mobile/dash.h"
#include "store/db_file.h"
#include "store/zp_store.h"
#include "tests/previous_version.h"

namespace zp::bench {

namespace {

// Median seconds of `n` runs of `one`.
double timed(int n, const std::function<void()>& one) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    const double a = mono();
    one();
    t.push_back(mono() - a);
  }
  return median(t);
}

BodyRow row(const std::string& what, double took, double bare, double limit) {
  const double ratio = bare > 0 ? took / bare : 0;
  return {what, fmt("<= %.1f x its bare SQL", limit) + (ratio <= limit ? " (met)" : " (MISSED)"),
          fmt("%.1f ms", took * 1000), fmt("%.2f", ratio)};
}

}  // namespace

std::vector<BodyRow> measure_backoffice(DataStore& store, const std::string& dir) {
  std::vector<BodyRow> out;
  // Exports go under `dir`, and nothing is opened.
  const std::string home = (std::filesystem::path(dir) / "home").string();
  ::setenv("HOME", home.c_str(), 1);
  Admin admin(store, {}, [](const std::string&) { return true; });
  const Rec user = {{"name", "bench"}, {"role", "admin"}};
  Conn c = store.db();
  const std::string today = iso_text(zp::today());
  char tomorrow[16];
  {
    const std::time_t t = std::time(nullptr) + 86400;
    std::strftime(tomorrow, sizeof tomorrow, "%Y-%m-%d", std::localtime(&t));
  }

  // The goods report over every sale, against one grouped read of the lines
  // with their products (a line without its own cost takes the product's),
  // by the keys the report follows.
  const Rec all = {{"kind", "goods"}, {"from", "2000-01-01"}, {"to", "2099-12-31"}};
  const double goods = timed(3, [&] { (void)h_report(admin, all, user); });
  const double goods_bare = timed(3, [&] {
    c.each(std::string("SELECT i.unit_code, MAX(i.name), SUM(i.qty), SUM(i.net), "
                       "SUM(i.qty * CASE WHEN i.cost != 0 THEN i.cost ELSE p.cost END), MAX(p.stock)") +
               store.period_lines() +
               " LEFT JOIN products p ON p.unit_code = i.unit_code "
               "WHERE s.created_at >= ? AND s.created_at < ? GROUP BY i.unit_code",
           {"2000-01-01", "2100-01-01"}, [](const Rec&) {});
  });
  out.push_back(row("goods report, all sales", goods, goods_bare, 1.5));

  // The dashboard, against an indexed read of today's sales.
  const int64_t today_n =
      c.scalar("SELECT COUNT(*) FROM sales WHERE created_at >= ? AND created_at < ?", {today, tomorrow})
          .get<int64_t>();
  const double dash = timed(20, [&] { (void)h_dashboard(admin, Rec::object(), user); });
  const double dash_bare = timed(20, [&] {
    c.each("SELECT * FROM sales WHERE created_at >= ? AND created_at < ?", {today, tomorrow}, [](const Rec&) {});
  });
  out.push_back(row("dashboard (" + std::to_string(today_n) + " sales today)", dash, dash_bare, 3.0));

  // The product export, against one read of its eight columns plus the same
  // workbook written from rows at hand.
  const double exp = timed(3, [&] { (void)h_products_export(admin, Rec::object(), user); });
  Rec rows = Rec::array();
  const double read = timed(1, [&] {
    rows = Rec::array();
    c.each(
        "SELECT p.name, p.barcode, g.name, p.unit_name, p.cost, p.price, p.stock, p.min_stock FROM products p "
        "LEFT JOIN groups g ON g.code = p.group_code WHERE p.active = 1 ORDER BY p.name",
        {}, [&](const Rec& x) {
          Rec r = Rec::array();
          for (const auto& [k, v] : x.items()) r.push_back(v);
          rows.push_back(std::move(r));
        });
  });
  const Rec cols = Rec::array({"Ad", "Barkod", "Qrup", "Vahid", Rec{{"t", "Alış"}, {"type", "m"}},
                               Rec{{"t", "Satış"}, {"type", "m"}}, "Qalıq", "Min. qalıq"});
  const double write = timed(3, [&] { (void)_write_xlsx(admin, "Mallar", cols, rows, nullptr, "x"); });
  out.push_back(row("product export, " + std::to_string(rows.size()) + " products", exp, read + write, 2.0));
  std::filesystem::remove_all(home);
  return out;
}

namespace {

const Rec BENCH_USER = {{"name", "bench"}, {"role", "admin"}};

std::string day_text(int shift) {
  const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(shift) * 86400;
  char b[16];
  std::strftime(b, sizeof b, "%Y-%m-%d", std::localtime(&t));
  return b;
}

// One of the two shops, open as the program opens it.
struct HistoryShop {
  std::string path;
  DataStore store;
  Admin admin;
  explicit HistoryShop(std::string p) : path(std::move(p)), store(path), admin(store) {}
};

BodyRow history_row(const std::string& what, const Paired& p, double limit) {
  return {what + ": large / small shop", fmt("<= %.1f", limit) + (p.ratio() <= limit ? " (met)" : " (MISSED)"),
          fmt("%.2f ms", median(p.prog) * 1000) + " / " + fmt("%.2f ms", median(p.base) * 1000), p.ratio_text()};
}

// The key figures and rows of the period, read whole in one statement by
// the keys the reports follow: the least a report of it has to read.
void bare_period(const DataStore& store, Conn& c, const std::string& first, const std::string& after) {
  const std::string sql = std::string(
                              "SELECT s.kind, s.created_at, s.total, s.cash, s.card, s.debt, s.discount, "
                              "i.qty, i.net, i.cost, p.cost") +
                          store.period_lines() +
                                 " LEFT JOIN products p ON p.unit_code = i.unit_code "
                                 "WHERE s.created_at >= ? AND s.created_at < ?";
  RawStmt st(c.raw(), sql.c_str());
  st.bind(1, first).bind(2, after);
  while (sqlite3_step(st.get()) == SQLITE_ROW)
    for (int k = 0; k < sqlite3_column_count(st.get()); ++k) (void)sqlite3_column_double(st.get(), k);
}

// The longest wait of a sale on `h` while `loop` runs on another thread
// three times over. The sales are taken back afterwards: the kept shops
// stay alike.
BodyRow sale_wait(HistoryShop& h, const std::string& unit, const std::string& what,
                  const std::function<void()>& loop) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < 3; ++i) loop();
    done = true;
  });
  std::vector<double> waits;
  std::vector<std::string> made;
  while (!done) {
    const double t = mono();
    made.push_back(sell_one(h.store, unit));
    waits.push_back(mono() - t);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reader.join();
  h.store.write([&](Conn& c) {
    for (const std::string& id : made) {
      c.execute("DELETE FROM sale_items WHERE sale_id = ?", {id});
      c.execute("DELETE FROM sales WHERE id = ?", {id});
    }
    c.execute("UPDATE products SET stock = ROUND(stock + ?, 3) WHERE unit_code = ?",
              {static_cast<int64_t>(made.size()), unit});
  });
  const double longest = quantile(waits, 1);
  return {"longest wait of a sale while " + what, std::string("<= 500 ms") + (longest <= 0.5 ? " (met)" : " (MISSED)"),
          fmt("%.1f ms", longest * 1000) + " (median " + fmt("%.1f ms", median(waits) * 1000) + ")",
          std::to_string(waits.size()) + " sales"};
}

// A copy of the shop at `from` in `dir` whose every sale also holds a line
// of one product (a carrier bag, say), made unless there already; that
// product's code.
std::string every_line_copy(const std::string& from, const std::string& dir, std::string& unit,
                            void (*log)(const std::string&)) {
  std::filesystem::create_directories(dir);
  const std::string path = (std::filesystem::path(dir) / "zelmoplus.db").string();
  {
    Conn c = db_connect(std::filesystem::exists(path) ? path : from);
    unit = py_str(c.scalar("SELECT MAX(unit_code) FROM products"));
  }
  if (std::filesystem::exists(path)) return path;
  log("a copy whose every sale holds product " + unit + ": " + dir);
  const std::string part = path + ".part";
  std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing);
  {
    Conn c = db_connect(part);
    c.exec_script("PRAGMA cache_size = -1000000; PRAGMA synchronous = OFF");
    Tx tx(c);
    c.execute(
        "INSERT INTO sale_items (sale_id, unit_code, code, name, barcode, qty, price, disc_pct, net, cost, created_at) "
        "SELECT s.id, p.unit_code, p.code, p.name, p.barcode, 1, p.price, 0, p.price, p.cost, s.created_at "
        "FROM sales s CROSS JOIN products p WHERE p.unit_code = ? ORDER BY s.rowid",
        {unit});
    tx.commit();
  }
  std::filesystem::rename(part, path);
  return path;
}

// On a copy of `upgraded` in the previous version's form, on a disk with
// room for no more than the day's selling, so that the start leaves every
// line without its time: the product card and the refund search of `unit`
// against the upgraded file's, and the longest wait of a sale while either
// loops. Mounting needs root; without it the rows say so.
std::vector<BodyRow> part_way(const std::string& dir, HistoryShop& upgraded, const std::string& unit, int rounds,
                              void (*log)(const std::string&)) {
  namespace fs = std::filesystem;
  const std::string what = "part-way file (lines without their time)";
  const fs::path home = fs::path(dir) / "partway";
  fs::create_directories(home);
  const std::string previous = (home / "previous.db").string();
  if (!fs::exists(previous)) {
    log("the every-line shop in the previous version's form");
    const std::string part = previous + ".part";
    fs::copy_file(upgraded.path, part, fs::copy_options::overwrite_existing);
    testing::make_previous_version(part);
    fs::rename(part, previous);
  }
  const std::string mnt = (home / "tight").string();
  fs::create_directories(mnt);
  const std::string room = "size=" + std::to_string(fs::file_size(previous) + (40ull << 20));
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, room.c_str()) != 0)
    return {{what, "", std::string("skipped: mount refused (") + std::strerror(errno) + ")", ""}};
  std::vector<BodyRow> out;
  {
    fs::copy_file(previous, mnt + "/zelmoplus.db");
    log("a start on it with 40 MB free");
    HistoryShop h(mnt + "/zelmoplus.db");
    const Rec card = {{"unit_code", unit}};
    const Rec want = {{unit, 1}};
    const bool left = !h.store.upgrade_warning().empty();
    auto pair = [&](const std::string& name, const std::function<void(HistoryShop&)>& call) {
      call(h);
      call(upgraded);
      const Paired p = paired_latencies(rounds, 3, [&](int) { call(upgraded); }, [&](int) { call(h); });
      out.push_back({name + ", its product in every line: " + what + " / upgraded",
                     left ? "" : "(the file was upgraded)",
                     fmt("%.1f ms", median(p.prog) * 1000) + " / " + fmt("%.1f ms", median(p.base) * 1000),
                     p.ratio_text()});
    };
    pair("product card", [&](HistoryShop& s) { (void)s.admin.h_product(card, BENCH_USER); });
    pair("refund without receipt: the search for its sale",
         [&](HistoryShop& s) { (void)s.store.find_parent_sale(want); });
    out.push_back(sale_wait(h, unit, "a product card loops, " + what,
                            [&] { (void)h.admin.h_product(card, BENCH_USER); }));
    out.push_back(sale_wait(h, unit, "the refund search loops, " + what,
                            [&] { (void)h.store.find_parent_sale(want); }));
  }
  ::umount2(mnt.c_str(), MNT_DETACH);
  return out;
}

}  // namespace

std::vector<BodyRow> measure_history(const std::string& dir, int64_t small, int64_t large, ShopSize shape,
                                     int rounds, void (*log)(const std::string&)) {
  shape.recent_days = 30;
  std::vector<std::string> paths;
  for (const int64_t n : {small, large}) {
    const std::filesystem::path d = std::filesystem::path(dir) / ("history-" + std::to_string(n));
    std::filesystem::create_directories(d);
    paths.push_back((d / "zelmoplus.db").string());
    if (std::filesystem::exists(paths.back())) continue;
    log("building a shop of " + std::to_string(n) + " past sales and 30 recent days");
    ShopSize size = shape;
    size.sales = n;
    build_shop(paths.back(), size, log);
  }
  // Both shops have the same catalogue and the same recent days: the recent
  // days' best seller, and a product of theirs the history seldom sold.
  std::string best, slow;
  {
    Conn c = db_connect(paths[0]);
    const std::string since = day_text(-29);
    best = py_str(c.scalar("SELECT unit_code FROM sale_items WHERE created_at >= ? GROUP BY unit_code "
                           "ORDER BY COUNT(*) DESC, unit_code LIMIT 1",
                           {since}));
    slow = py_str(c.scalar("SELECT i.unit_code FROM sale_items i WHERE i.created_at >= ? GROUP BY i.unit_code "
                           "ORDER BY (SELECT COUNT(*) FROM sale_items j WHERE j.unit_code = i.unit_code), i.unit_code "
                           "LIMIT 1",
                           {since}));
  }
  // The same two shops with a product in every sale.
  std::string every_unit;
  std::vector<std::string> every;
  for (size_t k = 0; k < paths.size(); ++k)
    every.push_back(every_line_copy(paths[k],
                                    (std::filesystem::path(dir) / ("every-line-" + std::to_string(k ? large : small)))
                                        .string(),
                                    every_unit, log));
  const Rec today = {{"kind", "day"}};
  const Rec month = {{"kind", "day"}, {"from", day_text(-29)}, {"to", day_text(0)}};
  const Rec goods = {{"kind", "goods"}};
  std::vector<BodyRow> out;
  for (const bool stats : {false, true}) {
    const std::string with = stats ? " (with ANALYZE)" : " (without statistics)";
    log("reports on the two shops" + with);
    HistoryShop a(paths[0]), b(paths[1]);
    // Without statistics as a shop's own file is, even when a run cut
    // short left its ANALYZE on these kept shops; with them, then dropped.
    for (DataStore* s : {&a.store, &b.store}) {
      s->db().exec_script(stats ? "ANALYZE" : "DROP TABLE IF EXISTS sqlite_stat1; DROP TABLE IF EXISTS sqlite_stat4");
      s->close_idle();
    }
    auto pair = [&](const std::string& what, int n, double limit, const std::function<void(HistoryShop&)>& call) {
      call(a);
      call(b);
      const Paired p = paired_latencies(rounds, n, [&](int) { call(a); }, [&](int) { call(b); });
      out.push_back(history_row(what + with, p, limit));
    };
    pair("day report, today", 10, 1.2, [&](HistoryShop& h) { (void)h_report(h.admin, today, BENCH_USER); });
    pair("day report, last 30 days", 2, 1.2, [&](HistoryShop& h) { (void)h_report(h.admin, month, BENCH_USER); });
    pair("goods report, today", 10, 1.2, [&](HistoryShop& h) { (void)h_report(h.admin, goods, BENCH_USER); });
    pair("customer card of " + std::to_string(customer_card(a.store, CARD_CUSTOMER)["n"].get<int64_t>()) +
             " sales",
         50, 1.2, [&](HistoryShop& h) { (void)customer_card(h.store, CARD_CUSTOMER); });
    pair("supplier order list, 30 days", 1, 1.5,
         [&](HistoryShop& h) { (void)h.admin.h_order_list(Rec::object(), BENCH_USER); });
    for (const auto& [kind, unit] : {std::pair{"best", best}, std::pair{"slow", slow}})
      pair(std::string("product card of a ") + kind + " seller", 20, 1.5,
           [&](HistoryShop& h) { (void)h.admin.h_product(Rec{{"unit_code", unit}}, BENCH_USER); });
    pair("refund without receipt: the search for its sale", 20, 1.5,
         [&](HistoryShop& h) { (void)h.store.find_parent_sale(Rec{{best, 1}}); });
    pair("phone dashboard", 5, 1.5, [&](HistoryShop& h) { (void)mobile::build_dash(h.store); });
    out.push_back(sale_wait(b, slow, "the order list runs, large shop" + with,
                            [&] { (void)b.admin.h_order_list(Rec::object(), BENCH_USER); }));
    // A product in every sale: its 30 days' lines and their sales.
    {
      HistoryShop ea(every[0]), eb(every[1]);
      for (DataStore* s : {&ea.store, &eb.store}) {
        s->db().exec_script(stats ? "ANALYZE" : "DROP TABLE IF EXISTS sqlite_stat1; DROP TABLE IF EXISTS sqlite_stat4");
        s->close_idle();
      }
      auto every_pair = [&](const std::string& what, const std::function<void(HistoryShop&)>& call) {
        call(ea);
        call(eb);
        const Paired p = paired_latencies(rounds, 5, [&](int) { call(ea); }, [&](int) { call(eb); });
        out.push_back(history_row(what + ", its product in every line" + with, p, 1.5));
      };
      every_pair("product card",
                 [&](HistoryShop& h) { (void)h.admin.h_product(Rec{{"unit_code", every_unit}}, BENCH_USER); });
      every_pair("refund without receipt: the search for its sale",
                 [&](HistoryShop& h) { (void)h.store.find_parent_sale(Rec{{every_unit, 1}}); });
      if (!stats) {
        log("the part-way file");
        for (BodyRow& r : part_way(dir, eb, every_unit, rounds, log)) out.push_back(std::move(r));
      } else {
        for (DataStore* s : {&ea.store, &eb.store}) {
          Conn c = s->db();
          c.exec_script("DROP TABLE IF EXISTS sqlite_stat1; DROP TABLE IF EXISTS sqlite_stat4");
          s->close_idle();
        }
      }
    }

    // The month's report against one statement reading its rows, on the
    // large shop, on a connection with the program's page cache.
    Conn bare = b.store.db();
    const std::string first = day_text(-29), after = day_text(1);
    const Paired p = paired_latencies(
        rounds, 2, [&](int) { bare_period(b.store, bare, first, after); },
        [&](int) { (void)h_report(b.admin, month, BENCH_USER); });
    out.push_back({"day report, last 30 days, large shop / its rows in one bare statement" + with,
                   std::string("<= 3.0") + (p.ratio() <= 3.0 ? " (met)" : " (MISSED)"),
                   fmt("%.1f ms", median(p.prog) * 1000) + " / " + fmt("%.1f ms", median(p.base) * 1000),
                   p.ratio_text()});
    if (stats)
      // Back to a shop's own file, for the next run on these shops.
      for (DataStore* s : {&a.store, &b.store}) {
        Conn c = s->db();
        c.exec_script("DROP TABLE IF EXISTS sqlite_stat1; DROP TABLE IF EXISTS sqlite_stat4");
        s->close_idle();
      }
  }
  return out;
}

}  // namespace zp::bench
