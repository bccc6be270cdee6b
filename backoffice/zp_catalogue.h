// The catalogue in the back office: the product list and card, saving
// products and groups, in-store and scale barcodes, count sheets, look-ups,
// recent price changes and bulk changes, plus the quick-pick list.
// A handler group of the back-office object Admin.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "backoffice/admin_core.h"
#include "core/rec.h"
#include "store/sqlite.h"

namespace zp {

class DataStore;

// The short code of a new product's unit code (see _new_code): its digits
// without leading zeros, "K000042" gives "42", all zeros give "0".
std::string short_code(const std::string& unit_code);

// EAN-13 check digit ('0'..'9') of twelve digits.
char ean13_check(std::string_view twelve);

// A whole number written in digits (blanks around, leading zeros allowed) as
// its decimal text without leading zeros: " 007" gives "7", "000" gives "0".
// Raises ValueError for anything else. Digits are kept as text, so a number
// of any length reads.
std::string plu_text(const Rec& plu);

// The quick-pick list as stored in `quick_list`; an empty list when missing,
// unreadable or not a list.
Rec quick_list(const DataStore& s);
// Reads the list, lets `change` edit it and writes it back when `change`
// gives true, in one transaction (inside the caller's write(), to commit with
// its own writes). Gives the list as it stands.
Rec quick_change(DataStore& s, const std::function<bool(Rec& list)>& change);

// Conditions and order of the product list for a request, to be read by the
// list itself and by the product export alike. The SQL names products `p`,
// their group `g` and their supplier `s`.
struct ProductQuery {
  std::string where;  // joined with AND, never empty
  Params args;
  std::string order;  // ORDER BY text
  Params order_args;  // follow `args`
};
ProductQuery product_query(const Rec& d);

// Scale barcode layout: prefix, PLU digits, weight digits.
struct ScaleFmt {
  std::string prefix;
  int code_len = 5;
  int weight_len = 5;
};

// The layout from `scale_prefixes` ("22" when listed, else the first),
// `scale_code_len` and `scale_weight_len`, read at each call.
ScaleFmt scale_fmt(const DataStore& store);
// The scale-label barcode of a PLU with zero weight: prefix, the PLU's
// last code-length digits, zero weight, cut or padded to 12, check digit.
// The back office's labels and the scale service share it.
std::string weight_barcode(const DataStore& store, const Rec& plu);

class CatalogueMixin : public virtual AdminCore {
 public:
  // ---- list, card and saving (zp_catalogue.cpp)
  // A page of the filtered, sorted list with its count and stock sums, or
  // (by_group) one summary row per group.
  Rec h_products(const Rec& d, const Rec& user);
  // The product card of `unit_code`; "Mal tapılmadı" when there is none.
  Rec h_product(const Rec& d, const Rec& user);
  // Creates or changes a product in one transaction; gives its card.
  Rec h_product_save(const Rec& d, const Rec& user);

  // ---- barcodes, groups, look-ups and bulk changes (zp_catalogue_codes.cpp)
  // {barcode}: the next free in-store EAN-13; advances `next_ibar20`.
  Rec h_new_barcode(const Rec& d, const Rec& user);
  // {plu, barcode}: the asked PLU, the product's own, or the lowest free one.
  Rec h_weight_barcode(const Rec& d, const Rec& user);
  // {list: [{code, name, n}]}, by name.
  Rec h_groups(const Rec& d, const Rec& user);
  // New group (code from `next_gcode`) or a new name for `code`; {code, name}.
  Rec h_group_save(const Rec& d, const Rec& user);
  // {list}: the count sheet of `group` ("*" all, "-" no group, or a code).
  Rec h_group_products(const Rec& d, const Rec& user);
  // {list, exact?}: a product named exactly by barcode or short code, or a
  // name search.
  Rec h_find(const Rec& d, const Rec& user);
  // {products, firms, customers} for one text.
  Rec h_search_all(const Rec& d, const Rec& user);
  // {list}: active goods whose price changed in the last `days` days.
  Rec h_price_changed(const Rec& d, const Rec& user);
  // {n}: one change (group, active, VAT, supplier, minimum) for many products.
  Rec h_products_bulk(const Rec& d, const Rec& user);

 private:
  friend struct CatalogueMixinProbe;
  // The imports make products as the card does.
  friend class AdminExt;
  // A new product code "K" + at least six digits, counted in `next_pcode`
  // written through `c`. The caller holds the database's lock and runs `c`
  // as its transaction.
  std::string _new_code(Conn& c);
  // True when a weighed product other than `code` holds the PLU, leading
  // zeros ignored on both sides. Reads on the caller's connection.
  bool _plu_taken(Conn& c, const Rec& plu, const std::string& code);
  // The quick-pick list.
  Rec _quick();
  // Puts `code` at the end of the list or takes it out; writes only a change.
  void _set_quick(const std::string& code, bool on);
  // Scale barcode layout from the settings, read at each call.
  ScaleFmt _scale_fmt();
  // The scale-label barcode of a PLU with a zero weight.
  std::string _weight_barcode(const Rec& plu);
};

}  // namespace zp
