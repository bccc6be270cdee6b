// Spreadsheet exports: one sheet of a title, an info line, a heading row,
// the rows and a totals row, written with libxlsxwriter.
#include <xlsxwriter.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "backoffice/admin_error.h"
#include "backoffice/zp_admin.h"
#include "backoffice/zp_catalogue.h"
#include "backoffice/zp_reports.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "store/zp_store.h"

namespace zp {

namespace {

// Sheet names hold at most 31 characters and none of these.
std::string sheet_name(const std::string& title) {
  std::string name = u8_prefix(title, 30);
  if (name.empty()) return "Hesabat";
  for (char& ch : name)
    if (std::string_view("[]:*?/\\").find(ch) != std::string_view::npos) ch = '_';
  if (name.front() == '\'') name.front() = '_';
  if (name.back() == '\'') name.back() = '_';
  return name;
}

// A cell's length for the column width: its text form; empty values count 0.
size_t cell_len(const Rec& v) { return truthy(v) ? u8_len(py_str(v)) : 0; }

struct Sheet {
  lxw_worksheet* ws;
  // Text is always a string cell, never a formula; a missing value writes
  // nothing unless it has a format to carry.
  void put(lxw_row_t row, lxw_col_t col, const Rec& v, lxw_format* fmt) {
    if (v.is_null()) {
      if (fmt) worksheet_write_blank(ws, row, col, fmt);
    } else if (v.is_boolean()) {
      worksheet_write_boolean(ws, row, col, v.get<bool>(), fmt);
    } else if (v.is_number() && std::isfinite(v.get<double>())) {
      worksheet_write_number(ws, row, col, v.get<double>(), fmt);
    } else {
      const std::string s = v.is_string() ? v.get<std::string>() : py_str(v);
      worksheet_write_string(ws, row, col, s.c_str(), fmt);
    }
  }
};

struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const {
    if (wb) workbook_close(wb);
  }
};

}  // namespace

Rec _write_xlsx(Admin& a, const std::string& title, const Rec& cols_in, const Rec& rows_in, const Rec& foot_in,
                const std::string& info) {
  const Rec cols = cols_in.is_array() ? cols_in : Rec::array();
  const Rec rows = rows_in.is_array() ? rows_in : Rec::array();
  const bool has_foot = foot_in.is_array() && !foot_in.empty();
  const size_t ncols = cols.size();

  std::vector<Rec> heads;
  std::vector<bool> money;
  std::vector<size_t> width;
  for (const Rec& c : cols) {
    heads.push_back(c.is_object() ? c.value("t", Rec()) : c);
    money.push_back(c.is_object() && c.value("type", Rec()) == "m");
    width.push_back(cell_len(heads.back()));
  }
  auto widen = [&](const Rec& row) {
    if (!row.is_array()) return;
    for (size_t i = 0; i < ncols && i < row.size(); ++i) width[i] = std::max(width[i], cell_len(row[i]));
  };
  for (const Rec& row : rows) widen(row);
  if (has_foot) widen(foot_in);

  std::string dir, path;
  platform::DurableTemp part;
  // The user reads which folder failed; the system's words go to the log.
  auto failed = [&](const std::string& why) {
    part.discard();
    std::cerr << "export " << (path.empty() ? dir : path) << ": " << why << std::endl;
    return AdminError("Excel faylı yazılmadı: " + dir);
  };
  try {
    dir = AdminExt::_xlsx_dir();
  } catch (const std::system_error& e) {
    dir = AdminExt::_xlsx_dir_path();
    throw failed(e.what());
  }
  path = (std::filesystem::path(dir) / AdminExt::_export_name(title, std::time(nullptr))).string();
  // Written under a name of its own, then synced and put in place in one step.
  part = platform::DurableTemp(path);
  {
    lxw_workbook_options opts{};
    opts.constant_memory = LXW_TRUE;  // rows go to disk as they are written
    std::unique_ptr<lxw_workbook, WorkbookCloser> wb(workbook_new_opt(part.path().c_str(), &opts));
    if (!wb) throw failed("cannot create workbook");
    const std::string sname = sheet_name(title);
    lxw_worksheet* ws = workbook_add_worksheet(wb.get(), sname.c_str());
    if (!ws) throw failed("cannot add sheet " + sname);

    lxw_format* title_fmt = workbook_add_format(wb.get());
    format_set_bold(title_fmt);
    format_set_font_size(title_fmt, 14);
    lxw_format* head_fmt = workbook_add_format(wb.get());
    format_set_bold(head_fmt);
    format_set_font_color(head_fmt, 0xFFFFFF);
    format_set_pattern(head_fmt, LXW_PATTERN_SOLID);
    format_set_bg_color(head_fmt, 0x2F3640);
    lxw_format* money_fmt = workbook_add_format(wb.get());
    format_set_num_format(money_fmt, "#,##0.00");
    lxw_format* foot_fmt = workbook_add_format(wb.get());
    format_set_bold(foot_fmt);
    lxw_format* foot_money_fmt = workbook_add_format(wb.get());
    format_set_bold(foot_money_fmt);
    format_set_num_format(foot_money_fmt, "#,##0.00");

    // libxlsxwriter stores a width with the cell padding (5 pixels of 7 per
    // character) added; taken off here, the file carries the width itself.
    for (size_t i = 0; i < ncols; ++i) {
      const double w = static_cast<double>(std::min<size_t>(std::max<size_t>(width[i], 8) + 2, 60));
      worksheet_set_column(ws, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), w - 5.0 / 7.0, nullptr);
    }

    Sheet sh{ws};
    lxw_row_t r = 0;
    sh.put(r++, 0, title, title_fmt);
    if (!info.empty()) sh.put(r++, 0, info, nullptr);
    ++r;  // an empty row before the heading
    for (size_t i = 0; i < ncols; ++i) sh.put(r, static_cast<lxw_col_t>(i), heads[i], head_fmt);
    ++r;
    auto put_row = [&](const Rec& row, lxw_format* plain, lxw_format* cash) {
      const size_t n = row.is_array() ? std::max(row.size(), ncols) : ncols;
      for (size_t i = 0; i < n; ++i) {
        const Rec& v = row.is_array() && i < row.size() ? row[i] : Rec();
        sh.put(r, static_cast<lxw_col_t>(i), v, i < ncols && money[i] ? cash : plain);
      }
      ++r;
    };
    for (const Rec& row : rows) put_row(row, nullptr, money_fmt);
    if (has_foot) put_row(foot_in, foot_fmt, foot_money_fmt);

    const lxw_error err = workbook_close(wb.release());
    if (err != LXW_NO_ERROR) throw failed(lxw_strerror(err));
  }
  try {
    part.commit(path);
  } catch (const std::system_error& e) {
    throw failed(e.what());
  }
  try {
    if (a.open_file) a.open_file(path);
  } catch (...) {
    // Not opened is no failure: the file is there.
  }
  return Rec{{"path", path}};
}

Rec h_export_table(Admin& a, const Rec& d, const Rec&) {
  std::string title = _text(d, "title");
  if (title.empty()) title = "Hesabat";
  const Rec cols = _get(d, "cols"), rows = _get(d, "rows");
  return _write_xlsx(a, title, truthy(cols) ? cols : Rec::array(), truthy(rows) ? rows : Rec::array(),
                     _get(d, "foot"), _text(d, "info"));
}

Rec h_products_export(Admin& a, const Rec& d, const Rec&) {
  // The product list's own conditions and order, read in one pass.
  const ProductQuery pq = product_query(d);
  Params args = pq.args;
  args.insert(args.end(), pq.order_args.begin(), pq.order_args.end());
  Rec rows = Rec::array();
  {
    Conn c = a.store.db();
    c.each(
        "SELECT p.name, p.barcode, g.name AS group_name, p.unit_name, p.cost, p.price, p.stock, p.min_stock "
        "FROM products p LEFT JOIN groups g ON g.code = p.group_code LEFT JOIN suppliers s ON s.id = p.supplier_id "
        "WHERE " + pq.where + " ORDER BY " + pq.order,
        args, [&](const Rec& x) {
          auto text = [&](const char* k) { return truthy(x[k]) ? x[k] : Rec(""); };
          rows.push_back(Rec::array({x["name"], text("barcode"), text("group_name"), text("unit_name"), r2(x["cost"]),
                                     r2(x["price"]), py_round(num(x["stock"]), 3),
                                     py_round(num(x["min_stock"]), 3)}));
        });
  }
  static const Rec COLS = Rec::array({"Ad", "Barkod", "Qrup", "Vahid", Rec{{"t", "Alış"}, {"type", "m"}},
                                      Rec{{"t", "Satış"}, {"type", "m"}}, "Qalıq", "Min. qalıq"});
  const std::string info =
      std::to_string(rows.size()) + " mal · " + local_time_text(std::time(nullptr), "%d.%m.%Y");
  return _write_xlsx(a, "Mallar", COLS, rows, nullptr, info);
}

}  // namespace zp
