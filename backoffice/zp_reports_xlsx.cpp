// Spreadsheet exports: one sheet of a title, an info line, a heading row,
// the rows and a totals row, written by the workbook writer's process.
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
#include "import/xlsx_book.h"
#include "platform/files.h"
#include "store/disk_room.h"
#include "store/sqlite.h"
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

  // The sheet as the writer will make it.
  XlsxBook book(sheet_name(title));
  auto format = [&](bool bold, double size, std::string num, int64_t color = -1, int64_t fill = -1) {
    XlsxBook::Format f;
    f.bold = bold;
    f.size = size;
    f.num = std::move(num);
    f.color = color;
    f.fill = fill;
    return book.format(f);
  };
  const int title_fmt = format(true, 14, "");
  const int head_fmt = format(true, 0, "", 0xFFFFFF, 0x2F3640);
  const int money_fmt = format(false, 0, "#,##0.00");
  const int foot_fmt = format(true, 0, "");
  const int foot_money_fmt = format(true, 0, "#,##0.00");
  // libxlsxwriter stores a width with the cell padding (5 pixels of 7 per
  // character) added; taken off here, the file carries the width itself.
  for (size_t i = 0; i < ncols; ++i) {
    const double w = static_cast<double>(std::min<size_t>(std::max<size_t>(width[i], 8) + 2, 60));
    book.column(static_cast<uint16_t>(i), w - 5.0 / 7.0);
  }
  uint32_t r = 0;
  book.put(r++, 0, title, title_fmt);
  if (!info.empty()) book.put(r++, 0, info);
  ++r;  // an empty row before the heading
  for (size_t i = 0; i < ncols; ++i) book.put(r, static_cast<uint16_t>(i), heads[i], head_fmt);
  ++r;
  auto put_row = [&](const Rec& row, int plain, int cash) {
    const size_t n = row.is_array() ? std::max(row.size(), ncols) : ncols;
    for (size_t i = 0; i < n; ++i) {
      const Rec& v = row.is_array() && i < row.size() ? row[i] : Rec();
      book.put(r, static_cast<uint16_t>(i), v, i < ncols && money[i] ? cash : plain);
    }
    ++r;
  };
  for (const Rec& row : rows) put_row(row, -1, money_fmt);
  if (has_foot) put_row(foot_in, foot_fmt, foot_money_fmt);

  std::string dir, path;
  // The user reads why and which folder; the system's words go to the log.
  auto failed = [&](const std::exception& e) {
    std::cerr << "export " << (path.empty() ? dir : path) << ": " << e.what() << std::endl;
    return AdminError("Excel faylı yazılmadı: " + why_not_written(e, dir));
  };
  try {
    dir = AdminExt::_xlsx_dir();
    path = (std::filesystem::path(dir) / AdminExt::_export_name(title, std::time(nullptr))).string();
    place_xlsx(book, dir, path, a.store.path);
  } catch (const std::system_error& e) {
    if (dir.empty()) dir = AdminExt::_xlsx_dir_path();
    throw failed(e);
  } catch (const NoRoomError& e) {
    throw failed(e);
  } catch (const XlsxStallError& e) {
    throw failed(e);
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
