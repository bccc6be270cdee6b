// Helpers of the import tests.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/pyvalue.h"
#include "import/zp_import_cell.h"
#include "import/zp_import_errors.h"
#include "import/zp_import_sheets.h"
#include "tests/testutil.h"

namespace zp::testing {

inline std::string fixture(const std::string& name) {
  return std::string(ZP_FIXTURES) + "/import/" + name;
}

// A cell tagged by its kind, as dump_book.py tags the independent readers' values.
inline std::string tag(const Cell& c) {
  if (c.is_none()) return "N";
  if (c.is_text()) return "S:" + c.text();
  if (c.is_bool()) return "B:" + text_form(c);
  if (c.is_int()) return "I:" + text_form(c);
  if (c.is_float()) return "F:" + text_form(c);
  if (std::holds_alternative<CellDateTime>(c.value())) return "DT:" + text_form(c);
  if (std::holds_alternative<CellDate>(c.value())) return "D:" + text_form(c);
  if (std::holds_alternative<CellTime>(c.value())) return "T:" + text_form(c);
  return "TD:" + text_form(c);
}

inline Rec tagged(const SheetList& sheets) {
  Rec out = Rec::array();
  for (auto& s : sheets) {
    Rec rows = Rec::array();
    for (auto& r : s.rows) {
      Rec row = Rec::array();
      for (auto& c : r) row.push_back(tag(c));
      rows.push_back(row);
    }
    out.push_back(Rec::array({s.title, rows}));
  }
  return out;
}

// What openpyxl (read-only, values) or xlrd read from the same file.
inline Rec python_reads(const std::string& path) {
  int status = 0;
  std::string out = run("/usr/bin/python3 " + sh_quote(std::string(ZP_SOURCE_DIR) + "/tests/import/dump_book.py") +
                            " " + sh_quote(path) + " 2>/dev/null",
                        &status);
  if (status != 0) return nullptr;
  return parse_json(out);
}

// What read_sheets raises: "ImportFileError: " and its message, "other: " and
// the message of any other error, or "no error".
inline std::string sheets_error(const std::string& path, const ImportOptions& opt) {
  try {
    read_sheets(path, opt);
  } catch (const ImportFileError& e) {
    return std::string("ImportFileError: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no error";
}

// Names in dir that begin with prefix.
inline std::vector<std::string> files_with_prefix(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace zp::testing
