// The update service's replies, served over loopback. The first byte picks
// the request: 0, the update ping, whose answer is stored and then read back
// as the screen reads it (the newer release, the update's state); 1, the
// signed download request of a release, whose answer must prove itself with
// the signer's key. The rest is the service's reply (a whole HTTP answer when
// it starts with "HTTP/").
#include "online/zp_update.h"
#include "tests/fuzz/fuzz_peer.h"
#include "tests/fuzz/fuzz_shop.h"

namespace {

zp::fuzz::Peer* peer = nullptr;
zp::Updater* updater = nullptr;
zp::zp_update::Site site;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zp::fuzz::Shop& s = zp::fuzz::shop();
  peer = new zp::fuzz::Peer;
  site.base = peer->url();
  zp::UpdaterConfig cfg;
  cfg.site = site;
  cfg.machine = [] { return std::string("M-1"); };
  cfg.can_install = [] { return false; };
  cfg.launcher = [](const std::string&) {};
  cfg.exit = [](int) {};
  updater = new zp::Updater(s.store, "1.44", {}, cfg);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  peer->serve({std::string(reinterpret_cast<const char*>(data) + 1, size - 1)});
  if (data[0] % 2 == 0) {
    updater->ping();
    updater->target();
    updater->info();
  } else {
    try {
      zp::zp_update::request_download(site, 7, "1.50", "M-1", "1.44", zp::zp_update::signer_key(), 5);
    } catch (const std::exception&) {
      // the screen shows why the update did not begin
    }
  }
  peer->serve({});
  return 0;
}
