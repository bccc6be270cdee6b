// First users of a new database.
#include "store/build_config.h"
#include "store/zp_store.h"

namespace zp {

void DataStore::_seed_users(Conn& c) {
  c.execute("INSERT INTO users (name, pin, role) VALUES (?, ?, ?)", {"Admin", hash_pin(ZP_FIRST_ADMIN_PIN), "admin"});
  c.execute("INSERT INTO users (name, pin, role) VALUES (?, ?, ?)",
            {"Kassir", hash_pin(ZP_FIRST_KASSIR_PIN), "kassir"});
}

}  // namespace zp
