// Supplier invoices as table rows: the goods table's heading and columns,
// its lines as invoice items, and the details around it (number, date,
// supplier, debts, the firm at the top).
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/rec.h"
#include "import/zp_import_cell.h"
#include "import/zp_import_products.h"

namespace zp::zp_import {

// The ten invoice fields with their heading texts, in the order they claim columns.
extern const std::vector<std::pair<std::string, std::vector<std::string>>> INVOICE_FIELDS;

// The heading row among the first 40 rows that names `name` and one of
// `qty`, `cost`, `sum` and the most fields (the topmost among equals).
Header guess_invoice_columns(const Rows& rows);

// One goods line. `fields` holds name, barcode, qty, cost, sum and, where
// the invoice gives them, series, expiry and sale; `expiry` keeps the cell
// behind fields["expiry"] as it was read (a date stays a date).
struct InvoiceItem {
  Rec fields;
  std::optional<Cell> expiry;
};

// The goods lines below the heading row; none without a heading or a name
// column. A sheet's or text table's goods end at its first totals row, and
// rows named by a detail label (supplier, previous debt, to pay, date) are
// never goods. A PDF grid (`grid`) holds only the lines the grid took for
// goods: there a totals line (a page's subtotal) is passed over and reading
// goes on.
std::vector<InvoiceItem> invoice_rows(const Rows& rows, std::optional<size_t> header, const ColumnMap& cols,
                                      bool grid = false);

// Invoice details: invoice_no, date, supplier, prev_debt, to_pay, company,
// each only when found.
Rec invoice_meta(const Rows& rows);

inline const char* const INVOICE_SCANNED_MSG =
    "Faylda mal cədvəli (ad, say, qiymət) tapılmadı. Skan edilmiş (şəkil) PDF oxunmur — firmadan sistemdən "
    "çıxarılmış PDF və ya Excel istəyin.";
inline const char* const INVOICE_NO_HEADING_MSG =
    "Qaimədə mal cədvəli tapılmadı — başlıqda «Malın adı», «Say», «Qiymət» sütunları olsun";

struct InvoiceRead {
  std::vector<InvoiceItem> items;
  Rec meta;
  double discount = 0;  // only a PDF states one; 0 otherwise
  bool pdf = false;
};

// A supplier invoice file: a PDF (by its name's ending, any case) through its
// rebuilt grid, any other file as a table file. Raises ImportFileError with
// INVOICE_SCANNED_MSG (a PDF without goods lines), "Fayl boşdur" or
// INVOICE_NO_HEADING_MSG; the file readers' own failures pass on.
InvoiceRead read_invoice(const std::string& path, const ImportOptions& opt = {});

}  // namespace zp::zp_import
