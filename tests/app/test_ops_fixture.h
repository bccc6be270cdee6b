// The till's operations through the real server: calls with a session
// token, a small catalogue, and a look at the database file with the
// `sqlcipher` tool.
#pragma once
#include <fstream>
#include <string>

#include "store/zp_store_values.h"
#include "tests/app/app_fixture.h"
#include "tests/db_rows.h"

namespace zp::testing {

class OpsTest : public AppTest {
 protected:
  // The whole reply envelope of POST /api/<name>.
  Rec call(const std::string& token, const std::string& name, const Rec& body = Rec::object()) {
    return json(post("/api/" + name, to_json(body), token));
  }
  // The reply's data; a failed call fails the test.
  Rec ok(const std::string& token, const std::string& name, const Rec& body = Rec::object()) {
    Rec r = call(token, name, body);
    EXPECT_EQ(r["ok"], true) << name << ": " << r.dump();
    return r.value("data", Rec());
  }
  // The reply's error text ("" when the call succeeded).
  std::string err(const std::string& token, const std::string& name, const Rec& body = Rec::object()) {
    Rec r = call(token, name, body);
    return r["ok"] == true ? std::string() : r.value("error", std::string());
  }

  void insert(const std::string& table, const Rec& row) { insert_row(store, table, row); }
  void product(Rec row) {
    if (!row.contains("fold")) row["fold"] = fold(row["name"]);
    if (!row.contains("active")) row["active"] = 1;
    insert("products", row);
  }
  int64_t count(const std::string& sql) {
    Conn c = store.db();
    return c.scalar(sql).get<int64_t>();
  }

  // Output of `sql` run by the sqlcipher tool on the database file ("|"
  // between columns, one row a line), without the key pragma's own answer.
  std::string sqlcipher(const std::string& sql) { return testing::sqlcipher(store, dir.path().string(), sql); }
};

}  // namespace zp::testing
