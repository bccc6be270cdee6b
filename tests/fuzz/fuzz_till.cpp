// The centre's replies as an extra till's sync cycle reads them: the input's
// parts answer the till's requests in turn (its push of unsent records, then
// the pages of its pull), over TLS from a server whose key the till pinned.
// Each input starts with the same records unsent.
#include "node/zp_vuvov.h"
#include "tests/fuzz/fuzz_peer.h"
#include "tests/fuzz/fuzz_shop.h"
#include "tests/fuzz/fuzz_tls_peer.h"

namespace {

zp::fuzz::TlsPeer* peer = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zp::fuzz::Shop& s = zp::fuzz::shop();
  s.goods();
  // Made after the shop, so stopped before the shop goes.
  static zp::fuzz::TlsPeer the_peer;
  peer = &the_peer;
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{{"node_role", "vuvov"},
                                                                            {"node_no", "2"},
                                                                            {"node_token", "t2"},
                                                                            {"main_url", peer->url()},
                                                                            {"main_pin", peer->pin()}})
    s.store.set_meta(k, v);
  s.exec("INSERT INTO sales (id, no, kind, total, syn, customer_code) VALUES ('S1', 1, 'sale', 5, 0, 'K1')");
  s.exec("INSERT INTO sale_items (sale_id, unit_code, name, qty, price) VALUES ('S1', 'P1', 'Çörək', 1, 5)");
  s.exec("INSERT INTO shifts (id, opened_at, syn) VALUES (20000001, '2026-12-19T09:00:00', 0)");
  s.exec("INSERT INTO money (at, account, delta, kind, ref, syn) VALUES ('2026-12-19T09:10:00', 'kassa', 3, 'in', 'r1', 0)");
  s.exec("INSERT INTO cust_debt (code, delta, syn) VALUES ('K1', 1, 0)");
  s.exec("INSERT INTO customers (code, name, fold, syn) VALUES ('K1', 'Nigar', 'nigar', 0)");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zp::fuzz::Shop& s = zp::fuzz::shop();
  for (const char* t : {"sales", "shifts", "money", "cust_debt", "customers"})
    s.exec(std::string("UPDATE ") + t + " SET syn = 0");
  peer->serve(zp::fuzz::parts(data, size, 16));
  try {
    s.app.node->cycle();
  } catch (const std::exception&) {
    // the loop shows the failure and tries again after its wait
  }
  peer->serve({});
  return 0;
}
