// What the power-cut tests share: a sale to hand over, and what they ask of
// a database file a state holds.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "store/db_file.h"
#include "store/zp_store.h"

namespace zp::testing {

// The file opens with the program's key and passes SQLite's page check and
// the cipher's page check; false (with the failure recorded) otherwise.
inline bool whole_db(const std::string& path, const std::string& where) {
  try {
    Conn c = db_inspect(path);
    const Rec quick = c.scalar("PRAGMA quick_check");
    EXPECT_EQ(quick, "ok") << path << ", " << where;
    size_t bad_pages = 0;
    if (DB_ENCRYPTED) bad_pages = c.query("PRAGMA cipher_integrity_check").size();
    EXPECT_EQ(bad_pages, 0u) << path << ", " << where;
    return quick == "ok" && bad_pages == 0;
  } catch (const std::exception& e) {
    ADD_FAILURE() << path << " does not open: " << e.what() << ", " << where;
    return false;
  }
}

// A cash sale of one line of this till, not yet handed to 1C.
inline void sell(DataStore& store, double total) {
  store.save_sale({{"kind", "sale"}, {"shift_id", 1}, {"cashier", "Kassir"}, {"subtotal", total}, {"discount", 0.0},
                   {"total", total}, {"cash", total}, {"paid", total}},
                  Rec::array({Rec{{"unit_code", "1001"}, {"code", "457"}, {"name", "Çörək"}, {"qty", 1.0},
                                  {"price", total}, {"net", total}}}));
}

}  // namespace zp::testing
