// Report and export frame of the back-office object Admin: the request
// period, the report kinds, the totals row of a report table and where and
// under which name a spreadsheet export is written.
#pragma once
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backoffice/admin_core.h"

namespace zp {

class Conn;

// Report kind -> title, in the screen's order.
const std::vector<std::pair<std::string, std::string>>& REPORTS();

// A request's period: select timestamps t with first <= t < after.
struct Period {
  std::string first;  // first day, YYYY-MM-DD
  std::string after;  // the end of the last day (day_end)
  std::chrono::year_month_day first_day, last_day;
};

// YYYY-MM-DD with a real date, nothing else.
std::optional<std::chrono::year_month_day> iso_date(const std::string& s);
// The date as YYYY-MM-DD.
std::string iso_text(const std::chrono::year_month_day& d);
// Today's local date.
std::chrono::year_month_day today();
// The end of a day as a bound on stored times: its date and "T24:00:00",
// ISO 8601's midnight that ends the day. Every time of that day sorts below
// it and every time of the next day above; unlike the next day's date it
// exists for 9999-12-31 too.
std::string day_end(const std::chrono::year_month_day& d);
// day_end in SQL, of the date bound to its "?"; null for a text that is no date.
inline constexpr const char* DAY_END_SQL = "(date(?) || 'T24:00:00')";

class AdminExt : public virtual AdminCore {
 public:
  // `from` and `to` of the request (first 10 characters, YYYY-MM-DD): an
  // unreadable `from` is today, an unreadable `to` the first day; swapped
  // when the wrong way round. Never fails.
  static Period _period(const Rec& d);
  // The export folder "Documents/Zelmo Plus" in the user's home folder,
  // created when missing (a failure raises).
  static std::string _xlsx_dir();
  // Its path, without making it.
  static std::string _xlsx_dir_path();
  // Totals row of a report table: "Cəmi", then each "m" or "n" column
  // summed to 0.01, other columns "". Null without rows and for kind "pay".
  static Rec _totals_row(const std::string& kind, const Rec& cols, const Rec& rows);
  // File name of a spreadsheet export of `title` made at `when` (local time):
  // "<stem> YYYY-MM-DD HH-MM.xlsx", the stem cut to fit a file name.
  static std::string _export_name(const std::string& title, std::time_t when);
  // Whether a file name has the form _export_name gives.
  static bool _is_export_name(std::string_view name);

  // ---- imports (zp_apply.cpp)
  // File kinds of the product-list import, and of the invoice import.
  static inline const std::vector<std::string> UPLOAD_KINDS = {".xlsx", ".xlsm", ".xls", ".csv", ".txt"};
  static inline const std::vector<std::string> INVOICE_KINDS = {".xlsx", ".xlsm", ".xls", ".csv", ".txt", ".pdf"};
  // unit_code of the product an import row stands for, "" for a new one: by
  // barcode (extra barcodes first), else by folded name, the name only where
  // the row or the product has no barcode. Reads on the caller's connection.
  static std::string _match_product(Conn& c, const Rec& codes, const std::string& name);
  // Writes import rows (each with `unit_code` from _match_product) to the
  // catalogue in one transaction: groups, products, barcodes, PLUs, stock
  // ("set", "add", else none) with its log; then the quick list and the
  // action log. Every row's `unit_code` then names its product.
  // {new, update, total}.
  Rec _apply_products(Rec& items, const std::string& mode, const Rec& user, const std::string& ref);

  // ---- product list and supplier invoice imports (zp_products_import.cpp)
  // Reads an uploaded product list and matches its rows: the preview
  // {new, update, total, cols, has_stock, sample}, or with mode "apply" the
  // apply routine's reply.
  Rec h_products_import(const Rec& d, const Rec& user);
  // Reads an uploaded supplier invoice (workbook, text table or PDF) and
  // matches its goods lines to products for a stock document: {items,
  // missing, total, discount, subtotal, doc_no, supplier, date}. With mode
  // "apply" and create_missing, unmatched lines become new products (an
  // operator needs the `products` right for it; one action-log line counts
  // them); spread_discount spreads the invoice's discount over the costs.
  Rec h_doc_import_file(const Rec& d, const Rec& user);

 private:
  friend struct AdminExtProbe;
  // The request's file (`name`, Base64 `data`, bare or a data URL) written to
  // a new owner-only temporary file "zp_imp_...<extension>"; gives its path,
  // which the caller removes. Refuses a kind outside `allow` and an empty
  // file; Base64 that does not decode raises ValueError.
  // The uploaded file as a scratch file; it needs its room, and on the disk
  // of the database at `db_path` the till's reserve besides.
  static std::string _upload_tmp(const Rec& d, const std::string& db_path,
                                 const std::vector<std::string>& allow = UPLOAD_KINDS);
};

}  // namespace zp
