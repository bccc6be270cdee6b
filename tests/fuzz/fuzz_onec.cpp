// 1C's goods upload: the file's text in whichever encoding, then its INSERT
// statements.
#include "onec/zp_1c_reader.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    zp::parse_upload(zp::read_text(zp::fuzz::as_file(data, size, ".sql")));
  } catch (const zp::OneCError&) {
  }
  return 0;
}
