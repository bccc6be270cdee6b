// Old-format workbooks: the program's own pass over the compound file and its
// BIFF records (FreeXL runs in a reader process of its own, where its crashes
// cost only that process).
#include <string>

#include "import/zp_import_biff.h"
#include "import/zp_import_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    zp::xls_formula_results(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const zp::ImportFileError&) {
  }
  return 0;
}
