// Table files: CSV and text files decoded and split into rows of texts; any
// other file read as a workbook, of which the fullest sheet is taken.
#pragma once
#include <string>
#include <string_view>

#include "import/zp_import_cell.h"
#include "import/zp_import_limits.h"

namespace zp {

// Rows of the file at path. A name ending in ".csv" or ".txt" (any case) is
// read as delimited text; every other file through read_sheets.
Rows read_table_file(const std::string& path, const ImportOptions& opt = {});

// Bytes of a text file as UTF-8: UTF-8 (one leading byte-order mark dropped),
// else Windows-1251 or Windows-1254, whichever the text reads as; raises
// ImportReadError when no encoding accepts every byte.
std::string decode_table_bytes(std::string_view bytes);

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view bytes);
// Windows-1251 bytes as UTF-8; false when a byte has no character (0x98).
bool decode_cp1251(std::string_view bytes, std::string& out);
// Whether a line break starts at byte i (the breaks str.splitlines knows:
// LF, CR, CR LF, VT, FF, 0x1C-0x1E, U+0085, U+2028, U+2029); its length in len.
bool line_break_at(std::string_view text, size_t i, size_t& len);

struct CsvDialect {
  char delimiter = ',';  // 0: none, every line is one cell
  char quotechar = '"';
  bool doublequote = true;
  bool skipinitialspace = false;
  bool operator==(const CsvDialect&) const = default;
};

// Guesses the dialect from a sample (UTF-8); the delimiter is one of ';', ','
// and tab, or none (0, one column) when the sample holds none of them.
// Raises ImportReadError when they occur but none fits.
CsvDialect sniff_dialect(std::string_view sample);

// Cuts text (UTF-8) into lines and parses them as delimited records.
Rows parse_delimited(std::string_view text, const CsvDialect& d, const ImportLimits& limits = {});

// Index of the sheet with the most rows that hold a cell which is neither the
// empty value nor the empty text (the first among equals); 0 for no sheets.
size_t fullest_sheet(const SheetList& sheets);

}  // namespace zp
