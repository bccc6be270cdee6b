// adm_products_import: a product list file previewed or written into the
// catalogue.
#include <filesystem>

#include "backoffice/zp_admin.h"
#include "backoffice/zp_admin_handlers.h"
#include "import/zp_import_products.h"
#include "store/zp_store.h"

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
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

}  // namespace

Rec AdminExt::h_products_import(const Rec& d, const Rec& user) {
  _need_standalone();
  zp_import::ProductList list;
  {
    const Uploaded file{_upload_tmp(d)};
    try {
      list = zp_import::parse_products(file.path);
    } catch (const std::exception& e) {
      throw _err(std::string("Fayl oxunmadı: ") + e.what());
    }
  }
  Rec& items = list.items;
  if (items.empty()) throw _err("Faylda mal tapılmadı");
  std::string stock_mode = _text(d, "stock_mode");
  if (stock_mode.empty()) stock_mode = "none";

  int64_t fresh = 0;
  {
    Conn c = store.db();
    for (Rec& it : items) {
      it["unit_code"] = _match_product(c, it["barcodes"], it["name"].get<std::string>());
      fresh += it["unit_code"] == "";
    }
  }
  if (_get(d, "mode") == "apply") return _apply_products(items, stock_mode, user, "Excel idxalı");

  Rec cols = Rec::array();
  for (const std::string& key : list.cols)
    for (const auto& [k, title] : COLN)
      if (k == key) cols.push_back(title);
  Rec sample = Rec::array();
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
  return Rec{{"new", fresh},
             {"update", total - fresh},
             {"total", total},
             {"cols", std::move(cols)},
             {"has_stock", std::find(list.cols.begin(), list.cols.end(), "stock") != list.cols.end()},
             {"sample", std::move(sample)}};
}

void register_import_handlers(AdminTable& t) { t.add("h_products_import", &Admin::h_products_import); }

}  // namespace zp
