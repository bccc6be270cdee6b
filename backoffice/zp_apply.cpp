// Uploaded files for the import readers, matching import rows to products,
// and the one routine that writes imported product rows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "backoffice/zp_admin.h"
#include "core/base64.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "platform/files.h"
#include "store/disk_room.h"
#include "store/sqlite.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

// Extension of a file name as the screen sends it: from the last point of the
// last path component; leading points begin none. "" when there is none.
std::string extension(const std::string& name) {
  const size_t sep = name.find_last_of("/\\");
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  const size_t dot = name.rfind('.');
  // A point before the last separator belongs to a folder, so "a.b/list" has no extension.
  if (dot == std::string::npos || dot < start) return "";
  // A character other than a point must stand before the last point: "list.tar.gz" gives ".gz",
  // while ".xlsx" and "..xlsx" give "".
  for (size_t i = start; i < dot; ++i)
    if (name[i] != '.') return name.substr(dot);
  return "";
}

// A row's text value: null is "", other non-texts their text form.
std::string text_of(const Rec& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.is_null() ? std::string() : py_str(v);
}

// A row's number, nothing for none.
std::optional<double> number_of(const Rec& v) {
  // Null stays apart from 0, so that a row can say "no value" and leave the stored one alone.
  if (v.is_null()) return std::nullopt;
  return to_float(v);
}

// A value for a column of a matched product: floats to 4 decimals, whole
// numbers as they are, flags as 1 or 0.
Rec column_value(const Rec& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v;
  return py_round(to_float(v), 4);
}

// quick: 1 (or true) puts on, 0 (or false) takes off, anything else neither.
std::optional<bool> quick_of(const Rec& v) {
  // Text is never read as a mark: "1" in quotes changes nothing.
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) {
    const double x = v.get<double>();
    if (x == 1) return true;
    if (x == 0) return false;
  }
  return std::nullopt;
}

// A PLU as the decimal text of a whole number; a fraction is cut off.
std::string plu_of(const Rec& v) {
  if (v.is_number_float()) {
    const double x = std::trunc(v.get<double>());
    // Infinity and NaN have no whole-number form, so they are refused before the cast; 12.9 passes
    // and gives "12".
    if (!std::isfinite(x) || x < 0) throw ValueError("invalid PLU: " + py_str(v));
    return plu_text(static_cast<int64_t>(x));
  }
  return plu_text(v);
}

// Codes in the order first added, each once.
struct CodeSet {
  // `order` keeps the sequence and `in` answers membership; both must change together, or a code
  // could be listed twice or survive its removal.
  std::vector<std::string> order;
  std::unordered_set<std::string> in;
  void add(const std::string& c) {
    if (in.insert(c).second) order.push_back(c);
  }
  void remove(const std::string& c) {
    if (in.erase(c)) std::erase(order, c);
  }
};

// Pads to four digits and grows beyond them: 7 gives "G0007", 12345 gives "G12345".
std::string group_code(int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "G%04lld", static_cast<long long>(n));
  return buf;
}

}  // namespace

// Checks the kind, decodes, checks the disk room and only then writes. On success the file stays
// on disk and the caller holds its path; on a failed room check or write it is removed here before
// the error leaves.
std::string AdminExt::_upload_tmp(const Rec& d, const std::string& db_path, const std::vector<std::string>& allow) {
  std::string name = lower(_text(d, "name"));
  if (name.empty()) name = "fayl.xlsx";
  std::string ext = extension(name);
  // A name without an extension is taken as ".xlsx", which must still be in `allow`. The entries
  // there need the leading point and lower case to match.
  if (ext.empty()) ext = ".xlsx";
  if (std::find(allow.begin(), allow.end(), ext) == allow.end()) {
    std::string kinds;
    for (const std::string& k : allow) kinds += (kinds.empty() ? "" : ", ") + k;
    throw _err("Bu fayl növü oxunmur — " + kinds);
  }
  const std::string bytes = b64decode_tail(_text(d, "data"));
  if (bytes.empty()) throw _err("Fayl boşdur");
  // The temporary file exists from here on, so both failure exits below go through `failed`, which
  // deletes it.
  const std::string path = platform::make_temp_file("zp_imp_", ext);
  const std::string folder = platform::path_utf8(platform::u8_path(path).parent_path());
  // A scratch copy for the reader, removed once it is read: nothing needs it after a restart.
  auto failed = [&](const std::exception& e) {
    std::error_code ec;
    // The error_code form does not throw for a file system error, so a failed removal cannot hide
    // the reason for the failed write.
    std::filesystem::remove(path, ec);
    return _err("Yüklənən fayl yazılmadı: " + why_not_written(e, folder));
  };
  if (auto no = DiskRoom(folder, bytes.size(), db_path).short_now()) throw failed(*no);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk may show only now; the stream is therefore tested
  // after the close and not after the write.
  out.close();
  // When errno holds nothing, EIO stands in, so that the message still carries an error.
  if (!out) throw failed(std::system_error(errno ? errno : EIO, std::generic_category()));
  return path;
}

// Tries the row's codes in their order and then its name; the first hit wins and "" means no
// match. The unit code found through `barcodes` may have no product row left, a case
// _apply_products handles.
std::string AdminExt::_match_product(Conn& c, const Rec& codes, const std::string& name) {
  const bool has_codes = codes.is_array() && !codes.empty();
  if (has_codes) {
    for (const Rec& code : codes) {
      const std::string bc = text_of(code);
      auto hit = c.one("SELECT unit_code FROM barcodes WHERE barcode = ?", {bc});
      // The second look-up covers a product's main barcode and its box barcode, which need not be
      // in `barcodes`.
      if (!hit) hit = c.one("SELECT unit_code FROM products WHERE barcode = ? OR box_barcode = ? LIMIT 1", {bc, bc});
      if (hit) return text_of((*hit)["unit_code"]);
    }
  }
  // Among products with the same folded name an active one is preferred.
  auto p = c.one("SELECT unit_code, barcode FROM products WHERE fold = ? ORDER BY active DESC LIMIT 1",
                 {fold(std::string_view(name))});
  if (!p) return "";
  // A row with codes got here because none of them is known. If the product of that name already
  // has a barcode, the two are taken as different goods, and the name alone does not join them.
  if (has_codes && !text_of((*p)["barcode"]).empty()) return "";
  return text_of((*p)["unit_code"]);
}

// Writes all rows in one store.write(), then edits the quick-pick list, then logs the counts. Each
// row gets its final unit code written back into `items`. Modes other than "set" and "add" leave
// stock untouched.
Rec AdminExt::_apply_products(Rec& items, const std::string& mode, const Rec& user, const std::string& ref) {
  const int64_t total = static_cast<int64_t>(items.size());
  int64_t fresh = 0;
  for (const Rec& it : items)
    if (!it.is_object() || !truthy(it.value("unit_code", Rec()))) ++fresh;
  const std::string t = now(), who = _user_name(user);
  const bool stock_on = mode == "set" || mode == "add";
  // Filled while the rows are written and applied to the quick-pick list after that write has
  // returned.
  CodeSet put_on, take_off;
  store.write([&](Conn& c) {
    std::unordered_map<std::string, std::string> groups;
    c.each("SELECT code, name FROM groups", {},
           [&](const Rec& r) { groups[fold(std::string_view(text_of(r["name"])))] = text_of(r["code"]); });
    int64_t gn = 0;
    // Despite its key, the value is the last number used: the loop below raises it before building
    // a code. A missing value counts as 0, so the first code tried is G0001.
    if (const std::string v = text_of(c.scalar("SELECT value FROM meta WHERE key = 'next_gcode'")); !v.empty()) {
      const auto p = parse_int(v);
      if (!p) throw ValueError("invalid literal for int() with base 10: " + py_repr(v));
      gn = *p;
    }

    for (Rec& row : items) {
      // Group, made on first sight of its folded name.
      std::string gcode;
      // Rows must be objects holding each key read through at(), with null for "no value", because
      // at() throws on a missing key. An empty category leaves `gcode` empty: a new product gets
      // no group, a matched one keeps its own.
      if (const std::string cat = text_of(row.at("category")); !cat.empty()) {
        const std::string key = fold(std::string_view(cat));
        if (auto it = groups.find(key); it != groups.end()) {
          gcode = it->second;
        } else {
          // Codes already in the table are skipped: with 4 stored and G0005 present, the new group
          // becomes G0006.
          do gcode = group_code(++gn);
          while (c.one("SELECT 1 FROM groups WHERE code = ?", {gcode}));
          c.execute("INSERT INTO groups (code, name, parent) VALUES (?, ?, '')", {gcode, cat});
          // Later rows with the same folded name find the group here and do not make a second one.
          groups.emplace(key, gcode);
        }
      }

      const std::string name = text_of(row.at("name"));
      const std::string folded = fold(std::string_view(name));
      const Rec& weighed = row.at("weighed");
      const std::optional<double> price = number_of(row.at("price")), cost = number_of(row.at("cost"));
      const std::string unit = text_of(row.at("unit"));
      std::string code = row.contains("unit_code") ? text_of(row["unit_code"]) : std::string();
      bool made = code.empty();
      std::optional<Rec> cur;
      if (!made) {
        // The price is read before the update, since it becomes `old_price` when the row brings
        // another one.
        cur = c.one("SELECT price, stock FROM products WHERE unit_code = ?", {code});
        if (!cur) {
          // Only a stale extra barcode points here: the product is made anew
          // and its barcodes follow it.
          const std::string gone = code;
          code = self()._new_code(c);
          c.execute("UPDATE barcodes SET unit_code = ? WHERE unit_code = ?", {code, gone});
          made = true;
          // The count made before the transaction took this row for an update, as it came with a
          // unit code.
          ++fresh;
        }
      } else {
        code = self()._new_code(c);
      }

      if (made) {
        const Rec& codes = row.at("barcodes");
        const bool w = truthy(weighed);
        const Rec min_stock = row.at("min_stock"), wholesale = row.at("wholesale_price");
        // Stock starts at 0 whatever the row says; the stock step below sets it, so that the
        // opening quantity also gets its `stock_log` line. The first barcode becomes the main one,
        // and the short code may be replaced by a PLU further down.
        c.execute(
            "INSERT INTO products (unit_code, code, name, barcode, price, weighted, unit_name, coef, group_code, "
            "no_discount, active, updated_at, fold, cost, stock, min_stock, source, old_price, price_changed_at, "
            "wholesale_price) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?, 1, ?, ?, ?, 0, ?, 'k', 0, ?, ?)",
            {code, short_code(code), name,
             codes.is_array() && !codes.empty() ? text_of(codes.front()) : std::string(), price ? r2(*price) : 0.0,
             w ? 1 : 0, !unit.empty() ? unit : w ? "kq" : "ədəd", gcode, truthy(row.at("no_discount")) ? 1 : 0, t,
             folded, cost ? py_round(*cost, 4) : 0.0, truthy(min_stock) ? to_float(min_stock) : 0.0, t,
             truthy(wholesale) ? r2(to_float(wholesale)) : 0.0});
      } else {
        // The SET text grows only with values the row brings, and `args` must grow in the same
        // order as the question marks. An import always makes a matched product active again.
        std::string set = "name = ?, fold = ?, updated_at = ?, active = 1";
        Params args{name, folded, t};
        // A price of null, 0 or less keeps the stored one; the cost below follows the same rule.
        if (price && *price > 0) {
          const double old = num((*cur)["price"]);
          // An unchanged price keeps its earlier `old_price` and change time. From 2.50 to 2.70,
          // `old_price` becomes 2.50.
          if (std::fabs(old - *price) > 0.0001) {
            set += ", old_price = ?, price_changed_at = ?";
            args.insert(args.end(), {old, t});
          }
          set += ", price = ?";
          args.push_back(r2(*price));
        }
        auto add = [&](const char* column, const Rec& v) {
          set += std::string(", ") + column + " = ?";
          args.push_back(column_value(v));
        };
        if (cost && *cost > 0) add("cost", *cost);
        for (const auto& [column, text] : {std::pair{"group_code", gcode}, std::pair{"unit_name", unit}})
          if (!text.empty()) {
            set += std::string(", ") + column + " = ?";
            args.push_back(text);
          }
        // Unlike price and cost, a 0 here is a real value and is written; only null leaves the
        // column alone.
        for (const char* key : {"min_stock", "wholesale_price"})
          if (const Rec& v = row.at(key); !v.is_null()) add(key, v);
        if (!weighed.is_null()) add("weighted", weighed);
        if (const Rec& v = row.at("no_discount"); !v.is_null()) add("no_discount", v);
        args.push_back(code);
        c.execute("UPDATE products SET " + set + " WHERE unit_code = ?", args);
      }

      bool any_barcode = false;
      for (const Rec& b : row.at("barcodes")) {
        const std::string bc = text_of(b);
        if (bc.empty()) continue;
        any_barcode = true;
        // A barcode that clashes with a stored one is skipped, so an import does not move it from
        // another product.
        c.execute("INSERT OR IGNORE INTO barcodes (barcode, unit_code) VALUES (?, ?)", {bc, code});
      }
      // Only an empty main barcode is filled; a new product got its own in the INSERT.
      if (any_barcode && !made)
        c.execute("UPDATE products SET barcode = ? WHERE unit_code = ? AND (barcode IS NULL OR barcode = '')",
                  {text_of(row.at("barcodes").front()), code});

      if (truthy(weighed)) {
        const Rec& plu = row.at("plu");
        // A PLU held by another weighed product is passed over without an error, and this product
        // keeps its present short code.
        if (truthy(plu) && !self()._plu_taken(c, plu_of(plu), code))
          c.execute("UPDATE products SET code = ? WHERE unit_code = ?", {plu_of(plu), code});
      }

      // The last row with a mark for a product wins, because entering one set leaves the other; no
      // code is ever in both.
      if (const auto q = quick_of(row.at("quick"))) {
        if (*q) {
          put_on.add(code);
          take_off.remove(code);
        } else {
          take_off.add(code);
          put_on.remove(code);
        }
      }

      if (const std::optional<double> qty = number_of(row.at("stock")); qty && stock_on) {
        // Stock is read anew for each row, so repeated rows build on each other: with "add", 10 in
        // stock and rows of 5 and 3 give 15, then 18.
        const double now_qty = made ? 0.0 : num(c.scalar("SELECT stock FROM products WHERE unit_code = ?", {code}));
        const double target = mode == "set" ? *qty : now_qty + *qty;
        // A difference below half of the third decimal counts as none and leaves no log line.
        // Setting 12 over 10 logs a delta of 2 and 12 as the quantity after.
        if (std::fabs(target - now_qty) > 0.0005) {
          const double after = py_round(target, 3);
          c.execute("UPDATE products SET stock = ? WHERE unit_code = ?", {after, code});
          c.execute(
              "INSERT INTO stock_log (at, unit_code, delta, after, reason, ref, who) "
              "VALUES (?, ?, ?, ?, 'import', ?, ?)",
              {t, code, py_round(target - now_qty, 3), after, ref, who});
        }
      }
      row["unit_code"] = code;
    }
    // Stored in the same transaction as the groups, so the counter and the codes made from it
    // agree.
    c.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('next_gcode', ?)", {std::to_string(gn)});
  });

  quick_change(store, [&](Rec& list) {
    Rec next = Rec::array();
    std::unordered_set<std::string> stored;
    for (const Rec& v : list) {
      const bool text = v.is_string();
      if (text) stored.insert(v.get<std::string>());
      // Entries that are not text are kept as they are; only codes marked for removal drop out.
      if (!text || !take_off.in.count(v.get<std::string>())) next.push_back(v);
    }
    // New codes go to the end and stored ones keep their place: K1, K2 with K1 off and K3 on gives
    // K2, K3.
    for (const std::string& code : put_on.order)
      if (!stored.count(code)) next.push_back(code);
    list = std::move(next);
    return true;
  });
  // Taken after the write, when `fresh` also includes the products made anew for stale codes.
  const int64_t update = total - fresh;
  store.log(who, ref + ": " + std::to_string(fresh) + " yeni, " + std::to_string(update) + " yeniləndi");
  return Rec{{"new", fresh}, {"update", update}, {"total", total}};
}

}  // namespace zp
