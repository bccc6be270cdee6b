// A shop's program objects on a database of its own, made once per process
// for the harnesses whose readers write to the database: every input meets
// what the inputs before it left, as one program meets its messages.
#pragma once
#include <string>

#include "app/zp_app.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"
#include "tests/testutil.h"

namespace zp::fuzz {

struct Shop {
  testing::TempDir dir{"zp-fuzz"};
  DataStore store{dir.file("zelmoplus.db")};
  Vuvov vuvov{store, dir.path().string()};
  App app{store, vuvov, dir.file("web"), [](const std::string&) {}};

  void exec(const std::string& sql, const Params& params = {}) {
    Conn c = store.db();
    c.execute(sql, params);
  }
  // Two goods, a supplier, and the users admin (1), kassir (2) and an operator (3).
  void goods() {
    exec("INSERT INTO products (unit_code, name, fold, barcode, price, cost, stock, active) VALUES "
         "('P1', 'Çörək', 'çörək', '4760001', 5, 3, 10, 1), ('P2', 'Süd', 'süd', '', 2.5, 2, 100, 1)");
    exec("INSERT INTO suppliers (name) VALUES ('Firma')");
    store.save_user(nullptr, "Orxan", "2468", "operator");
  }
};

// The process's shop, removed with its folder when the process ends.
inline Shop& shop() {
  static Shop s;
  return s;
}

}  // namespace zp::fuzz
