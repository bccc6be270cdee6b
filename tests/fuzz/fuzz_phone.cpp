// The phones' requests as the bridge loop hands an opened packet to the
// handler. The first byte picks the phone (a cashier's, the admin's, an
// operator's, or one not paired here); the rest is the packet's JSON content.
#include "core/pyvalue.h"
#include "mobile/handler.h"
#include "mobile/phone_users.h"
#include "mobile/zp_mobile.h"
#include "tests/fuzz/fuzz_shop.h"

namespace {

zp::mobile::Handler* handler = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zp::fuzz::Shop& s = zp::fuzz::shop();
  s.goods();
  zp::mobile::_mset(s.store, "mb_devs",
                    zp::Rec{{"dk", {{"user", 2}, {"name", "Nokia"}}}, {"da", {{"user", 1}}}, {"do", {{"user", 3}}}});
  handler = &s.app.mobile->h;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const DEVS[] = {"dk", "da", "do", "zz"};
  zp::Rec msg;
  try {
    msg = zp::parse_json(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  } catch (const zp::ValueError&) {
    return 0;  // unseal refuses it before the handler
  }
  handler->handle(DEVS[data[0] % 4], msg);
  return 0;
}
