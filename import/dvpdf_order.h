// Supplier size orders (clothes by model, colour and size) read from a PDF
// with a text layer. read_order is the entry; the stages below it are public
// for their tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rec.h"

namespace zp::dvpdf::order {

// The order result: "rows", "currency", "sizes", "doc_no", "text", "struck"
// and "notes" (pages whose rows could not be placed). A row whose sizes do
// not add up to its quantity carries a "note". Failures of the PDF layer (see
// read_pdf_pages) pass through unchanged.
Rec read_order(const std::string& path);
// The document number and the currency found in the document's text.
std::string _doc_no(std::string_view text);
std::string _currency(std::string_view text);

// ---- page characters and text lines ----

struct Char {
  std::string t;
  double x0, x1;
  double top;  // from the page top, to 0.1
  double sz;
  bool sk;     // struck through by a thin rule
};

struct Word {
  std::string t;
  double x0, x1;
  // Gaps inside the word between characters that do not touch: byte offset
  // of the character after the gap, and the gap's edges. A cell's right-
  // aligned number and the next cell's left-aligned text can stand that close.
  struct Gap {
    size_t at;
    double x1, x0;
  };
  std::vector<Gap> gaps = {};
};

struct Line {
  double y;   // top of the character that opened the line
  double fs;  // upper median of its characters' sizes
  std::vector<Word> w;
  bool struck;
};

// Characters of every page with their struck marks.
std::vector<std::vector<Char>> _chars(const std::string& path);
// A thin rule (x0, x1, middle y) strikes the characters whose middle it
// crosses within the glyphs' band; exposed for the tests.
struct Bar {
  double x0, x1, y;
};
void _strike(std::vector<Char>& chars, const std::vector<Bar>& bars);
// Text lines of one page, top to bottom.
std::vector<Line> _lines(const std::vector<Char>& chars);

// ---- text cleaning and numbers ----

// A cell text as a short Latin-script label (CJK text and repeated brackets gone).
std::string clean(std::string_view text);
// A printed quantity or amount. A lone comma before one or two final digits
// is a decimal comma, as is the last of "," and "." when both occur; any
// other comma groups thousands.
std::optional<double> _num(std::string_view text);
// Currency marks and codes with their currency, in the order they are tried.
const std::vector<std::pair<std::string, std::string>>& CUR();

// ---- size headings ----

extern const std::vector<std::string> SIZE_TOKENS;
// "XXL" -> "2XL", "XXXL" -> "3XL", anything else itself.
std::string size_norm(const std::string& s);

struct HeadingColumn {
  std::string kind;  // size, qty, units, price, amount, model, color, desc, index, img
  std::string label;
  double x0, x1, cx;
};

struct HeadingBlock {
  std::vector<HeadingColumn> columns;
  size_t first, last;  // lines of the block
};

bool _is_size(std::string_view t);
std::string _classify(std::string_view label);
std::optional<HeadingBlock> _header(const std::vector<Line>& lines, size_t i);

// ---- table lines and rows ----

template <class T>
using Ordered = std::vector<std::pair<std::string, T>>;  // a map that keeps first-insertion order

struct LineEntry {
  size_t i;
  double y, fs;
  Ordered<std::vector<std::string>> text;  // column kind -> words
  Ordered<double> nums;                    // "qty", "price", "amount" or "size:<label>"
  Ordered<double> inline_sizes;            // from "Sizes: 2/31, 3/32"
  std::string line;
  bool struck;
  std::vector<size_t> att;  // indexes into the scan's data of the lines attached
  size_t stray = 0;         // numbers right of the text columns that no column took
};

struct SubtotalEntry {
  size_t i;
  std::string sub;
  double y;
};

struct TableEntry {
  bool subtotal;
  LineEntry line;  // when !subtotal
  SubtotalEntry sub;  // when subtotal
};

struct TableScan {
  std::vector<TableEntry> data;
  size_t end;
};

// The reading state carried from table to table through one document.
struct ReadState {
  int64_t group = 1;
  std::string last_model;
  std::string doc_no;
  std::optional<std::vector<std::string>> struck;
};

TableScan _scan_table(const std::vector<Line>& lines, size_t start, const std::vector<HeadingColumn>& cols);

// Whether a page's lines above its own heading go on with the columns of the
// previous page's table: each line that reads as a row (an anchor, or two
// numbers) must be an anchor with every number in a column of its own.
struct Carry {
  size_t rows = 0;   // lines that read as rows
  size_t first = 0;  // the first of them: lines above it (a page heading) are left out
  size_t end = 0;    // where the carried table would end
  bool fits = true;  // all of them fit the columns
};
Carry _carry(const std::vector<Line>& lines, const std::vector<HeadingColumn>& cols);
// Appends the table's rows to rows_out (a JSON array); returns the line that ended it.
size_t _parse_table(const std::vector<Line>& lines, size_t start, const std::vector<HeadingColumn>& cols,
                    Rec& rows_out, ReadState& state);

}  // namespace zp::dvpdf::order
