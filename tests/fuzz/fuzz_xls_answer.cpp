// The .xls reader's answer as the program reads it from the reader's
// process, whose other side is FreeXL and a hostile file.
#include <string_view>

#include "import/zp_import_errors.h"
#include "import/zp_import_xls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zp::ImportLimits limits;
  limits.rows = 1000;
  limits.cells = 10000;
  try {
    zp::read_xls_answer(std::string_view(reinterpret_cast<const char*>(data), size), limits);
  } catch (const zp::ImportFileError&) {
  } catch (const zp::ImportReadError&) {
  }
  return 0;
}
