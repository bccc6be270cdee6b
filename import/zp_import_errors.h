// Errors of the import readers.
#pragma once
#include <string>

#include "core/errors.h"

namespace zp {

// A file the readers refuse, with a ready message for the user.
ZP_DEFINE_ERROR(ImportFileError);

// Any other failure inside a reader (not a workbook, bad encoding, no delimiter,
// an archive that cannot be read or written); the requests prefix its text.
ZP_DEFINE_ERROR(ImportReadError);

// The workbook reader looked up an archive member that is not there.
struct XlsxMissingEntry : ImportReadError {
  explicit XlsxMissingEntry(const std::string& member)
      : ImportReadError("There is no item named '" + member + "' in the archive"), name(member) {}
  std::string name;
};

// Message for a damaged, oversized or hostile workbook.
inline const char* const XLSX_DAMAGED_MSG =
    "Excel faylı zədəlidir — Excel-də açıb \"Farklı saxla → .xlsx\" edin";

}  // namespace zp
