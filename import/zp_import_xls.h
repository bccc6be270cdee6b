// Old-format ".xls" workbooks through FreeXL, with values in the legacy
// reader's raw forms: every number a float, dates as serial day numbers,
// empty texts as the empty value.
#pragma once
#include <string>

#include "import/zp_import_cell.h"
#include "import/zp_import_limits.h"

namespace zp {

SheetList read_xls(const std::string& path, const ImportLimits& limits = {});

// Serial day number of a date (and time) in the workbook's date system.
double excel_serial(int y, int m, int d, int hh, int mm, int ss, bool date1904);

}  // namespace zp
