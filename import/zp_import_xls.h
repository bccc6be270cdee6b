// Old-format ".xls" workbooks through FreeXL, with values in the legacy
// reader's raw forms: every number a float, dates as serial day numbers,
// empty texts as the empty value.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "import/zp_import_cell.h"
#include "import/zp_import_limits.h"

namespace zp {

SheetList read_xls(const std::string& path, const ImportLimits& limits = {});

// The same reading in a process of its own: FreeXL is not safe against
// crafted files, so a crash, a memory overrun or a hang costs only the reader.
// Starts opt.reader_program (the running program when empty) with
// XLS_READER_ARG under the reader's memory and time limits; a reader that
// crashes, runs out or times out gives ImportFileError (damaged); the reader's
// own failures come back as they were raised.
SheetList read_xls_isolated(const std::string& path, const ImportOptions& opt = {});

// The sheets of a reader's whole answer, as read_xls_isolated takes them from
// a reader that ended cleanly: anything malformed is a damaged file.
SheetList read_xls_answer(std::string_view answer, const ImportLimits& limits = {});

// First argument of a program started as the .xls reader.
inline const char* const XLS_READER_ARG = "--read-xls";

// The reader mode, with the arguments after XLS_READER_ARG: writes the sheets
// of one file to standard output, one JSON value a line. Gives the exit status.
int xls_reader_main(const std::vector<std::string>& args);

// Serial day number of a date (and time) in the workbook's date system.
double excel_serial(int y, int m, int d, int hh, int mm, int ss, bool date1904);

}  // namespace zp
