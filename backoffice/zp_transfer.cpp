// adm_dv_transfer: preview and apply of a migration package.
#include "backoffice/zp_transfer.h"

#include <mutex>
#include <unordered_map>

#include "backoffice/zp_admin.h"
#include "backoffice/zp_admin_handlers.h"
#include "backoffice/zp_customers.h"
#include "core/base64.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "maintenance/zp_backup.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

using zp_transfer::_s;

namespace {

// A package number, 0 by default.
double num0(const Rec& v) { return zp_transfer::_f(v, 0.0).value(); }

// Also the mark of a debt already carried over: a later apply looks for this exact text before
// adding one. Changing it would make packages applied earlier add their debts again.
const char* const DEBT_NOTE = "Dorvane-dan köçürmə — ilkin borc";

// A field of a list entry; an entry that is no object fails the request.
Rec field(const Rec& entry, const char* key) {
  if (!entry.is_object()) throw ValueError(std::string("package entry is not an object: ") + py_repr(entry));
  // A missing key gives null, so callers treat absent and null alike unless they ask contains
  // themselves.
  auto it = entry.find(key);
  return it == entry.end() ? Rec() : *it;
}

// A value as a key of the package's codes: texts as they are, others in
// their text form.
std::string key_text(const Rec& v) { return v.is_string() ? v.get<std::string>() : py_str(v); }

// Only null and an empty text mean no code. A numeric 0 is a code here, which a truthy test would
// lose.
bool has_code(const Rec& v) { return !v.is_null() && !(v.is_string() && v.get_ref<const std::string&>().empty()); }

// Keeps "no number" apart from 0: a price the package does not give goes into the item as null.
Rec number_or_null(const Rec& v) {
  const auto x = zp_transfer::_f(v);
  return x ? Rec(*x) : Rec();
}

// A number for the screen: 0 (a whole zero) when there is none.
Rec number_or_zero(const Rec& v) {
  const auto x = zp_transfer::_f(v);
  return x ? Rec(*x) : Rec(0);
}

int flag(const Rec& v) { return truthy(v) ? 1 : 0; }

// The manifest's shop, {} when it has none.
Rec shop_of(const Rec& manifest) {
  const Rec shop = manifest.value("shop", Rec());
  if (!truthy(shop)) return Rec::object();
  if (!shop.is_object()) throw ValueError("manifest shop is not an object");
  return shop;
}

// Works from the package alone and touches no store, so its counts are the package's entries, not
// what an apply will add.
Rec preview(const Rec& pkg) {
  const Rec& m = pkg["manifest"];
  const Rec& products = pkg["products"];
  int64_t weighted = 0;
  for (const Rec& p : products) weighted += flag(field(p, "weighted"));
  double sup_debt = 0, cust_debt = 0;
  for (const Rec& s : pkg["suppliers"]) sup_debt += num0(field(s, "debt"));
  for (const Rec& c : pkg["customers"]) cust_debt += num0(field(c, "debt"));
  Rec sample = Rec::array();
  // The first six products are enough for the screen; a package with fewer gives a shorter sample.
  for (size_t i = 0; i < products.size() && i < 6; ++i) {
    const Rec& p = products[i];
    const Rec codes = field(p, "barcodes");
    const Rec plu = field(p, "plu");
    sample.push_back(Rec{{"name", field(p, "name")},
                         {"barcode", codes.is_array() && !codes.empty() ? codes.front() : Rec("")},
                         {"price", number_or_zero(field(p, "price"))},
                         {"stock", number_or_zero(field(p, "stock"))},
                         {"plu", truthy(plu) ? plu : Rec("")}});
  }
  // Milder than shop_of: a shop that is no object shows as an empty name here, while an apply
  // throws on it.
  const Rec shop = m.value("shop", Rec());
  return Rec{{"app", m.value("app", Rec())},
             {"app_version", m.value("app_version", Rec())},
             {"created_at", m.value("created_at", Rec())},
             {"shop", shop.is_object() ? shop.value("name", Rec("")) : Rec("")},
             {"products", products.size()},
             {"groups", pkg["groups"].size()},
             {"suppliers", pkg["suppliers"].size()},
             {"customers", pkg["customers"].size()},
             {"weighted", weighted},
             {"debt_suppliers", r2(sup_debt)},
             {"debt_customers", r2(cust_debt)},
             {"sample", std::move(sample)}};
}

// Package product entries as product import items, `_x` the entry itself.
Rec import_items(const Rec& pkg) {
  std::unordered_map<std::string, std::string> groups;
  // Codes are compared in text form, so a group coded 7 is found by a product that says "7".
  // Groups without a name are left out.
  for (const Rec& g : pkg["groups"])
    if (truthy(field(g, "name"))) groups[key_text(field(g, "code"))] = _s(field(g, "name"), 100);
  Rec items = Rec::array();
  for (const Rec& p : pkg["products"]) {
    const std::string name = _s(field(p, "name"), 200);
    // Entries without a name are dropped, so an apply can handle fewer products than the preview
    // counted.
    if (name.empty()) continue;
    Rec codes = Rec::array();
    Rec listed = field(p, "barcodes");
    // A single barcode given without a list is wrapped into one.
    if (truthy(listed) && !listed.is_array()) listed = Rec::array({listed});
    if (truthy(listed))
      for (const Rec& b : listed)
        if (std::string t = strip(key_text(b)); !t.empty()) codes.push_back(std::move(t));
    std::string category;
    if (const Rec gc = field(p, "group_code"); truthy(gc))
      if (auto it = groups.find(key_text(gc)); it != groups.end()) category = it->second;
    // The group found by code wins; the entry's own group text is used only when that gives no
    // category.
    if (category.empty()) category = _s(field(p, "group"), 100);
    const bool weighed = truthy(field(p, "weighted"));
    std::string unit = _s(field(p, "unit"), 20);
    if (unit.empty()) unit = weighed ? "kq" : "ədəd";
    std::string plu;
    // Only digits are kept: "A-0012" becomes "0012".
    if (const Rec v = field(p, "plu"); truthy(v))
      for (char ch : key_text(v))
        if (ch >= '0' && ch <= '9') plu += ch;
    // The unit code stays empty until the matching step in h_dv_transfer. The quick field is 1 or
    // null, never 0, and the entry itself rides along for the columns written after the import.
    items.push_back(Rec{{"unit_code", ""},
                        {"name", name},
                        {"barcodes", std::move(codes)},
                        {"category", category},
                        {"unit", unit},
                        {"price", number_or_null(field(p, "price"))},
                        {"cost", number_or_null(field(p, "cost"))},
                        {"min_stock", number_or_null(field(p, "min_stock"))},
                        {"wholesale_price", number_or_null(field(p, "wholesale_price"))},
                        {"weighed", weighed ? 1 : 0},
                        {"no_discount", flag(field(p, "no_discount"))},
                        {"quick", truthy(field(p, "quick")) ? Rec(1) : Rec()},
                        {"stock", number_or_null(field(p, "stock"))},
                        {"plu", plu},
                        {"_x", p}});
  }
  return items;
}

}  // namespace

// A preview returns before the backup and the first write. An apply then goes in a fixed order:
// backup, suppliers, products, the remaining product columns, customers, shop details, log.
// Suppliers come before products because the product update needs their ids. The steps are
// separate writes, so matching against what is already stored is what keeps a repeated apply from
// doubling it.
Rec TransferMixin::h_dv_transfer(const Rec& d, const Rec& user) {
  const bool apply = _get(d, "mode") == "apply";
  // An apply also writes suppliers and customers: an operator needs those
  // sections too.
  if (apply)
    for (const char* section : {"customers", "firms"}) _need_section(user, section);
  _need_standalone();
  const std::string raw = b64decode_tail(_text(d, "data"));
  if (raw.empty()) throw _err("Fayl boşdur");
  const Rec pkg = zp_transfer::read_package(raw);
  if (!apply) return preview(pkg);

  std::string before;
  // With no backup object the apply goes on and reports an empty name. A backup that fails stops
  // it while nothing has been changed.
  if (backup) {
    try {
      before = backup->make("kocurmeden_evvel");
    } catch (const std::exception& e) {
      throw _err(std::string("Köçürmədən əvvəl nüsxə alınmadı: ") + e.what());
    }
  }
  // One time and one name are used for all the debts written by this apply.
  const std::string t = now(), who = _user_name(user);
  int64_t suppliers_new = 0, customers_new = 0;

  // Suppliers: found by folded name, never changed; new ones with their
  // opening debt.
  std::unordered_map<std::string, int64_t> sup_map;
  store.write([&](Conn& c) {
    std::unordered_map<std::string, int64_t> by_name;
    c.each("SELECT id, name FROM suppliers", {},
           [&](const Rec& r) { by_name[fold(std::string_view(key_text(r["name"])))] = r["id"].get<int64_t>(); });
    for (const Rec& s : pkg["suppliers"]) {
      const std::string name = _s(field(s, "name"), 150);
      // A supplier without a name is skipped, and its code stays out of sup_map.
      if (name.empty()) continue;
      const std::string key = fold(std::string_view(name));
      auto it = by_name.find(key);
      if (it == by_name.end()) {
        // An entry that does not mention active is stored as active; only an explicit false value
        // gives 0.
        const Rec active = field(s, "active");
        c.execute("INSERT INTO suppliers (name, phone, note, voen, opening, active) VALUES (?, ?, ?, ?, ?, ?)",
                  {name, _s(field(s, "phone"), 40), _s(field(s, "note"), 300), _s(field(s, "voen"), 20),
                   r2(num0(field(s, "debt"))), s.contains("active") && !truthy(active) ? 0 : 1});
        // The new row joins the map at once, so a second entry with the same folded name uses it
        // and no twin is inserted.
        it = by_name.emplace(key, c.last_insert_rowid()).first;
        ++suppliers_new;
      }
      // Done for found and new suppliers alike, since products of either may refer to the code.
      if (const Rec code = field(s, "code"); has_code(code)) sup_map[key_text(code)] = it->second;
    }
  });

  // Products through the import's own matching and apply.
  Rec items = import_items(pkg);
  {
    Conn c = store.db();
    // Matching is finished for the whole package before the import writes its first product.
    for (Rec& it : items) it["unit_code"] = AdminExt::_match_product(c, it["barcodes"], it["name"].get<std::string>());
  }
  Rec res = self()._apply_products(items, "set", user, "Dorvane köçürmə");

  // What the product import does not carry.
  store.write([&](Conn& c) {
    for (const Rec& it : items) {
      const std::string uc = key_text(it["unit_code"]);
      // An item still without a unit code names no row to update.
      if (uc.empty()) continue;
      const Rec& x = it["_x"];
      std::string set;
      Params args;
      // Grows the SET list and its values together so that they stay in step. Column names are
      // this code's own literals, while the package's values are bound.
      auto add = [&](const char* column, Rec v) {
        set += std::string(set.empty() ? "" : ", ") + column + " = ?";
        args.push_back(std::move(v));
      };
      // Tested by presence, not truth: an explicit false is written as 0, and an absent key leaves
      // the column alone.
      if (x.contains("vat")) add("vat", flag(x["vat"]));
      if (x.contains("active")) add("active", flag(x["active"]));
      if (const Rec v = field(x, "expiry"); truthy(v)) add("expiry", _s(v, 10));
      // The three box columns are written together, and only when there is a box barcode.
      if (const Rec v = field(x, "box_barcode"); truthy(v)) {
        add("box_barcode", _s(v, 40));
        add("box_qty", num0(field(x, "box_qty")));
        add("box_price", num0(field(x, "box_price")));
      }
      // A code that no package supplier had leaves the product's supplier as it is.
      if (const Rec v = field(x, "supplier_code"); has_code(v))
        if (auto s = sup_map.find(key_text(v)); s != sup_map.end()) add("supplier_id", s->second);
      if (set.empty()) continue;
      // The unit code goes last, for the placeholder in WHERE. With vat and supplier_id set, the
      // values are the flag, the supplier's id and then the code.
      args.push_back(uc);
      c.execute("UPDATE products SET " + set + " WHERE unit_code = ?", args);
    }
  });

  // Customers: found by card, or (without a card) by folded name and phone,
  // so a second apply makes no one twice; bonus balances and one opening debt.
  store.write([&](Conn& c) {
    // A missing or empty counter reads as 0, and a text that is no number throws.
    auto counter = [&] {
      const Rec stored = c.scalar("SELECT value FROM meta WHERE key = 'next_ccode'");
      const std::string v = stored.is_null() ? "" : key_text(stored);
      const auto n = parse_int(v.empty() ? "0" : v);
      if (!n) throw ValueError("invalid literal for int() with base 10: " + py_repr(v));
      return *n;
    };
    // Called only for its throw: an unreadable counter stops the step before any customer is
    // written.
    counter();
    std::unordered_map<std::string, std::string> cards, by_phone;
    // The separator keeps name and phone apart; without it "Ali1" with "23" and "Ali" with "123"
    // would share a key.
    auto phone_key = [](const std::string& name, const std::string& phone) {
      return fold(std::string_view(name)) + '\x1f' + phone;
    };
    c.each("SELECT code, name, card, phone FROM customers", {}, [&](const Rec& r) {
      const std::string code = key_text(r["code"]);
      if (const std::string card = r["card"].is_null() ? "" : key_text(r["card"]); !card.empty()) cards[card] = code;
      if (const std::string phone = r["phone"].is_null() ? "" : key_text(r["phone"]); !phone.empty())
        by_phone[phone_key(r["name"].is_null() ? "" : key_text(r["name"]), phone)] = code;
    });
    for (const Rec& e : pkg["customers"]) {
      const std::string name = _s(field(e, "name"), 150);
      if (name.empty()) continue;
      const std::string card = _s(field(e, "card"), 40), phone = _s(field(e, "phone"), 40);
      std::string code;
      if (!card.empty()) {
        if (auto it = cards.find(card); it != cards.end()) code = it->second;
      } else if (!phone.empty()) {
        if (auto it = by_phone.find(phone_key(name, phone)); it != by_phone.end()) code = it->second;
      }
      if (code.empty()) {
        code = next_ccode(c);
        // A customer without a card gets the new code in the card column.
        c.execute(
            "INSERT INTO customers (code, name, card, discount, phone, note, source, wholesale, fold) "
            "VALUES (?, ?, ?, ?, ?, ?, 'k', ?, ?)",
            {code, name, card.empty() ? code : card, r2(num0(field(e, "discount"))), phone,
             _s(field(e, "note"), 300), flag(field(e, "wholesale")), fold(std::string_view(name))});
        ++customers_new;
        // Both maps learn the new customer, so a later entry of the same package with that card,
        // or that name and phone, finds it.
        if (!card.empty()) cards[card] = code;
        if (!phone.empty()) by_phone[phone_key(name, phone)] = code;
      }
      // The balance is replaced, not added to: 15 over a stored 20 leaves 15, and a second apply
      // changes nothing more. A bonus of 0 keeps the stored balance.
      if (const double bonus = num0(field(e, "bonus")); bonus != 0)
        c.execute(
            "INSERT INTO bonus (code, balance) VALUES (?, ?) ON CONFLICT(code) DO UPDATE SET balance = excluded.balance",
            {code, r2(bonus)});
      // The opening debt is added once per customer, whatever amount a later package gives.
      if (const double debt = num0(field(e, "debt"));
          debt != 0 && !c.one("SELECT 1 FROM cust_debt WHERE code = ? AND note = ? LIMIT 1", {code, DEBT_NOTE}))
        c.execute("INSERT INTO cust_debt (at, code, delta, note, who) VALUES (?, ?, ?, ?, ?)",
                  {t, code, r2(debt), DEBT_NOTE, who});
    }
    // Reads the counter again after the inserts and stores it as a plain number; when there was
    // none and no customer was added, this creates it.
    c.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('next_ccode', ?)", {std::to_string(counter())});
  });

  // Shop details only where none are set yet.
  const Rec shop = shop_of(pkg["manifest"]);
  // Pairs of the package's key and the store setting it fills.
  static const char* const SHOP[][2] = {
      {"name", "shop_name"}, {"address", "shop_address"}, {"voen", "shop_voen"}, {"phone", "shop_phone"}};
  for (const auto& [key, setting] : SHOP) {
    const Rec v = shop.value(key, Rec());
    if (truthy(v) && store.meta(setting, "").empty()) store.set_meta(setting, _s(v, 200));
  }

  // Logged last, so the entry appears only when every step above has gone through.
  store.log(who, "Dorvane-dan köçürmə: " + py_str(res["new"]) + " yeni mal, " + py_str(res["update"]) +
                     " yeniləndi, " + std::to_string(suppliers_new) + " firma, " + std::to_string(customers_new) +
                     " müştəri");
  // The import's own result is extended, so the answer carries its counts together with the new
  // suppliers, new customers and the backup.
  res["suppliers_new"] = suppliers_new;
  res["customers_new"] = customers_new;
  res["before"] = before;
  return res;
}

void register_transfer_handlers(AdminTable& t) { t.add("h_dv_transfer", &Admin::h_dv_transfer); }

}  // namespace zp
