// A real database in a temporary folder with a small catalogue, and the engine on it.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "sale/zp_logic.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"
#include "tests/db_rows.h"
#include "tests/testutil.h"

namespace zp::testing {

class SaleTest : public ::testing::Test {
 protected:
  TempDir dir{"zp-sale"};
  DataStore store{dir.file("zelmoplus.db")};
  Vuvov v{store, dir.path().string()};

  void insert(const std::string& table, const Rec& row) { insert_row(store, table, row); }

  void product(Rec row) {
    if (!row.contains("fold")) row["fold"] = fold(row["name"]);
    insert("products", row);
  }

  // A customer with an optional bonus balance and personal percent.
  void customer(Rec row, const Rec& bonus = nullptr, const Rec& pct = nullptr) {
    if (!row.contains("name")) row["name"] = row["code"];
    insert("customers", row);
    if (!bonus.is_null() || !pct.is_null())
      insert("bonus", Rec{{"code", row["code"]}, {"balance", bonus.is_null() ? Rec(0) : bonus}, {"pct", pct}});
  }

  // The message of the VuvovError that `f` raises, or "" when none.
  template <class F>
  std::string refusal(F&& f) {
    return error_text<VuvovError>(std::forward<F>(f));
  }
};

}  // namespace zp::testing
