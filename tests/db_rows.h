// Writing fixture rows straight into a test database.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "store/zp_store.h"
#include "tests/testutil.h"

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

// Output of `sql` run by the sqlcipher tool on the store's file ("|" between
// columns, one row a line), without the key pragma's own answer. The script
// goes through a file in `work_dir`.
inline std::string sqlcipher(const DataStore& store, const std::string& work_dir, const std::string& sql) {
  const std::string script = "PRAGMA key = \"x'" + _DB_KEY() + "'\";\n.headers off\n" + sql + "\n";
  const std::string file = work_dir + "/script.sql";
  std::ofstream(file) << script;
  int st = -1;
  std::string out = run("sqlcipher " + sh_quote(store.path) + " < " + sh_quote(file) + " 2>&1", &st);
  EXPECT_EQ(st, 0) << out;
  if (out.rfind("ok\n", 0) == 0) out.erase(0, 3);
  return out;
}

}  // namespace zp::testing
