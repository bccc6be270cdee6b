// PDF files as the imports take them: a supplier invoice through its rebuilt
// grid, and a size order.
#include "import/dvpdf_order.h"
#include "import/zp_import_invoice.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = zp::fuzz::as_file(data, size, ".pdf");
  try {
    zp::zp_import::read_invoice(path);
  } catch (const zp::ZpError&) {
  }
  try {
    zp::dvpdf::order::read_order(path);
  } catch (const zp::ZpError&) {
  }
  return 0;
}
