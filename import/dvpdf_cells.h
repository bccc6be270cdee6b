// PDF invoices: runs of characters side by side on one line, rows of cells
// by their height on the page, amounts as invoices print them, the heading
// row of the goods table, and the grid rebuilt from them that reads like a
// spreadsheet invoice.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/dvpdf_chars.h"
#include "import/zp_import_cell.h"

namespace zp::dvpdf {

struct PdfCell {
  std::string t;  // never empty; white space runs made one blank, ends trimmed
  double x0, x1;
  double y;       // top of the first character, from the page top, to 0.1
  double fs;      // size of the first character
};

// Cells of one page in the document's order; holds pointers into the page's
// cell list, which must outlive it.
struct PdfRow {
  double y;  // y of the cell that opened the row
  std::vector<const PdfCell*> r;  // ascending x0
};

struct HeadingColumn {
  std::string field;  // a key of the heading synonyms: no, barcode, name, unit, qty, cost, sum
  double x0, x1;
};

// Cells of every page of the PDF at path (see read_pdf_pages for failures).
std::vector<std::vector<PdfCell>> _runs(const std::string& path);
// Cells of one page's characters, in their order.
std::vector<PdfCell> _page_cells(const std::vector<PdfChar>& chars);
// The page's cells grouped into rows, top to bottom.
std::vector<PdfRow> _rows_by_y(const std::vector<PdfCell>& runs);
// An amount: blanks, "₼" and "AZN" dropped; the last of "," and "." is the
// decimal mark when both occur, a lone comma is one too.
std::optional<double> _inv_n(std::string_view value);
// The decimal mark of a printed number made ".": where both "," and "." occur
// the last of them is the decimal mark and the other groups thousands; a lone
// comma without a point is the mark when lone_comma says so. Any other comma
// is left to the caller.
std::string decimal_point(std::string s, bool lone_comma);
// A line holding only a page marker: "Page 2", "Page 2 of 5", "Səhifə 2",
// "Стр. 2", "2 / 5".
bool is_page_footer(std::string_view line);
// The value of a text of decimal digits of any script, an optional leading
// "-" and one "." (as checked by the callers' patterns).
double read_decimal(std::string_view s);
// Heading columns from left to right when the row is the goods table's
// heading row, else nothing.
std::optional<std::vector<HeadingColumn>> _inv_header(const PdfRow& row);

// A PDF invoice as sheet rows: "Qaimə: № <number>" and "Tarix:" <date> rows
// when found above the goods table, a heading row of the fields the goods
// lines hold (titles the invoice column search knows), then one row per goods
// line. Totals and discount lines and page footers are taken out of the table.
struct InvoiceGrid {
  Rows rows;
  size_t items = 0;                 // goods lines
  std::optional<double> total;      // last number of the last totals line that has one
  std::optional<double> discount;   // likewise for discount lines
  std::string doc_no, date;         // "" when not found; the date with "." separators
};
// The grid of the PDF at path (read_pdf_pages' failures pass through).
InvoiceGrid read_invoice_table(const std::string& path);
// The grid of the document's pages of cells, as _runs gives them.
InvoiceGrid invoice_grid(const std::vector<std::vector<PdfCell>>& pages);

}  // namespace zp::dvpdf
