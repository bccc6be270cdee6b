// What FreeXL leaves out of an old-format workbook: the stored results of
// formula cells and the boolean and error cells. Read straight from the
// compound file's Workbook stream.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "import/zp_import_cell.h"

namespace zp {

using BiffCells = std::map<std::pair<uint32_t, uint32_t>, Cell>;  // (row, column) -> value

// One map per worksheet, in workbook order: formula results (numbers as floats,
// texts, true/false as 1/0, errors as their code) and boolean/error cells.
// Best effort: a file this cannot follow gives an empty list. A compound file
// whose sector chains loop or run past the file raises ImportFileError (damaged).
std::vector<BiffCells> xls_formula_results(const std::string& bytes);

}  // namespace zp
