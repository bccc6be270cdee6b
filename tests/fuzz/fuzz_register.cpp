// The three registers' replies, as the fiscal manager's calls read them: the
// input's parts answer the client's requests in turn (login, shift, document,
// the retries), served over loopback. The first byte picks the register, the
// call (a sale, a refund, the link test or login, the shift close); the rest
// is the replies.
#include <variant>

#include "fiscal/azsmart.h"
#include "fiscal/fiscal_doc.h"
#include "fiscal/mpos.h"
#include "fiscal/omnitech.h"
#include "tests/fuzz/fuzz_peer.h"

namespace {

zp::fuzz::Peer* peer = nullptr;

using Client = std::variant<zp::fiscal::OmnitechClient, zp::fiscal::MposClient, zp::fiscal::AzSmartClient>;

Client client_of(int which) {
  const zp::Rec port = peer->port();
  switch (which) {
    case 0: return zp::fiscal::OmnitechClient("127.0.0.1", port, "Api", std::string("pw"), "", 5);
    case 1: return zp::fiscal::MposClient("127.0.0.1", port, "kassir", "sirr", 5);
    default: return zp::fiscal::AzSmartClient("127.0.0.1", port, "M-77", 5);
  }
}

// A sale of each register's own document form.
zp::Rec params_of(int which, bool refund) {
  const zp::Rec items = {{{"name", "Çay"}, {"quantity", 1}, {"net", 2}, {"price", 2}}};
  switch (which) {
    case 0:
      return {{"doc_type", refund ? "money_back" : "sale"},
              {"data", {{"cashier", "Əli"}, {"sum", 2.0}, {"items", zp::Rec::array()}}}};
    case 1: {
      const zp::Rec sale = zp::fiscal::mpos_sale_data(zp::Rec{{"cashier", "Aysel"}, {"items", items}}, 6);
      return refund ? zp::fiscal::mpos_refund_data("MP-LONG-1", sale["items"], 0, 0, "Aysel") : sale;
    }
    default:
      return zp::fiscal::azs_doc(zp::fiscal::azs_items(items), nullptr, 0, 0, 0, "S1", "Aysel", "",
                                 refund ? zp::Rec("AZF001") : zp::Rec());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  peer = new zp::fuzz::Peer;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int which = data[0] % 3, call = data[0] / 3 % 4;
  peer->serve(zp::fuzz::parts(data + 1, size - 1));
  try {
    Client c = client_of(which);
    std::visit(
        [&](auto& cl) {
          if (call < 2) cl.document(params_of(which, call == 1), call == 1);
          else if (call == 2) {
            if constexpr (requires { cl.test(); }) cl.test();
            else cl.login();
          }
          else cl.close_shift();
        },
        c);
  } catch (const std::exception&) {
    // the manager keeps the document with the failure's text
  }
  peer->serve({});
  return 0;
}
