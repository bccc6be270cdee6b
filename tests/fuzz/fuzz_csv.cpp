// Text tables: decoding, the dialect guess and the parser.
#include "import/zp_import_tables.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    zp::read_table_file(zp::fuzz::as_file(data, size, ".csv"));
  } catch (const zp::ZpError&) {
  }
  return 0;
}
