// Reports and views of the back office: the dashboard, the eight report
// kinds with their key figures and totals, receipt search and view, the
// action journal, and spreadsheet exports of screen tables and of the
// product list. Everything here only reads the database.
// Handlers take the back-office object, the request and the logged-in user.
#pragma once
#include <string>

#include "backoffice/zp_admin2.h"
#include "core/rec.h"

namespace zp {

class Admin;
class DataStore;

// ---- zp_reports.cpp
// The report table of `kind` over the request's period:
// {kind, title, from, to, kpi, cols, rows, foot, ids}. The period's sales
// are read a day at a time, each day in a read transaction of its own; the
// key figures are the sums of those days.
Rec h_report(Admin& a, const Rec& d, const Rec& user);

// ---- zp_reports_views.cpp
// Today's takings, hours, the last seven days, best sellers, stock figures,
// reopened documents and phone counts.
Rec h_dashboard(Admin& a, const Rec& d, const Rec& user);
// {list, count, sum}: receipts by period, kind, till and reference or cashier.
Rec h_sales_find(Admin& a, const Rec& d, const Rec& user);
// One receipt with its lines; "Çek tapılmadı" when there is none.
Rec h_sale(Admin& a, const Rec& d, const Rec& user);
// {list, who, from, to}: journal lines by period, user, text and word group.
Rec h_audit(Admin& a, const Rec& d, const Rec& user);

// ---- zp_reports_xlsx.cpp
// Writes a one-sheet workbook into the export folder, opens it with
// a.open_file (a failure to open is ignored) and gives {path}. Text cells
// are always strings, never formulas. `foot` null or [] writes no totals
// row, `info` "" no info line.
Rec _write_xlsx(Admin& a, const std::string& title, const Rec& cols, const Rec& rows, const Rec& foot = nullptr,
                const std::string& info = "");
// The screen's table as it arrives: {title, cols, rows, foot, info}.
Rec h_export_table(Admin& a, const Rec& d, const Rec& user);
// Every product the product list shows for the same search, filter and
// order, as the workbook "Mallar".
Rec h_products_export(Admin& a, const Rec& d, const Rec& user);

}  // namespace zp
