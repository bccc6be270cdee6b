// The centre's answers to a paired till, past the till's authentication, as
// the sync server runs them: the request object is noted as the till's status
// and then handed to the route of its path. The first byte picks the path;
// the rest is the request body's JSON.
#include "core/pyvalue.h"
#include "node/zp_node.h"
#include "tests/fuzz/fuzz_shop.h"

namespace {

const char* const PATHS[] = {"/sync/push", "/sync/pull",  "/sync/sale",        "/sync/product",
                             "/sync/customer", "/sync/quick", "/sync/customer_add"};
constexpr int64_t TILL = 2;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zp::fuzz::Shop& s = zp::fuzz::shop();
  s.goods();
  s.store.set_meta("node_role", "main");
  s.store.set_meta("node_no", "1");
  s.app.node_main->install_triggers();
  s.exec("INSERT INTO nodes (no, name, machine, token, ip, last_seen, version, active, created_at) "
         "VALUES (?, 'Kassa', 'M-2', 'x', '127.0.0.2', '', '1.44', 1, '')",
         {TILL});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  zp::Main& centre = *zp::fuzz::shop().app.node_main;
  const std::string path = PATHS[data[0] % std::size(PATHS)];
  try {
    const zp::Rec req = zp::parse_json(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!req.is_object()) return 0;
    const zp::Rec status = req.value("status", zp::Rec::object());
    centre.seen(TILL, "127.0.0.2", zp::truthy(status) ? status : zp::Rec::object());
    centre.routes.at(path)(centre, TILL, req);
  } catch (const std::exception&) {
    // the server answers every failure with an error reply
  }
  return 0;
}
