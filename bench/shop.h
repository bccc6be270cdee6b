// The benchmark's shop: a catalogue, customers and a sales history of a
// busy till, written straight into a new database in large transactions.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zp {
class DataStore;
}

namespace zp::bench {

struct ShopSize {
  int64_t products = 200000;
  int64_t customers = 5000;
  int64_t sales = 1000000;      // past sales, all in closed shifts
  int64_t shift_sales = 10000;  // sales per shift, a day each
  // With recent_days, the days up to today follow the past: recent_sales
  // sales a day, the same in every shop whatever its past, today's in the
  // open shift. Without, the open shift gets shift_sales sales.
  int64_t recent_days = 0;
  int64_t recent_sales = 300;
};

// The customer whose card the benchmark opens: 50 sales spread over the
// past and one in 300 of the recent days', in every shop.
inline const char* const CARD_CUSTOMER = "C00001";

// What the measurements need to know of a built shop.
struct ShopInfo {
  std::vector<std::string> unit_codes;  // a random sample of active products
  std::vector<std::string> barcodes;    // their main barcodes
  std::vector<std::string> fragments;   // name fragments a cashier types
  std::vector<std::string> customers;   // customer codes
  int64_t closed_shift = 0;             // a closed shift with shift_sales sales
  int64_t open_shift = 0;
  int64_t sales = 0;
};

// Creates the database `db_path` (through DataStore, so schema, settings and
// users are the program's own) and fills it; like a shop's own file, it has
// no statistics (no ANALYZE). `log` gets progress lines.
void build_shop(const std::string& db_path, const ShopSize& size, void (*log)(const std::string&));

// A sale of one unit of the product at its price, in no shift, through the
// store's save_sale; its id.
std::string sell_one(DataStore& store, const std::string& unit_code);

// Reads back the sample the measurements use.
ShopInfo shop_info(const std::string& db_path, size_t sample = 4000);

}  // namespace zp::bench
