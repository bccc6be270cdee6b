// Readers of single cells: barcode lists, amounts, heading texts, and expiry
// dates written together with a series. None of them fails: what they cannot
// read gives their empty result.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "import/zp_import_cell.h"

namespace zp {

// Barcodes written in a cell, in order, without duplicates.
std::vector<std::string> split_barcodes(const Cell& v);

// An amount, price or quantity; nullopt for an empty cell or no number.
// With both separators present the last one is the decimal mark, so
// "2.345,50" and "2,345.50" both read 2345.5.
std::optional<double> _inv_num(const Cell& v);

// A heading or label in comparable form: folded (fold_heading: Azerbaijani
// capitals and letters, "İ" and "I" alike, taken to one form), no colons,
// white space runs made one blank, none at the ends. The words it is
// compared with go through fold_words.
std::string _inv_norm(const Cell& v);
// The words of a heading or label table in the form _inv_norm gives.
std::vector<std::string> fold_words(const std::vector<std::string>& words);
// Fields (or labels) each with its words, in order.
using WordTable = std::vector<std::pair<std::string, std::vector<std::string>>>;
WordTable fold_words(const WordTable& table);

// The empty value or empty text.
inline bool blank_cell(const Cell& c) { return c.is_none() || (c.is_text() && c.text().empty()); }
// A whole float made an integer (a code or series a sheet stored as a
// number); any other cell as it is.
Cell whole(const Cell& c);

// A heading names the synonym (both in _inv_norm's form): equal to it, or, for a
// synonym longer than three characters, starting with it and going on after
// a blank or "(".
bool heading_matches(const std::string& h, const std::string& syn);

// Expiry date ("%d.%m.%Y" or empty) and series (at most 40 characters).
std::pair<std::string, std::string> split_expiry_series(const Cell& v);

}  // namespace zp
