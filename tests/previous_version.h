// An older version's file, for the tests and the benchmark of the start's
// upgrade: plain SQL on the file, no test framework.
#pragma once
#include <string>

#include "store/db_file.h"

namespace zp::testing {

// Turns the file at `path` (no store open on it) into what the previous
// version left: lines without their time and no key by time, the product's
// key on its own, the customer's key without the sums, the refunds' key
// beside one of every sale's parent, no keys of codes
// without their zeros, no triggers that date lines; its pages packed, as
// rows written without the column left them.
inline void make_previous_version(const std::string& path) {
  Conn c = db_connect(path);
  c.exec_script(
      "DROP TRIGGER IF EXISTS sale_items_time; DROP TRIGGER IF EXISTS sales_time; DROP INDEX IF EXISTS sale_items_at; "
      "DROP INDEX IF EXISTS sale_items_unit_at; CREATE INDEX IF NOT EXISTS sale_items_unit ON sale_items(unit_code); "
      "DROP INDEX IF EXISTS sales_customer_sums; CREATE INDEX IF NOT EXISTS sales_customer ON sales(customer_code, "
      "created_at); CREATE INDEX IF NOT EXISTS sales_parent ON sales(parent_id); DROP INDEX IF EXISTS products_code0; "
      "DROP INDEX IF EXISTS products_unit0; "
      "ALTER TABLE sale_items DROP COLUMN created_at; DELETE FROM meta WHERE key = 'line_times_at'; VACUUM");
}

}  // namespace zp::testing
