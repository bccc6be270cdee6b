// bench_onec: a 1C goods upload of 100,000 products, read and loaded, against
// the catalogue load alone on the same rows. Prints both times and their
// ratio (the reading is worth its keep while the ratio stays near 1).
// Run: build/bench/bench_onec [products]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "onec/zp_1c_reader.h"
#include "store/zp_store.h"

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// An upload shaped like 1C's: groups, goods, units, one unit per good with a
// barcode and a price, customers with discounts.
std::string make_upload(int n) {
  std::string s;
  s.reserve(static_cast<size_t>(n) * 220);
  for (int g = 1; g <= 100; ++g)
    s += "INSERT INTO goodgroups VALUES ('" + std::to_string(g) + "', 'Qrup " + std::to_string(g) + "', '');\r\n";
  s += "INSERT INTO units VALUES ('1', 'ədəd');\r\nINSERT INTO units VALUES ('2', 'kq');\r\n";
  for (int i = 1; i <= n; ++i) {
    const std::string c = std::to_string(i);
    s += "INSERT INTO goods VALUES ('" + c + "', 'Məhsul nömrə " + c + "', '" + (i % 10 ? "0" : "1") +
         "', '', '', '', '', '" + std::to_string(i % 100 + 1) + "');\r\n";
    s += "INSERT INTO goodprop VALUES ('" + std::to_string(100000 + i) + "', '" + (i % 10 ? "1" : "2") + "', '1', '" +
         c + "', '476" + std::to_string(1000000000 + i) + "', '', '', '', '" + std::to_string(i % 50) + ",99');\r\n";
  }
  for (int d = 1; d <= 5; ++d)
    s += "INSERT INTO discount VALUES ('" + std::to_string(d) + "', 'E', '" + std::to_string(d * 2) + "');\r\n";
  for (int k = 1; k <= 1000; ++k)
    s += "INSERT INTO cag VALUES ('" + std::to_string(k) + "', 'Müştəri " + std::to_string(k) + "', '0', '" +
         std::to_string(700000 + k) + "', '" + std::to_string(k % 5 + 1) + "');\r\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("zp-bench-1c-" + std::to_string(rd()));
  fs::create_directories(dir);
  const std::string upload = (dir / "Upload.sql").string();
  std::ofstream(upload, std::ios::binary) << make_upload(n);

  // Both loads go into a fresh database each, so neither finds the rows.
  auto t0 = std::chrono::steady_clock::now();
  zp::CatalogUpload up = zp::parse_upload(zp::read_text(upload));
  const double parse = seconds_since(t0);
  std::optional<std::vector<zp::Rec>> customers = up.customers;

  double load_a, load_b;
  {
    zp::DataStore a((dir / "a.db").string());
    t0 = std::chrono::steady_clock::now();
    a.replace_catalog(up.groups, up.products, customers, false);
    load_a = seconds_since(t0);
  }
  {
    zp::DataStore b((dir / "b.db").string());
    t0 = std::chrono::steady_clock::now();
    b.replace_catalog(up.groups, up.products, customers, false);
    load_b = seconds_since(t0);
  }
  std::printf("products            %d (upload %.1f MB)\n", n, static_cast<double>(fs::file_size(upload)) / 1e6);
  std::printf("read + parse        %.3f s\n", parse);
  std::printf("catalogue load      %.3f s (with the upload read first), %.3f s (alone)\n", load_a, load_b);
  // The same load twice: the faster one stands for the load in both sums,
  // so the ratio shows what reading adds rather than the machine's noise.
  const double load = std::min(load_a, load_b);
  std::printf("ratio (read+parse+load) / load alone: %.2f  (target <= 1.5)\n", (parse + load) / load);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
