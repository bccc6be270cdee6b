// The migration package from the shop's earlier program, as it is uploaded.
#include <string_view>

#include "backoffice/zp_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    zp::zp_transfer::read_package(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const zp::AdminError&) {
  }
  return 0;
}
