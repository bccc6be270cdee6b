/*
 * Turns an old-format workbook into a SheetList of plain values. read_xls first collects formula
 * results with xls_formula_results, then walks each sheet cell by cell through FreeXL and fills
 * the gaps from that first pass. Date cells arrive as text and go through _date_cell and
 * excel_serial to become day numbers. The row and cell totals run across all sheets of the file,
 * not for each sheet apart.
 */
#include "import/zp_import_xls.h"

#include <freexl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "import/zp_import_biff.h"
#include "import/zp_import_errors.h"
#include "import/zp_import_xlsx.h"

namespace zp {

namespace {

std::string _freexl_error(int rc, const std::string& path) {
  switch (rc) {
    case FREEXL_FILE_NOT_FOUND: return "No such file or directory: '" + path + "'";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
      return "Unsupported format, or corrupt file: not an Excel 97-2003 workbook";
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX:
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "Unsupported format, or corrupt file: bad BIFF records";
    default: return "Cannot read the .xls file (FreeXL error " + std::to_string(rc) + ")";
  }
}

// A crafted file can make FreeXL ask for any amount of memory: that is damage.
[[noreturn]] void _fail(int rc, const std::string& path) {
  if (rc == FREEXL_INSUFFICIENT_MEMORY || rc == FREEXL_CRAFTED_FILE) throw ImportFileError(XLSX_DAMAGED_MSG);
  throw ImportReadError(_freexl_error(rc, path));
}

// Closes the workbook on every way out of read_xls, including a throw in the middle of a sheet. A
// copy would close the same handle twice.
struct Handle {
  const void* h = nullptr;
  ~Handle() {
    if (h) freexl_close(h);
  }
};

// Reads exactly the given count of digits and leaves p behind them. The first character that is no
// digit gives -1; the closing NUL is such a character, so a short text ends the reading there.
int _num(const char*& p, int digits) {
  int v = 0;
  for (int i = 0; i < digits; ++i, ++p) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
  }
  return v;
}

// FreeXL hands date cells over as text; they become serial numbers again.
Cell _date_cell(const FreeXL_CellValue& v, bool date1904) {
  const char* p = v.value.text_value;
  if (!p) return Cell();
  int y = 1899, mo = 12, d = 30, hh = 0, mi = 0, ss = 0;
  bool ok = true;
  if (v.type != FREEXL_CELL_TIME) {
    y = _num(p, 4);
    ok = y >= 0 && *p++ == '-' && (mo = _num(p, 2)) >= 0 && *p++ == '-' && (d = _num(p, 2)) >= 0;
    if (ok && v.type == FREEXL_CELL_DATETIME) ok = *p++ == ' ';
  }
  if (ok && v.type != FREEXL_CELL_DATE)
    ok = (hh = _num(p, 2)) >= 0 && *p++ == ':' && (mi = _num(p, 2)) >= 0 && *p++ == ':' &&
         (ss = _num(p, 2)) >= 0;
  // Text in another shape stays a text cell. It is taken from the cell again, since p has moved.
  if (!ok) return Cell(std::string(v.value.text_value));
  // A time alone is a fraction of a day: 06:30:00 gives 23400 / 86400, about 0.2708.
  if (v.type == FREEXL_CELL_TIME) return (hh * 3600 + mi * 60 + ss) / 86400.0;
  return excel_serial(y, mo, d, hh, mi, ss, date1904);
}

}  // namespace

// Counts the days since the system's base date and adds the time as a fraction. In the 1900 system
// 1 January 1900 lies 2 days after the base, less 1, which gives 1; 1 March 1900 gives 61 with
// nothing taken off. excel_serial_value makes the opposite step, so the two must change together.
double excel_serial(int y, int m, int d, int hh, int mm, int ss, bool date1904) {
  int64_t days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  double serial;
  if (date1904) {
    serial = static_cast<double>(days - days_from_civil(1904, 1, 1));
  } else {
    serial = static_cast<double>(days - days_from_civil(1899, 12, 30));
    // the 1900 system counts a 29 February 1900 that never was
    if (days < days_from_civil(1900, 3, 1)) serial -= 1;
  }
  int secs = hh * 3600 + mm * 60 + ss;
  return secs ? serial + secs / 86400.0 : serial;
}

SheetList read_xls(const std::string& path, const ImportLimits& limits) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // Tested before the whole file is read into memory below. If the size cannot be had, the reading
  // goes on and leaves it to freexl_open to report a file it cannot open.
  if (!ec && size > limits.file_bytes) throw ImportFileError(XLSX_DAMAGED_MSG);
  // FreeXL skips formula results and boolean/error cells; they are read apart,
  // first, so a compound file with looping chains never reaches FreeXL.
  std::vector<BiffCells> extra;
  {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    extra = xls_formula_results(ss.str());
  }
  Handle wb;
  int rc = freexl_open(path.c_str(), &wb.h);
  if (rc != FREEXL_OK) _fail(rc, path);
  unsigned int sheets = 0, mode = FREEXL_BIFF_DATEMODE_1900;
  if ((rc = freexl_get_info(wb.h, FREEXL_BIFF_SHEET_COUNT, &sheets)) != FREEXL_OK)
    _fail(rc, path);
  freexl_get_info(wb.h, FREEXL_BIFF_DATEMODE, &mode);
  const bool date1904 = mode == FREEXL_BIFF_DATEMODE_1904;

  // The two readings are paired by sheet index, so with differing sheet counts a formula result
  // could land in the wrong sheet.
  if (extra.size() != sheets) extra.clear();

  SheetList out;
  size_t rows_used = 0, cells_used = 0;
  for (unsigned short i = 0; i < sheets; ++i) {
    const char* name = nullptr;
    if ((rc = freexl_get_worksheet_name(wb.h, i, &name)) != FREEXL_OK ||
        (rc = freexl_select_active_worksheet(wb.h, i)) != FREEXL_OK)
      _fail(rc, path);
    unsigned int nrows = 0;
    unsigned short ncols = 0;
    if ((rc = freexl_worksheet_dimensions(wb.h, &nrows, &ncols)) != FREEXL_OK)
      _fail(rc, path);
    // The declared dimensions are charged before any row is made, so a sheet that claims too much
    // is refused before reserve asks for the memory.
    rows_used += nrows;
    cells_used += static_cast<size_t>(nrows) * ncols;
    if (rows_used > limits.rows || cells_used > limits.cells || ncols > limits.columns)
      throw ImportFileError(XLSX_DAMAGED_MSG);
    Sheet sheet{name ? name : "", {}};
    sheet.rows.reserve(nrows);
    for (unsigned int r = 0; r < nrows; ++r) {
      Row row(ncols);
      for (unsigned short c = 0; c < ncols; ++c) {
        FreeXL_CellValue v;
        if ((rc = freexl_get_cell_value(wb.h, r, c, &v)) != FREEXL_OK)
          _fail(rc, path);
        switch (v.type) {
          case FREEXL_CELL_INT: row[c] = static_cast<double>(v.value.int_value); break;
          case FREEXL_CELL_DOUBLE: row[c] = v.value.double_value; break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            if (v.value.text_value && *v.value.text_value) row[c] = std::string(v.value.text_value);
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME: row[c] = _date_cell(v, date1904); break;
          default: break;  // empty and blank cells
        }
      }
      // Only cells still empty are filled, so a value that FreeXL gave is kept.
      if (!extra.empty())
        for (unsigned short c = 0; c < ncols; ++c)
          if (row[c].is_none())
            if (auto it = extra[i].find({r, c}); it != extra[i].end()) row[c] = it->second;
      sheet.rows.push_back(std::move(row));
    }
    out.push_back(std::move(sheet));
  }
  return out;
}

}  // namespace zp
