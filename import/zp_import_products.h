// Product lists: the heading search of a sheet and its rows as product
// import items (the record the back office's product apply takes).
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/rec.h"
#include "import/zp_import_cell.h"
#include "import/zp_import_limits.h"

namespace zp::zp_import {

// The product fields a list may carry, in heading-search priority.
extern const std::vector<std::string> KEYS;
// Each field of KEYS (same order) with its heading words in priority order.
extern const std::vector<std::pair<std::string, std::vector<std::string>>> ALIASES;
// Partial words of a category heading, found anywhere in its heading form.
extern const std::vector<std::string> CAT_PARTS;

// Field key -> column position (0 for the first cell).
using ColumnMap = std::map<std::string, size_t>;

struct Header {
  std::optional<size_t> row;  // position of the heading row; none when not found
  ColumnMap cols;
};

// Heading form of a heading or yes/no cell: _inv_norm's folded form, in
// which the synonyms are compared too ("QİYMƏT" is "qiymet").
std::string norm(const Cell& v);
// The first of the first 20 rows that has a name heading, with its columns.
Header find_header(const Rows& rows);

// num: an amount read from a cell, null when none.
Rec num(const Cell& v);
// flag: 1 for a yes-word, 0 for any other text, a number 0 and false; null for
// an empty cell. A whole float (as an .xls gives every number) reads as its
// integer.
Rec flag(const Cell& v);

struct ProductList {
  std::vector<std::string> cols;  // the fields the file carries, in KEYS order
  Rec items;                      // product import items, in file order
};

// Reads a product list file (.csv/.txt as a text table, anything else as a
// workbook). Raises ImportFileError "Fayl boşdur" or the name-column message;
// the sheet readers' own failures pass on.
ProductList parse_products(const std::string& path, const ImportOptions& opt = {});

// A name (folded by fold_heading, as the words are) that begins with a totals
// word standing alone ("Cəmi", "ИТОГО:", "Всего по группе"), not one running
// on into a longer word ("Cəmilə").
bool is_totals_name(const std::string& folded, const std::vector<std::string>& words);

}  // namespace zp::zp_import
