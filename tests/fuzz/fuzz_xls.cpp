// Old-format workbooks: the compound file, the BIFF pass and FreeXL, in this
// process (the program runs them in a reader process of their own).
#include "import/zp_import_xls.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    zp::read_xls(zp::fuzz::as_file(data, size, ".xls"));
  } catch (const zp::ZpError&) {
  }
  return 0;
}
