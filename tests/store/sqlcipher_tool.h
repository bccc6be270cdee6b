// The sqlcipher tool as an outside judge and writer of a database file.
#pragma once
#include <fstream>
#include <string>

#include "store/zp_store.h"
#include "tests/testutil.h"

namespace zp::testing {

// Output of `sql` run by the tool on the keyed file at `path`.
inline std::string sqlcipher_keyed(const std::string& path, const std::string& sql, int* status = nullptr) {
  std::string script = "PRAGMA key = \"x'" + _DB_KEY() + "'\";\n" + sql + "\n";
  TempDir t("sqlscript");
  std::ofstream(t.file("s.sql")) << script;
  return run("sqlcipher " + sh_quote(path) + " < " + sh_quote(t.file("s.sql")) + " 2>&1", status);
}

}  // namespace zp::testing
