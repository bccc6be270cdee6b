// XLSX workbooks: the archive, the parts and the sheets, repairs included.
#include "import/zp_import_sheets.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    zp::read_sheets(zp::fuzz::as_file(data, size, ".xlsx"));
  } catch (const zp::ZpError&) {
  }
  return 0;
}
