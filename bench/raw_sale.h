// The benchmark's raw baseline of a sale: the statements of the engine's
// sale straight on the C API, on a connection set like the program's.
#pragma once
#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/shop.h"
#include "bench/sql_stmt.h"
#include "core/timeutil.h"
#include "sale/zp_logic_ops.h"
#include "store/db_file.h"
#include "store/zp_store.h"

namespace zp::bench {

// Gives a baseline's connection the journal mode, synchronous setting and
// page cache of the program's own connections, as one of them reports them.
inline Conn& like_program(Conn& c, DataStore& store) {
  Conn p = store.db();
  for (const char* pragma : {"journal_mode", "synchronous", "cache_size"}) {
    const Rec v = p.scalar(std::string("PRAGMA ") + pragma);
    raw_exec(c.raw(),
             ("PRAGMA " + std::string(pragma) + " = " + (v.is_string() ? v.get<std::string>() : v.dump())).c_str());
  }
  return c;
}

// The settings statement of a sale: the engine's keys, one placeholder each.
inline std::string settings_sql() {
  std::string marks;
  for (size_t i = 0; i < ops::sale_settings().size(); ++i) marks += i ? ",?" : "?";
  return "SELECT key, value FROM meta WHERE key IN (" + marks + ")";
}

// Steps `st` to its end, reading every column as the engine takes it.
inline void read_all(sqlite3_stmt* st) {
  while (sqlite3_step(st) == SQLITE_ROW)
    for (int k = 0; k < sqlite3_column_count(st); ++k) (void)sqlite3_column_text(st, k);
  sqlite3_reset(st);
}

// The raw sale-shaped transaction on one kept connection: what the engine's
// sale reads (its settings, each product's priced columns, the open shift,
// the next number) and writes (the sale row, and for each of `lines` lines
// its row from the product and its stock), in one write transaction on a
// connection set like the program's.
struct RawSale {
  Conn c;
  const std::string settings_text = settings_sql();
  RawStmt settings, product, shift, no, sale, line, stock;
  int lines;
  RawSale(DataStore& store, int n)
      : c(db_connect(store.path)),
        settings(c.raw(), settings_text.c_str()),
        product(c.raw(),
                "SELECT unit_code, code, name, barcode, price, wholesale_price, box_qty, box_price, no_discount, "
                "cost, stock, weighted, unit_name FROM products WHERE unit_code = ?"),
        shift(c.raw(), "SELECT * FROM shifts WHERE closed_at IS NULL AND id > 0 AND id < 10000000 "
                       "ORDER BY id DESC LIMIT 1"),
        no(c.raw(), "SELECT COALESCE(MAX(no), 0) + 1 FROM sales WHERE no > 0 AND no < 10000000"),
        sale(c.raw(),
             state_sql<"INSERT INTO sales (id, no, kind, parent_id, created_at, shift_id, cashier, customer_code, subtotal, "
             "discount, total, cash, card, paid, change, disc_pct, bonus_used, bonus_earned, debt, syn, fiscal_id) "
             "VALUES (?,?,'sale',NULL,?,?,'Kassir','',?,0,?,?,0,?,0,0,0,0,0,{pending},NULL)">),
        line(c.raw(),
             "INSERT INTO sale_items (sale_id, unit_code, code, name, barcode, qty, price, disc_pct, net, cost, "
             "created_at) VALUES (?,?,?,?,?,1,?,0,?,?,?)"),
        stock(c.raw(), "UPDATE products SET stock = ROUND(COALESCE(stock, 0) - 1, 3) WHERE unit_code = ?"),
        lines(n) {
    like_program(c, store);
    for (size_t i = 0; i < ops::sale_settings().size(); ++i)
      settings.bind(static_cast<int>(i) + 1, ops::sale_settings()[i]);
  }

  // Rows go to shift 0 (none), so the shifts' reports see only real sales.
  // The id is 32 random hex digits, as the program's: where it lands in the
  // key's index is part of what a sale costs.
  void run(const ShopInfo& shop, std::mt19937_64& rng) {
    static thread_local std::mt19937_64 ids(std::random_device{}());
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(ids()),
                  static_cast<unsigned long long>(ids()));
    const std::string at = now();
    raw_exec(c.raw(), "BEGIN IMMEDIATE");
    read_all(settings.get());
    struct Priced {
      std::string unit, code, name, barcode;
      double price, cost;
    };
    std::vector<Priced> priced;
    double total = 0;
    for (int k = 0; k < lines; ++k) {
      sqlite3_stmt* st = product.bind(1, shop.unit_codes[rng() % shop.unit_codes.size()]).get();
      if (sqlite3_step(st) == SQLITE_ROW) {
        auto text = [&](int i) {
          const unsigned char* t = sqlite3_column_text(st, i);
          return std::string(t ? reinterpret_cast<const char*>(t) : "");
        };
        for (int i = 4; i < sqlite3_column_count(st); ++i) (void)sqlite3_column_text(st, i);
        priced.push_back({text(0), text(1), text(2), text(3), sqlite3_column_double(st, 4),
                          sqlite3_column_double(st, 9)});
        total += priced.back().price;
      }
      sqlite3_reset(st);
    }
    read_all(shift.get());
    const int64_t n = static_cast<int64_t>(no.value());
    sale.bind(1, id).bind(2, n).bind(3, at).bind(4, 0).bind(5, total).bind(6, total).bind(7, total)
        .bind(8, total).run();
    for (const Priced& p : priced) {
      line.bind(1, id).bind(2, p.unit).bind(3, p.code).bind(4, p.name).bind(5, p.barcode).bind(6, p.price)
          .bind(7, p.price).bind(8, p.cost).bind(9, at).run();
      stock.bind(1, p.unit).run();
    }
    raw_exec(c.raw(), "COMMIT");
  }
};

}  // namespace zp::bench
