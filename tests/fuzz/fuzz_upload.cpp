// A request body carrying an uploaded database copy: the JSON object is read
// piece by piece, its `data` string decoded into a file as it comes.
#include <algorithm>
#include <string_view>

#include "app/upload.h"
#include "core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the body arrives in.
  const size_t piece = 1 + data[0] % 64;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  zp::UploadBody reader("");
  try {
    for (size_t at = 0; at < body.size(); at += piece) reader.feed(body.substr(at, std::min(piece, body.size() - at)));
    reader.finish();
    if (const zp::Upload* up = reader.upload()) (void)up->path();
  } catch (const zp::ValueError&) {
  }
  return 0;
}
