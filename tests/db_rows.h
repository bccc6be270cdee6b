// Writing fixture rows straight into a test database.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "store/db_file.h"
#include "store/zp_store.h"
#include "tests/previous_version.h"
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

// Zeroes one 4096-byte page (counted from 1) of a database file in place.
inline void zero_page(const std::string& file, int64_t page) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp((page - 1) * 4096);
  const std::string zeros(4096, '\0');
  f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// Output of `sql` run by the sqlcipher tool on the keyed file at `path`; the
// script goes through a file in `work_dir` (a temporary folder when empty).
inline std::string sqlcipher_keyed(const std::string& path, const std::string& sql, int* status = nullptr,
                                   const std::string& work_dir = "") {
  const std::string script = "PRAGMA key = \"x'" + _DB_KEY() + "'\";\n" + sql + "\n";
  TempDir t("sqlscript");
  const std::string file = (work_dir.empty() ? t.path().string() : work_dir) + "/script.sql";
  std::ofstream(file) << script;
  return run("sqlcipher " + sh_quote(path) + " < " + sh_quote(file) + " 2>&1", status);
}

// Output of `sql` run by the sqlcipher tool on the store's file ("|" between
// columns, one row a line), without the key pragma's own answer. The script
// goes through a file in `work_dir`.
inline std::string sqlcipher(const DataStore& store, const std::string& work_dir, const std::string& sql) {
  int st = -1;
  std::string out = sqlcipher_keyed(store.path, ".timeout 5000\n.headers off\n" + sql, &st, work_dir);
  EXPECT_EQ(st, 0) << out;
  if (out.rfind("ok\n", 0) == 0) out.erase(0, 3);
  return out;
}

}  // namespace zp::testing
