// The bridge service's replies, as one pull of the phone bridge's loop reads
// them: the input's parts are the service's answers to the loop's requests in
// turn (pull, then replies, acknowledgement and pushes), served over loopback.
// Each input starts from the same registration, paired phone and pending code.
#include "core/text.h"
#include "mobile/phone_users.h"
#include "mobile/zp_mobile.h"
#include "tests/fuzz/fuzz_peer.h"
#include "tests/fuzz/fuzz_shop.h"

namespace {

zp::fuzz::Peer* peer = nullptr;
zp::mobile::MobileBridge* bridge = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zp::fuzz::Shop& s = zp::fuzz::shop();
  s.goods();
  peer = new zp::fuzz::Peer;
  zp::mobile::BridgeOptions o;
  o.url = peer->url();
  o.clock = [] { return 1.8e9; };
  o.reply_pause = 0;
  o.post.timeout = 5;
  bridge = new zp::mobile::MobileBridge(s.store, s.vuvov, *s.app.adm, o);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zp::DataStore& store = zp::fuzz::shop().store;
  store.set_meta("mb_shop", "S0");
  store.set_meta("mb_key", "K0");
  store.set_meta("mb_k", zp::to_hex(std::string(32, 'm')));
  zp::mobile::_mset(store, "mb_devs", zp::Rec{{"dk", {{"user", 2}, {"name", "Nokia"}, {"at", 1}}}});
  zp::mobile::_mset(store, "mb_pairs", zp::Rec{{"C1", {{"user", 1}, {"exp", 1.9e9}}}});
  peer->serve(zp::fuzz::parts(data, size));
  try {
    bridge->tick_pull();
  } catch (const std::exception&) {
    // the loop keeps the message for the settings screen and pulls again later
  }
  peer->serve({});
  return 0;
}
