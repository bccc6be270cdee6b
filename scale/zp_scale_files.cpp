// The PLU list as a file for loading by hand: Rongta's PLU.csv, DIGI's F25
// file, or a plain workbook for any other scale.
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "core/pyvalue.h"
#include "core/text.h"
#include "import/xlsx_book.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "store/disk_room.h"
#include "scale/zp_scale.h"
#include "store/sqlite.h"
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

// The workbook's sheet, as the writer makes it.
XlsxBook _workbook(const Rec& items, const Scale& s) {
  XlsxBook book("PLU");
  XlsxBook::Format b;
  b.bold = true;
  const int bold = book.format(b);
  static const char* HEADS[] = {"PLU", "Mal kodu", "Ad", "Qiymət", "Vahid", "Barkod", "Ad (latın)"};
  static const double WIDTHS[] = {8, 10, 34, 10, 7, 16, 30};
  for (uint16_t c = 0; c < 7; ++c) book.column(c, WIDTHS[c]);
  for (uint16_t c = 0; c < 7; ++c) book.put(0, c, HEADS[c], bold);
  uint32_t row = 1;
  for (const Rec& it : items) {
    book.put(row, 0, static_cast<double>(it["plu"].get<int64_t>()));
    book.put(row, 1, it["code"].get<std::string>());
    book.put(row, 2, py_str(it["name"]));
    book.put(row, 3, it["price"].get<double>());
    book.put(row, 4, "kq");
    book.put(row, 5, s._ean(it["plu"]));
    book.put(row, 6, it["ascii"].get<std::string>());
    ++row;
  }
  return book;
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

// Each file needs its own room, and the till's reserve on its disk; a file
// goes to a temporary name beside its path and takes the name once it is
// whole and synced: the file of an earlier save stays till then.
Rec Scale::save_file(const std::string& out_dir, const Rec& brand_in) {
  const std::string b = brand_in.is_string() && !brand_in.get<std::string>().empty() ? brand_in.get<std::string>()
                                                                                       : brand();
  const Rec items = this->items().first;
  if (items.empty()) throw ScaleError(NO_GOODS);
  std::string name;
  try {
    platform::make_dirs_durable(out_dir);
    name = b == "rongta" ? SCALE_FILES[0] : b == "digi" ? SCALE_FILES[1] : SCALE_FILES[2];
    const std::string file = (std::filesystem::path(out_dir) / name).string();
    if (b == "rongta" || b == "digi") {
      std::string bytes;
      if (b == "rongta") {
        bytes = _ascii(rongta_csv(&items));
      } else {
        const std::string flag = _two(prefix());
        Rec f25 = Rec::array();
        for (const Rec& it : items)
          f25.push_back(Rec{{"plu", it["plu"]}, {"name", it["ascii"]}, {"price_qepik", it["price_qepik"]},
                            {"flag", flag}, {"code", it["code"]}});
        bytes = digi::build_f25(f25);
      }
      DiskRoom(out_dir, bytes.size(), store.path).check();
      platform::write_file_durable(file, bytes);
    } else {
      place_xlsx(_workbook(items, *this), out_dir, file, store.path);
    }
  } catch (const std::system_error& e) {
    throw ScaleError("Tərəzi faylı yazılmadı: " + why_not_written(e, out_dir));
  } catch (const NoRoomError& e) {
    throw ScaleError("Tərəzi faylı yazılmadı: " + why_not_written(e, out_dir));
  } catch (const XlsxStallError& e) {
    throw ScaleError("Tərəzi faylı yazılmadı: " + why_not_written(e, out_dir));
  }
  Rec out{{"path", (std::filesystem::path(out_dir) / name).string()}, {"count", items.size()}};
  // The file is placed: a log line that fails is said beside it, never as its failure.
  const std::string unlogged =
      store.log_committed("tərəzi", "Tərəzi faylı: " + name + ", " + std::to_string(items.size()) + " mal");
  if (!unlogged.empty()) out["warnings"] = Rec::array({unlogged});
  return out;
}

}  // namespace zp
