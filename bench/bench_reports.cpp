#include "bench/bench_reports.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

#include "backoffice/zp_admin.h"
#include "backoffice/zp_reports.h"
#include "bench/stats.h"
#include "store/zp_store.h"

namespace zp::bench {

namespace {

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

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
  // with their products (a line without its own cost takes the product's).
  const Rec all = {{"kind", "goods"}, {"from", "2000-01-01"}, {"to", "2099-12-31"}};
  const double goods = timed(3, [&] { (void)h_report(admin, all, user); });
  const double goods_bare = timed(3, [&] {
    c.each(
        "SELECT i.unit_code, MAX(i.name), SUM(i.qty), SUM(i.net), "
        "SUM(i.qty * CASE WHEN i.cost != 0 THEN i.cost ELSE p.cost END), MAX(p.stock) FROM sale_items i "
        "JOIN sales s ON s.id = i.sale_id LEFT JOIN products p ON p.unit_code = i.unit_code "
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

}  // namespace zp::bench
