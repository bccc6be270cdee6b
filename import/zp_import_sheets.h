// Workbooks into sheet lists: XLSX-family files through our reader with the
// repair of a missing or wrongly cased part, old ".xls" files through FreeXL.
#pragma once
#include <string>

#include "import/zp_import_cell.h"
#include "import/zp_import_limits.h"

namespace zp {

// The sheets of the workbook at path, in workbook order, each with its title
// and rows. A path ending in ".xls" (any case) is an old-format workbook;
// every other path is read as XLSX. Repaired copies are gone when this returns
// or fails; the given file is never changed.
SheetList read_sheets(const std::string& path, const ImportOptions& opt = {});

// Writes a copy of the archive src with the part `missing` added (the content
// of a member whose name differs only in letter case, or an empty shared-strings
// or styles part) to a new "dv_xlsx_*.xlsx" temporary file, removes `reuse`
// (an earlier copy) when given, and returns the new path. Raises
// ImportFileError when the part cannot be supplied.
std::string _xlsx_repair(const std::string& src, const std::string& missing,
                         const std::string& reuse, const ImportOptions& opt = {});

// Empty parts a repair supplies.
extern const char* const EMPTY_SHARED_STRINGS_XML;
extern const char* const EMPTY_STYLES_XML;

}  // namespace zp
