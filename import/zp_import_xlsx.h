// Our XLSX workbook reader (libzip + pugixml): values mode with the stored
// results of formulas, the sheet's declared size set aside, chart sheets left
// out. Opening raises XlsxMissingEntry when a part the package names is absent.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "import/zp_import_cell.h"
#include "import/zp_import_limits.h"

namespace zp {

class ZipIn;

class XlsxBook {
 public:
  // Opens the workbook and reads its package, workbook, relationships, shared
  // strings and styles; checks that every worksheet's part is there.
  XlsxBook(const std::string& path, const ImportLimits& limits);
  ~XlsxBook();
  XlsxBook(const XlsxBook&) = delete;
  XlsxBook& operator=(const XlsxBook&) = delete;

  // Worksheet titles in the workbook's order (chart sheets not included).
  std::vector<std::string> titles() const;
  // All rows of the i-th worksheet as plain values, from row 1.
  Rows read_rows(size_t i);
  bool date1904() const { return date1904_; }

 private:
  struct SheetRef {
    std::string title, part;
  };
  std::unique_ptr<ZipIn> zip_;
  ImportLimits limits_;
  std::vector<SheetRef> sheets_;
  std::vector<std::string> strings_;
  std::vector<char> date_xf_, duration_xf_;  // per cell format index
  bool date1904_ = false;
  size_t rows_used_ = 0, cells_used_ = 0;
};

// The value of a serial day number under a date format, as the reader gives
// it: a date-time, a time of day below one day, or a duration for a duration
// format; a serial outside the calendar gives the error text "#VALUE!".
Cell excel_serial_value(double serial, bool date1904, bool duration);

// True for a number format that shows a date or time; true for one that shows
// elapsed time ([h], [mm], [ss]).
bool is_date_format(const std::string& fmt);
bool is_duration_format(const std::string& fmt);

// Days since 1970-01-01 of a Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d);

}  // namespace zp
