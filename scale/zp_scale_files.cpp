// The PLU list as a file for loading by hand: Rongta's PLU.csv, DIGI's F25
// file, or a plain workbook for any other scale.
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <xlsxwriter.h>

#include "core/pyvalue.h"
#include "core/text.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "scale/zp_scale.h"
#include "store/zp_store.h"

namespace zp {

namespace {

const char* NO_GOODS = "Tərəzi malı yoxdur. Malın kartında «Çəki ilə satılır» işarələnməlidir.";

std::string _two(const std::string& pre) { return pre.size() < 2 ? std::string(2 - pre.size(), '0') + pre : pre; }

// ASCII bytes: anything else becomes "?", one per character.
std::string _ascii(const std::string& s) {
  std::string out;
  for (char32_t c : u8_decode(s)) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const { workbook_close(wb); }
};

// The workbook goes to a temporary name beside `path` and takes the name
// once it is whole and synced: the file of an earlier save stays till then.
void _workbook(const std::string& path, const Rec& items, const Scale& s) {
  platform::DurableTemp part(path);
  std::unique_ptr<lxw_workbook, WorkbookCloser> wb(workbook_new(part.path().c_str()));
  if (!wb) throw std::runtime_error("cannot create workbook " + path);
  lxw_worksheet* ws = workbook_add_worksheet(wb.get(), "PLU");
  lxw_format* bold = workbook_add_format(wb.get());
  format_set_bold(bold);
  static const char* HEADS[] = {"PLU", "Mal kodu", "Ad", "Qiymət", "Vahid", "Barkod", "Ad (latın)"};
  static const double WIDTHS[] = {8, 10, 34, 10, 7, 16, 30};
  for (lxw_col_t c = 0; c < 7; ++c) {
    worksheet_write_string(ws, 0, c, HEADS[c], bold);
    worksheet_set_column(ws, c, c, WIDTHS[c], nullptr);
  }
  lxw_row_t row = 1;
  for (const Rec& it : items) {
    worksheet_write_number(ws, row, 0, static_cast<double>(it["plu"].get<int64_t>()), nullptr);
    worksheet_write_string(ws, row, 1, it["code"].get<std::string>().c_str(), nullptr);
    worksheet_write_string(ws, row, 2, py_str(it["name"]).c_str(), nullptr);
    worksheet_write_number(ws, row, 3, it["price"].get<double>(), nullptr);
    worksheet_write_string(ws, row, 4, "kq", nullptr);
    worksheet_write_string(ws, row, 5, s._ean(it["plu"]).c_str(), nullptr);
    worksheet_write_string(ws, row, 6, it["ascii"].get<std::string>().c_str(), nullptr);
    ++row;
  }
  lxw_error e = workbook_close(wb.release());
  if (e != LXW_NO_ERROR) throw std::runtime_error(std::string("workbook: ") + lxw_strerror(e));
  part.commit(path);
}

}  // namespace

std::string Scale::rongta_csv(const Rec* given) const {
  const Rec items = given ? *given : this->items().first;
  const std::string tail = replace_all(RONGTA_TAIL, "{pre}", _two(prefix()));
  std::string out;
  for (const Rec& it : items) {
    std::string name;
    for (char c : it["ascii"].get<std::string>())
      if (c != ',' && c != ';' && c != '"') name.push_back(c);
    name = u8_prefix(strip(name), 36);
    const std::string plu = std::to_string(it["plu"].get<int64_t>());
    out += plu + "," + name + "," + plu + "," + py_str(it["code"]) + ",07," +
           std::to_string(it["price_qepik"].get<int64_t>()) + "," + tail + "\r\n";
  }
  return out;
}

Rec Scale::save_file(const std::string& out_dir, const Rec& brand_in) {
  const std::string b = brand_in.is_string() && !brand_in.get<std::string>().empty() ? brand_in.get<std::string>()
                                                                                       : brand();
  const Rec items = this->items().first;
  if (items.empty()) throw ScaleError(NO_GOODS);
  platform::make_dirs_durable(out_dir);
  std::string name;
  if (b == "rongta") {
    name = SCALE_FILES[0];
    platform::write_file_durable((std::filesystem::path(out_dir) / name).string(), _ascii(rongta_csv(&items)));
  } else if (b == "digi") {
    name = SCALE_FILES[1];
    const std::string flag = _two(prefix());
    Rec f25 = Rec::array();
    for (const Rec& it : items)
      f25.push_back(Rec{{"plu", it["plu"]}, {"name", it["ascii"]}, {"price_qepik", it["price_qepik"]},
                        {"flag", flag}, {"code", it["code"]}});
    platform::write_file_durable((std::filesystem::path(out_dir) / name).string(), digi::build_f25(f25));
  } else {
    name = SCALE_FILES[2];
    _workbook((std::filesystem::path(out_dir) / name).string(), items, *this);
  }
  store.log("tərəzi", "Tərəzi faylı: " + name + ", " + std::to_string(items.size()) + " mal");
  return Rec{{"path", (std::filesystem::path(out_dir) / name).string()}, {"count", items.size()}};
}

}  // namespace zp
