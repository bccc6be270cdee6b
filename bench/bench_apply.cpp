// bench_apply: the product apply routine against the bare inserts it makes.
//   build/bench/bench_apply [--dir DIR] [--products N]
// DIR holding bench_till's kept zelmoplus.db is copied; without it a smaller
// shop is built in a temporary folder. Two copies of the file are made: one
// gets N new products with barcodes and groups as one raw transaction of
// prepared inserts, the other the same rows through _apply_products. The
// target is a ratio of at most 2.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "backoffice/zp_admin.h"
#include "bench/shop.h"
#include "bench/sql_stmt.h"
#include "core/timeutil.h"
#include "store/db_file.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace fs = std::filesystem;
using namespace zp;
using namespace zp::bench;

namespace {

constexpr int GROUPS = 100;

std::string name_of(int64_t i) { return "Bench mal " + std::to_string(i); }
std::string barcode_of(int64_t i) { return "29" + std::to_string(1000000000 + i); }
std::string group_of(int64_t i) { return "Bench qrup " + std::to_string(i % GROUPS); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The routine's writes for new rows, made directly: groups, products with
// their counter, barcodes.
double raw(const std::string& db, int64_t n) {
  Conn c = db_connect(db);
  sqlite3* h = c.raw();
  const std::string t = now();
  const auto t0 = std::chrono::steady_clock::now();
  c.begin_immediate();
  {
    RawStmt group(h, "INSERT INTO groups (code, name, parent) VALUES (?, ?, '')");
    RawStmt product(h,
                    "INSERT INTO products (unit_code, code, name, barcode, price, weighted, unit_name, coef, "
                    "group_code, no_discount, active, updated_at, fold, cost, stock, min_stock, source, old_price, "
                    "price_changed_at, wholesale_price) VALUES (?, ?, ?, ?, ?, 0, 'ədəd', 1, ?, 0, 1, ?, ?, ?, 0, 0, "
                    "'k', 0, ?, 0)");
    RawStmt barcode(h, "INSERT OR IGNORE INTO barcodes (barcode, unit_code) VALUES (?, ?)");
    for (int g = 0; g < GROUPS; ++g) {
      char code[32];
      std::snprintf(code, sizeof code, "GB%03d", g);
      group.bind(1, code).bind(2, group_of(g)).run();
    }
    for (int64_t i = 0; i < n; ++i) {
      char uc[32], gc[32];
      std::snprintf(uc, sizeof uc, "B%07lld", static_cast<long long>(i));
      std::snprintf(gc, sizeof gc, "GB%03d", static_cast<int>(i % GROUPS));
      const std::string name = name_of(i), bc = barcode_of(i);
      product.bind(1, uc).bind(2, uc + 1).bind(3, name).bind(4, bc).bind(5, 1.5).bind(6, gc).bind(7, t);
      product.bind(8, fold(std::string_view(name))).bind(9, 0.75).bind(10, t).run();
      barcode.bind(1, bc).bind(2, uc).run();
    }
  }
  c.commit();
  return seconds_since(t0);
}

double apply(const std::string& db, int64_t n) {
  DataStore store(db);
  Admin adm(store);
  Rec items = Rec::array();
  for (int64_t i = 0; i < n; ++i)
    items.push_back(Rec{{"unit_code", ""}, {"name", name_of(i)}, {"barcodes", {barcode_of(i)}},
                        {"category", group_of(i)}, {"unit", ""}, {"price", 1.5}, {"cost", 0.75},
                        {"min_stock", nullptr}, {"wholesale_price", nullptr}, {"weighed", nullptr},
                        {"no_discount", nullptr}, {"quick", nullptr}, {"stock", nullptr}, {"plu", ""}});
  const Rec admin = {{"name", "Bench"}, {"role", "admin"}};
  const auto t0 = std::chrono::steady_clock::now();
  const Rec res = adm._apply_products(items, "none", admin, "Bench");
  const double s = seconds_since(t0);
  if (res["new"] != n) throw std::runtime_error("apply made " + res.dump());
  return s;
}

void say(const std::string& s) { std::cerr << s << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int64_t n = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") dir = argv[i + 1];
    else if (a == "--products") n = std::stoll(argv[i + 1]);
  }
  const fs::path work = fs::temp_directory_path() / ("zp-bench-apply-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::string base = (work / "base.db").string();
  if (!dir.empty() && fs::exists(fs::path(dir) / "zelmoplus.db")) {
    fs::copy_file(fs::path(dir) / "zelmoplus.db", base);
  } else {
    say("building a shop in " + work.string());
    build_shop(base, ShopSize{200000, 5000, 20000, 10000}, say);
  }
  const std::string a = (work / "raw.db").string(), b = (work / "apply.db").string();
  fs::copy_file(base, a);
  fs::copy_file(base, b);
  const double r = raw(a, n), p = apply(b, n);
  std::printf("%-28s %10s %10s\n", "new products", "seconds", "ratio");
  std::printf("%-28s %10.3f %10s\n", ("raw inserts x" + std::to_string(n)).c_str(), r, "1.00");
  std::printf("%-28s %10.3f %10.2f  (target <= 2)\n", "_apply_products", p, p / r);
  fs::remove_all(work);
  return p / r <= 2 ? 0 : 1;
}
