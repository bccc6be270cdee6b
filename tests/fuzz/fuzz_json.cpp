// The JSON reader with its budget, as every request body and stored value
// is read; a small budget is tried too, so the refusal's paths are reached.
#include <string_view>

#include "core/pyvalue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (size_t budget : {zp::JSON_BUDGET, size_t{4096}}) {
    try {
      zp::parse_json(text, budget);
    } catch (const zp::ValueError&) {
      // the reader's refusals: malformed, too deep, too large
    }
  }
  return 0;
}
