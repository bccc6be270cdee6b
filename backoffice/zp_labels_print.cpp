// Labels and A4 price tags for products chosen on the screen: one label
// item per entry, then either A4 sheets on the office printer or one job
// on the label printer.
#include <cmath>
#include <ctime>

#include "backoffice/zp_admin_handlers.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/timeutil.h"
#include "platform/printers.h"
#include "print/labels_a4.h"
#include "print/labels_jobs.h"
#include "print/page_print.h"
#include "store/zp_store.h"

namespace zp {

namespace {

// More copies than this would keep a printer busy for days; refused before anything prints.
constexpr double MAX_COPIES = 10000;

// A missing or null field prints as an empty text; any other value takes its text form.
std::string or_empty(const Rec& p, const char* key) {
  auto i = p.find(key);
  return i == p.end() || i->is_null() ? std::string() : py_str(*i);
}

Rec h_labels_print(Admin& a, const Rec& d, const Rec& user) {
  // Only "a4" selects the sheets further down; an empty or any other mode goes to the label
  // printer.
  const std::string mode = _text(d, "mode").empty() ? "label" : _text(d, "mode");
  const Rec shop = a.store.get_meta("shop_name", "");
  const Rec entries = _get(d, "items");
  // A missing or empty list passes here and is refused later with the message that no product was
  // chosen.
  if (truthy(entries) && !entries.is_array()) throw field_type_error("items");
  const bool show_old = truthy(_get(d, "show_old"));
  const std::string date = local_time_text(std::time(nullptr), "%d.%m.%Y");

  std::vector<Rec> items;
  if (entries.is_array()) {
    for (const Rec& e : entries) {
      if (!e.is_object()) throw field_type_error("items");
      const std::optional<Rec> p = a.store.product(_text(e, "unit_code"));
      // An entry whose product is not found is dropped and the others still print.
      if (!p) continue;
      // Fractions are cut and the result is at least one: 2.9 gives 2, while 0 and -3 give 1. The
      // upper limit is tested before the conversion to an integer, because converting a double
      // beyond the integer's range is undefined.
      const double q = std::trunc(_f(_get(e, "qty"), 1));
      if (q > MAX_COPIES) throw AdminError("Nüsxə sayı çox böyükdür (ən çoxu 10000)");
      const int64_t qty = q < 1 ? 1 : static_cast<int64_t>(q);
      const double old = num(p->value("old_price", Rec()), 0);
      double price = _f(_get(e, "price"), 0);
      // A price of 0, or none in the entry, means the catalogue price; any other value in the
      // entry is printed in its place.
      if (price == 0) price = num(p->value("price", Rec()), 0);
      // The old price is compared with the price being printed, not the catalogue's. With an old
      // price of 5.00, a label at 4.50 carries "5.00", and one at 5.00 or more carries none.
      items.push_back(Rec{{"name", p->value("name", Rec())},
                          {"price", fixed2(price) + " AZN"},
                          {"barcode", or_empty(*p, "barcode")},
                          {"qty", qty},
                          {"store", shop},
                          {"old", show_old && old > price ? fixed2(old) : std::string()},
                          {"date", date},
                          {"unit", or_empty(*p, "unit_name")},
                          {"weighed", num(p->value("weighted", Rec()), 0) != 0},
                          {"plu", or_empty(*p, "code")}});
    }
  }
  // Reached with no entries and also when none of them matched a product.
  if (items.empty()) throw AdminError("Etiket üçün mal seçilməyib");

  const Rec cfg = a.store.all_meta();
  // Missing and empty settings both read as "", so the tests below need only empty().
  auto setting = [&](const char* key) {
    auto i = cfg.find(key);
    return i == cfg.end() || !truthy(*i) ? std::string() : py_str(*i);
  };
  int64_t printed = 0;
  try {
    if (mode == "a4") {
      std::string size = _text(d, "size");
      // The request's size wins, then the stored one, then "s3".
      if (size.empty()) size = setting("a4_size");
      if (size.empty()) size = "s3";
      PriceTagSheets sheets(items, size);
      // Pages are handed over one by one through the callback, so the tag count is read from
      // `sheets` only after printing has returned.
      print_images(setting("a4_printer"), [&](pic::Picture& page) { return sheets.next(page); }, "Zelmo + cennik");
      printed = sheets.tags();
    } else {
      if (setting("label_printer").empty())
        throw AdminError("Etiket printeri seçilməyib (Etiketlər → Printer ayarları)");
      printed = print_labels(items, cfg);
    }
  } catch (const LabelError& e) {
    throw AdminError(e.what());
  }
  // Logged only once printing has returned without an error. The figure is the number of products:
  // two entries of five copies each are logged as 2, while the reply carries the count from the
  // printing code.
  a.store.log(_user_name(user), "Etiket çapı: " + std::to_string(items.size()) + " mal (" + mode + ")");
  return Rec{{"printed", printed}};
}

}  // namespace

void register_label_handlers(AdminTable& t) { t.add("h_labels_print", h_labels_print); }

}  // namespace zp
