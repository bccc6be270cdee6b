// Multi-till benchmark: sales pushed by a till and stored at the centre, and
// a full load applied on a till, each against the raw database doing the
// same writes. Run: build/bench/bench_node [sales] [products]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/zp_app.h"
#include "node/zp_node.h"
#include "node/zp_vuvov.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

using namespace zp;
using Clock = std::chrono::steady_clock;

namespace {

double secs(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

Rec sale_entry(int i) {
  const std::string id = "S" + std::to_string(i);
  Rec sale = {{"id", id}, {"no", 20000001 + i}, {"kind", "sale"}, {"created_at", "2026-12-17T10:00:00"},
              {"shift_id", 20000001}, {"cashier", "A"}, {"customer_code", ""}, {"parent_id", nullptr},
              {"subtotal", 5}, {"discount", 0}, {"total", 5}, {"cash", 5}, {"card", 0}, {"paid", 5},
              {"change", 0}, {"disc_pct", 0}, {"bonus_used", 0}, {"bonus_earned", 0}, {"debt", 0}, {"fiscal_id", ""}};
  Rec items = Rec::array();
  for (int k = 0; k < 3; ++k)
    items.push_back({{"unit_code", "U" + std::to_string(k)}, {"code", "1"}, {"name", "Mal"}, {"barcode", ""},
                     {"qty", 1}, {"price", 5.0 / 3}, {"disc_pct", 0}, {"net", 5.0 / 3}, {"cost", 1}});
  return {{"sale", sale}, {"items", items}};
}

struct Shop {
  std::filesystem::path dir;
  DataStore store;
  Vuvov engine;
  App app;
  explicit Shop(const std::filesystem::path& d)
      : dir(d), store((std::filesystem::create_directories(d), (d / "zelmoplus.db").string())),
        engine(store, d.string()), app(store, engine, (d / "web").string()) {}
};

}  // namespace

int main(int argc, char** argv) {
  const int sales = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int products = argc > 2 ? std::atoi(argv[2]) : 200000;
  const auto root = std::filesystem::temp_directory_path() / ("zp-bench-node-" + std::to_string(::getpid()));

  {  // pushed sales stored at the centre, 200 a request as the till sends them
    Shop centre(root / "centre");
    {
      Conn c = centre.store.db();
      for (int k = 0; k < 3; ++k)
        c.execute("INSERT INTO products (unit_code, name, stock) VALUES (?, 'Mal', 1e9)", {"U" + std::to_string(k)});
    }
    Main m(centre.app.store, centre.app.api_entry());
    auto t0 = Clock::now();
    for (int i = 0; i < sales; i += 200) {
      Rec body = {{"sales", Rec::array()}};
      for (int j = i; j < std::min(sales, i + 200); ++j) body["sales"].push_back(sale_entry(j));
      m.push(2, body);
    }
    const double ours = sales / secs(t0);
    Shop raw(root / "raw");
    {
      Conn c = raw.store.db();
      for (int k = 0; k < 3; ++k)
        c.execute("INSERT INTO products (unit_code, name, stock) VALUES (?, 'Mal', 1e9)", {"U" + std::to_string(k)});
    }
    t0 = Clock::now();
    for (int i = 0; i < sales; ++i) {
      raw.store.write([&](Conn& c) {
        const Rec e = sale_entry(i);
        c.execute(with_syn("INSERT INTO sales (id, no, kind, created_at, total, syn) VALUES (?, ?, 'sale', ?, 5, {received})"),
                  {e["sale"]["id"], e["sale"]["no"], e["sale"]["created_at"]});
        for (const Rec& it : e["items"]) {
          c.execute("INSERT INTO sale_items (sale_id, unit_code, qty, price, net) VALUES (?, ?, 1, ?, ?)",
                    {e["sale"]["id"], it["unit_code"], it["price"], it["net"]});
          c.execute("UPDATE products SET stock = stock - 1 WHERE unit_code = ?", {it["unit_code"]});
        }
      });
    }
    const double base = sales / secs(t0);
    std::printf("push: %d sales, %.0f/s stored, raw %.0f/s, ratio %.2f (target >= 0.3)\n", sales, ours, base,
                ours / base);
  }

  {  // a full load applied on a till, pages of 1000, against one raw bulk insert
    Shop till(root / "till");
    auto t0 = Clock::now();
    for (int p = 0; p * PAGE < products; ++p) {
      Rec page = {{"full", true}, {"more", (p + 1) * PAGE < products}, {"products", Rec::array()}};
      for (int i = p * PAGE; i < std::min(products, (p + 1) * PAGE); ++i)
        page["products"].push_back({{"unit_code", "U" + std::to_string(i)}, {"code", std::to_string(i)},
                                    {"name", "Mal " + std::to_string(i)}, {"price", 2.5}, {"stock", 10}});
      till.app.node->_apply(page);
    }
    const double ours = products / secs(t0);
    Shop raw(root / "raw2");
    t0 = Clock::now();
    {
      raw.store.write([&](Conn& c) {
        for (int i = 0; i < products; ++i)
          c.execute("INSERT OR REPLACE INTO products (unit_code, code, name, price, stock) VALUES (?,?,?,2.5,10)",
                    {"U" + std::to_string(i), std::to_string(i), "Mal " + std::to_string(i)});
      });
    }
    const double base = products / secs(t0);
    std::printf("full load: %d products, %.0f/s applied, raw %.0f/s, ratio %.2f (target >= 0.3)\n", products, ours,
                base, ours / base);
  }
  std::filesystem::remove_all(root);
  return 0;
}
