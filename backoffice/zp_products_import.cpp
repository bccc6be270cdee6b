// adm_products_import: a product list file previewed or written into the
// catalogue; adm_doc_import_file: a supplier invoice matched to products for
// a stock document.
#include <filesystem>
#include <mutex>

#include "backoffice/zp_admin.h"
#include "backoffice/zp_admin_handlers.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/timeutil.h"
#include "import/zp_import_errors.h"
#include "import/zp_import_invoice.h"
#include "import/zp_import_products.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

// Preview titles of the fields a list may carry; the others are not shown.
const std::vector<std::pair<std::string, std::string>> COLN = {
    {"barcode", "Barkod"},    {"alt", "Əlavə barkodlar"}, {"name", "Ad"},           {"category", "Qrup"},
    {"unit", "Vahid"},        {"cost", "Alış"},           {"price", "Satış"},       {"min_stock", "Min. qalıq"},
    {"wholesale_price", "Topdan"}, {"weighed", "Çəki"},   {"quick", "Tez seçim"},   {"discount_eligible", "Endirim"},
    {"stock", "Qalıq"},       {"plu", "PLU"},
};

// Removes the uploaded file whatever happens to the reading.
struct Uploaded {
  std::string path;
  ~Uploaded() {
    // The overload with an error code does not raise when the file is gone or locked. An exception
    // leaving a destructor, above all while another is under way, would end the program.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

}  // namespace

Rec AdminExt::h_products_import(const Rec& d, const Rec& user) {
  _need_standalone();
  zp_import::ProductList list;
  {
    // The block ends the file's life as soon as it has been read, also when reading fails, so no
    // upload is left over during matching and writing.
    const Uploaded file{_upload_tmp(d, store.path)};
    try {
      ImportOptions opt;
      opt.db_path = store.path;
      list = zp_import::parse_products(file.path, opt);
    } catch (const std::exception& e) {
      throw _err(std::string("Fayl oxunmadı: ") + e.what());
    }
  }
  Rec& items = list.items;
  if (items.empty()) throw _err("Faylda mal tapılmadı");
  // Without a choice in the request the mode is "none".
  std::string stock_mode = _text(d, "stock_mode");
  if (stock_mode.empty()) stock_mode = "none";

  int64_t fresh = 0;
  {
    // Matching runs for the preview and for the real import alike, so both work from the same
    // pairing. The block closes this connection before _apply_products starts.
    Conn c = store.db();
    for (Rec& it : items) {
      // An empty code means that no product matched; those rows are counted as new.
      it["unit_code"] = _match_product(c, it["barcodes"], it["name"].get<std::string>());
      fresh += it["unit_code"] == "";
    }
  }
  // Only the exact text "apply" writes to the catalogue; any other mode goes on to the preview.
  if (_get(d, "mode") == "apply") return _apply_products(items, stock_mode, user, "Excel idxalı");

  Rec cols = Rec::array();
  // Titles follow the order of the columns found in the file; a column without a title in COLN is
  // left out of the reply.
  for (const std::string& key : list.cols)
    for (const auto& [k, title] : COLN)
      if (k == key) cols.push_back(title);
  Rec sample = Rec::array();
  // At most six rows are shown, each with its first barcode, or "" when it has none.
  for (size_t i = 0; i < items.size() && i < 6; ++i) {
    const Rec& it = items[i];
    sample.push_back(Rec{{"name", it["name"]},
                         {"barcode", it["barcodes"].empty() ? Rec("") : it["barcodes"].front()},
                         {"cost", it["cost"]},
                         {"price", it["price"]},
                         {"stock", it["stock"]},
                         {"group", it["category"]}});
  }
  const int64_t total = static_cast<int64_t>(items.size());
  // Each row is either new or an update, so 10 rows with 3 unmatched give 3 and 7.
  return Rec{{"new", fresh},
             {"update", total - fresh},
             {"total", total},
             {"cols", std::move(cols)},
             {"has_stock", std::find(list.cols.begin(), list.cols.end(), "stock") != list.cols.end()},
             {"sample", std::move(sample)}};
}

namespace {

// Only a code of six or more digits is taken for a barcode; shorter codes are
// usually the supplier's own article numbers.
bool usable_barcode(const std::string& s) {
  // "123456" is accepted; "12345" is too short and "AB123456" has letters. A refused code is not
  // used for matching or stored as a barcode, but a row without a match still shows it in
  // `missing`.
  return s.size() >= 6 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A null or a number becomes "" where a direct read as text would raise.
std::string text_or_empty(const Rec& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

Rec AdminExt::h_doc_import_file(const Rec& d, const Rec& user) {
  _need_standalone();
  // Both conditions are needed, so a preview that carries `create_missing` adds nothing to the
  // catalogue.
  const bool create = truthy(_get(d, "create_missing")) && _get(d, "mode") == "apply";
  // New products are the catalogue's business, whatever section asks.
  if (create) _need_section(user, "products");
  zp_import::InvoiceRead inv;
  {
    // As in the product import, the file is gone once this block ends, before the database is
    // touched.
    const Uploaded file{_upload_tmp(d, store.path, INVOICE_KINDS)};
    try {
      ImportOptions opt;
      opt.db_path = store.path;
      inv = zp_import::read_invoice(file.path, opt);
    } catch (const ImportFileError& e) {
      // This handler must stand before the general one: the reader's own message is shown as it
      // is, without the prefix added below.
      throw _err(e.what());
    } catch (const std::exception& e) {
      throw _err(std::string("Fayl oxunmadı: ") + e.what());
    }
  }
  if (inv.items.empty()) throw _err("Qaimədə mal sətri tapılmadı");

  const double discount = inv.discount;
  double subtotal = 0;
  // Sums the line totals as read from the invoice; the discount is set against this figure.
  for (const zp_import::InvoiceItem& it : inv.items) subtotal += num(it.fields.value("sum", Rec()));
  // The share of each cost that remains after the discount. With lines of 200 and a discount of 20
  // it is 0.9, so a cost of 3.50 becomes 3.15. A discount as large as the subtotal is not spread,
  // which keeps costs from falling to zero or below.
  double factor = 1;
  if (truthy(_get(d, "spread_discount")) && discount > 0 && subtotal > discount)
    factor = (subtotal - discount) / subtotal;
  const std::string t = now();
  int64_t created = 0;

  Rec items = Rec::array(), missing = Rec::array();
  // Matching and creating share one connection and transaction, so a product added for one line is
  // already visible when a later line is matched.
  store.write([&](Conn& c) {
    for (const zp_import::InvoiceItem& it : inv.items) {
      const Rec& f = it.fields;
      const std::string name = text_or_empty(f["name"]), barcode = text_or_empty(f["barcode"]);
      const Rec codes = usable_barcode(barcode) ? Rec::array({barcode}) : Rec::array();
      // Four decimals keep a spread discount exact: 1.25 at a factor of 0.9 is 1.125, which two
      // decimals could not hold.
      const double cost = py_round(num(f["cost"]) * factor, 4);
      // 0 stands for no sale price on the invoice.
      const double sale = f.contains("sale") ? num(f["sale"]) : 0.0;
      std::string code = _match_product(c, codes, name);
      if (code.empty() && create) {
        code = self()._new_code(c);
        // The new product starts with a stock of 0. The invoice's quantity is not booked here; it
        // only goes back in the reply for the stock document.
        c.execute(
            "INSERT INTO products (unit_code, code, name, barcode, price, weighted, unit_name, coef, group_code, "
            "no_discount, active, updated_at, fold, cost, stock, min_stock, source, old_price, price_changed_at) "
            "VALUES (?, ?, ?, ?, ?, 0, 'ədəd', 1, '', 0, 1, ?, ?, ?, 0, 0, 'k', 0, ?)",
            {code, short_code(code), name, codes.empty() ? std::string() : barcode,
             sale ? r2(sale) : 0.0, t, fold(std::string_view(name)), cost, t});
        // A barcode already in the table keeps its present row, and the line does not fail the
        // transaction.
        if (!codes.empty())
          c.execute("INSERT OR IGNORE INTO barcodes (barcode, unit_code) VALUES (?, ?)", {barcode, code});
        ++created;
      }
      // The line is reported with its values as read, so its cost is without the spread discount.
      if (code.empty()) {
        missing.push_back(Rec{{"name", f["name"]}, {"barcode", f["barcode"]}, {"qty", f["qty"]}, {"cost", f["cost"]}});
        continue;
      }
      // Read back from the table so that matched and newly created products give the same fields.
      // The row is taken without a test because the code was just matched or inserted on this
      // connection.
      const Rec p = *c.one("SELECT unit_code, name, barcode, price, cost, stock, unit_name FROM products "
                           "WHERE unit_code = ?",
                           {code});
      // `price` is the invoice's sale price if there is one, else the catalogue's; `cur_price` is
      // always the catalogue's, so the two can be compared. An existing product is not changed
      // here.
      items.push_back(Rec{{"unit_code", p["unit_code"]},
                          {"name", p["name"]},
                          {"barcode", p["barcode"].is_null() ? Rec("") : p["barcode"]},
                          {"unit_name", p["unit_name"]},
                          {"stock", p["stock"]},
                          {"qty", f["qty"]},
                          {"cost", cost},
                          {"price", sale ? r2(sale) : r2(p["price"])},
                          {"cur_price", p["price"]}});
    }
  });
  // Only new products are logged; a call that merely matches lines leaves no entry.
  if (created) store.log(_user_name(user), "Qaimə idxalı: " + std::to_string(created) + " yeni mal");
  const Rec& meta = inv.meta;
  // `total` counts the invoice's lines, which is `items` and `missing` together. `subtotal` and
  // `discount` are the invoice's figures before any spreading.
  return Rec{{"items", std::move(items)},
             {"missing", std::move(missing)},
             {"total", static_cast<int64_t>(inv.items.size())},
             {"discount", discount},
             {"subtotal", r2(subtotal)},
             {"doc_no", meta.value("invoice_no", "")},
             {"supplier", meta.value("supplier", "")},
             {"date", meta.value("date", "")}};
}

void register_import_handlers(AdminTable& t) {
  t.add("h_products_import", &Admin::h_products_import);
  t.add("h_doc_import_file", &Admin::h_doc_import_file);
}

}  // namespace zp
