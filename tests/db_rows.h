// Writing fixture rows straight into a test database.
#pragma once
#include <string>

#include "store/zp_store.h"

namespace zp::testing {

// Inserts one row; `row` maps column names (fixed by the test) to values.
inline void insert_row(DataStore& store, const std::string& table, const Rec& row) {
  std::string cols, marks;
  Params params;
  for (const auto& [k, val] : row.items()) {
    cols += (cols.empty() ? "" : ", ") + k;
    marks += marks.empty() ? "?" : ", ?";
    params.push_back(val);
  }
  Conn c = store.db();
  c.execute("INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")", params);
}

}  // namespace zp::testing
