// In-store and scale barcodes, product groups and count sheets, look-ups,
// recent price changes and bulk product changes.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

#include "backoffice/zp_admin_handlers.h"
#include "backoffice/zp_catalogue.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

// A setting read as a whole number (on `c` when given); missing or empty gives `dflt`.
int64_t meta_int(const DataStore& s, const std::string& key, int64_t dflt, Conn* c = nullptr) {
  // Text that is not a whole number throws ValueError naming the key, so a mistyped setting stops
  // the caller instead of quietly acting as the default.
  const std::string t = strip(s.meta(key, "", c));
  if (t.empty()) return dflt;
  auto n = parse_int(t);
  if (!n) throw ValueError(key + ": " + t);
  return *n;
}

// Pads on the left but does not cut: padded(42, 4) gives "0042", while padded(12345, 4) stays
// "12345". A caller that needs an exact length has to trim the result itself.
std::string padded(int64_t n, int width) {
  std::string t = std::to_string(n);
  return t.size() < static_cast<size_t>(width) ? std::string(width - t.size(), '0') + t : t;
}

// A string of zeros comes back empty, because erase(0, npos) removes everything; "007" gives "7".
// This matches what LTRIM(code, '0') yields in the queries below, so the two forms can be
// compared.
std::string strip_zeros(std::string t) {
  t.erase(0, t.find_first_not_of('0'));
  return t;
}

}  // namespace

// Weights run 1, 3, 1, 3 from the left, and the outer % 10 turns a result of 10 into 0. For
// "200000000001" the sum is 2 + 3 = 5, so the check digit is 5. The input must hold digits only,
// since no character is tested here.
char ean13_check(std::string_view twelve) {
  int sum = 0;
  for (size_t i = 0; i < twelve.size() && i < 12; ++i) sum += (twelve[i] - '0') * (i % 2 ? 3 : 1);
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Brings a PLU given as text or number to one form without leading zeros: " 0042 " gives "42" and
// "000" gives "0". Empty input, signs and letters throw ValueError. The digits stay text, so a
// long PLU cannot overflow.
std::string plu_text(const Rec& plu) {
  const std::string t = strip(plu.is_string() ? plu.get<std::string>() : py_str(plu));
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos)
    throw ValueError("invalid literal for int(): " + py_repr(plu));
  const std::string s = strip_zeros(t);
  return s.empty() ? "0" : s;
}

// ---- barcodes

Rec CatalogueMixin::h_new_barcode(const Rec&, const Rec&) {
  // The counter is read and moved on in one transaction: no code goes out twice.
  return store.write([&](Conn& c) {
    // Read on `c`, the connection that also stores the new value. From a counter of 0 the first
    // number is 1, the body "200000000001" and the code "2000000000015".
    int64_t n = meta_int(store, "next_ibar20", 0, &c);
    std::string code;
    do {
      ++n;
      std::string ten = padded(n, 10);
      // Only the last ten digits go into the code, which keeps the body at exactly 12 characters
      // even once the counter has outgrown ten digits.
      std::string body = "20" + ten.substr(ten.size() - 10);
      code = body + ean13_check(body);
    } while (c.one("SELECT 1 FROM barcodes WHERE barcode = ?", {code}));
    // What is stored is the last number used, not the next free one, which is why the loop
    // increments before building a code. Numbers skipped because their code was taken are not
    // tried again.
    DataStore::put_meta(c, "next_ibar20", std::to_string(n));
    return Rec{{"barcode", code}};
  });
}

ScaleFmt CatalogueMixin::_scale_fmt() { return scale_fmt(store); }

std::string CatalogueMixin::_weight_barcode(const Rec& plu) { return weight_barcode(store, plu); }

ScaleFmt scale_fmt(const DataStore& store) {
  ScaleFmt f;
  std::string raw = store.meta("scale_prefixes", "22");
  std::vector<std::string> parts;
  // Blank entries between commas are dropped, so "22,,23 " reads as two prefixes.
  for (const std::string& p : split(raw, ','))
    if (std::string t = strip(p); !t.empty()) parts.push_back(t);
  // "22" wins wherever it stands in the list, and also when the list is empty; otherwise the first
  // entry is used. "21, 22" gives "22", but "21,23" gives "21".
  f.prefix = parts.empty() || std::find(parts.begin(), parts.end(), "22") != parts.end() ? "22" : parts.front();
  // A negative length from the settings counts as none.
  f.code_len = static_cast<int>(std::clamp<int64_t>(meta_int(store, "scale_code_len", 5), 0, 12));
  // Each length is capped on its own at 12, the number of digits before the check digit. With
  // prefix "22" the defaults of 5 and 5 fill those 12 exactly; other settings may not, and
  // weight_barcode evens that out.
  f.weight_len = static_cast<int>(std::clamp<int64_t>(meta_int(store, "scale_weight_len", 5), 0, 12));
  return f;
}

// Builds the label code of a weighed product with the weight field left at zero. With the default
// settings PLU 42 gives "22" + "00042" + "00000", and check digit 8 makes it "2200042000008".
std::string weight_barcode(const DataStore& store, const Rec& plu) {
  const ScaleFmt f = scale_fmt(store);
  std::string digits = plu_text(plu);
  const size_t len = static_cast<size_t>(f.code_len);
  // A PLU longer than the field keeps its last digits: 1234567 in a field of five becomes "34567".
  if (digits.size() < len) digits = std::string(len - digits.size(), '0') + digits;
  else digits = digits.substr(digits.size() - len);
  std::string body = f.prefix + digits + std::string(f.weight_len, '0');
  // Works both ways: a body that is too short gets zeros on the right, one that is too long loses
  // its tail.
  body.resize(12, '0');
  // plu_text has already limited the PLU to digits, so a stray character here can only come from
  // the prefix setting. It has to be caught before ean13_check, which does arithmetic on each
  // character.
  if (body.find_first_not_of("0123456789") != std::string::npos) throw ValueError("barkod: " + body);
  return body + ean13_check(body);
}

// Compares without leading zeros, so a stored "00042" clashes with PLU 42. `code` is the unit code
// of the product being edited; leaving it out lets a product keep its own PLU. Goods not sold by
// weight do not count.
bool CatalogueMixin::_plu_taken(Conn& c, const Rec& plu, const std::string& code) {
  return c
      .one("SELECT 1 FROM products WHERE weighted = 1 AND LTRIM(COALESCE(code, ''), '0') = ? AND unit_code != ? "
           "LIMIT 1",
           {plu_text(plu), code})
      .has_value();
}

// Settles on a PLU in three steps: the one asked for, then the product's own code, then the lowest
// free number. A requested PLU that is taken is refused outright, whereas an empty or overlong one
// falls through to the next step. Nothing is written, so the answer reserves no PLU.
Rec CatalogueMixin::h_weight_barcode(const Rec& d, const Rec&) {
  const std::string uc = _text(d, "unit_code");
  const size_t len = static_cast<size_t>(_scale_fmt().code_len);
  std::string chosen;
  {
    Conn c = store.db();
    std::string asked;
    // Anything but digits is dropped, so "PLU 42" asks for 42 and text without digits counts as
    // not asked.
    for (char ch : _text(d, "plu"))
      if (ch >= '0' && ch <= '9') asked += ch;
    if (!asked.empty() && asked.size() <= len) {
      if (_plu_taken(c, asked, uc)) throw AdminError("PLU " + plu_text(asked) + " başqa maldadır");
      chosen = plu_text(asked);
    }
    if (chosen.empty() && !uc.empty()) {
      auto p = c.one("SELECT code, weighted FROM products WHERE unit_code = ?", {uc});
      if (p && num((*p)["weighted"]) == 1) {
        const std::string own = strip_zeros((*p)["code"].is_null() ? std::string() : py_str((*p)["code"]));
        // The digit test must stand before _plu_taken, because plu_text inside it throws on a code
        // with letters. Here such a code should merely be passed over.
        if (!own.empty() && own.size() <= len && own.find_first_not_of("0123456789") == std::string::npos &&
            !_plu_taken(c, own, uc))
          chosen = own;
      }
    }
    if (chosen.empty()) {
      // Collects the PLUs of the other weighted goods in one query, then counts up from 1 to the
      // first gap: with 1, 2 and 4 in use the answer is 3.
      std::set<std::string> used;
      c.each("SELECT LTRIM(COALESCE(code, ''), '0') AS p FROM products WHERE weighted = 1 AND unit_code != ?", {uc},
             [&](const Rec& r) { used.insert(py_str(r["p"])); });
      int64_t n = 1;
      while (used.count(std::to_string(n))) ++n;
      chosen = std::to_string(n);
    }
  }
  return Rec{{"plu", chosen}, {"barcode", _weight_barcode(chosen)}};
}

// ---- groups and count sheets

Rec CatalogueMixin::h_groups(const Rec&, const Rec&) {
  Rec list = Rec::array();
  Conn c = store.db();
  // The active test belongs in the join condition: in a WHERE clause it would drop groups without
  // active products. COUNT(p.unit_code) ignores the NULLs of such groups and gives them 0.
  c.each(
      "SELECT g.code AS code, g.name AS name, COUNT(p.unit_code) AS n FROM groups g "
      "LEFT JOIN products p ON p.group_code = g.code AND p.active = 1 GROUP BY g.code ORDER BY g.name",
      {}, [&](const Rec& r) { list.push_back(r); });
  return Rec{{"list", std::move(list)}};
}

Rec CatalogueMixin::h_group_save(const Rec& d, const Rec&) {
  _need_standalone();
  const std::string name = squeeze_spaces(_text(d, "name"));
  if (name.empty()) throw AdminError("Qrupun adını yazın");
  std::string code = _text(d, "code");
  // A new code's counter moves on with its row, or not at all.
  store.write([&](Conn& c) {
    if (code.empty()) {
      // With the counter at 7 and G0008 already taken, the group gets G0009 and 9 is stored. Past
      // 9999 the code simply grows a digit.
      int64_t n = meta_int(store, "next_gcode", 0, &c) + 1;
      while (c.one("SELECT 1 FROM groups WHERE code = ?", {"G" + padded(n, 4)})) ++n;
      DataStore::put_meta(c, "next_gcode", std::to_string(n));
      code = "G" + padded(n, 4);
    }
    // Replaces the whole row, so saving an existing group also resets its parent to empty.
    c.execute("INSERT OR REPLACE INTO groups (code, name, parent) VALUES (?, ?, '')", {code, name});
  });
  return Rec{{"code", code}, {"name", name}};
}

Rec CatalogueMixin::h_group_products(const Rec& d, const Rec&) {
  const std::string group = _text(d, "group");
  std::string sql =
      "SELECT unit_code, name, barcode, stock, unit_name, cost, price FROM products WHERE active = 1";
  Params args;
  // "-" asks for products without a group, whether stored as empty or NULL, and "*" for all active
  // products. Other values are matched as a group code.
  if (group == "-") {
    sql += " AND (group_code = '' OR group_code IS NULL)";
  } else if (group != "*") {
    sql += " AND group_code = ?";
    args.push_back(group);
  }
  sql += " ORDER BY name";
  // The cap holds for a single group and for ungrouped goods; the "*" list comes back whole.
  if (group != "*") sql += " LIMIT 2000";
  Rec list = Rec::array();
  Conn c = store.db();
  c.each(sql, args, [&](const Rec& r) { list.push_back(r); });
  return Rec{{"list", std::move(list)}};
}

// ---- look-ups

Rec CatalogueMixin::h_find(const Rec& d, const Rec&) {
  const std::string q = strip(_text(d, "q"));
  if (q.empty()) return Rec{{"list", Rec::array()}};
  // The barcode is tried first, and only if it finds nothing is a query of up to six digits tried
  // as a product code. An exact hit ends the look-up unless `suggest` is set, in which case the
  // general search runs anyway.
  std::optional<Rec> p = store.by_barcode(q);
  if (!p && q.size() <= 6 && q.find_first_not_of("0123456789") == std::string::npos) p = store.by_code(q);
  if (p && !truthy(_get(d, "suggest"))) return Rec{{"exact", *p}, {"list", Rec::array({*p})}};
  // Zero means the default of 20; a negative limit becomes 1 and one above 50 becomes 50.
  int64_t limit = _id(_get(d, "limit"));
  if (limit == 0) limit = 20;
  limit = std::clamp<int64_t>(limit, 1, 50);
  Rec list = Rec::array();
  for (Rec& r : store.search(q, limit)) list.push_back(std::move(r));
  return Rec{{"list", std::move(list)}};
}

Rec CatalogueMixin::h_search_all(const Rec& d, const Rec&) {
  const std::string q = strip(_text(d, "q"));
  Rec products = Rec::array(), firms = Rec::array(), customers = Rec::array();
  if (!q.empty()) {
    const std::string any = "%" + q + "%";
    {
      Conn c = store.db();
      // Supplier names are lowered on both sides at query time, while customers are matched on
      // their stored `fold` column, so the search text has to pass through the same fold(). Phones
      // and cards are compared with the text as typed.
      c.each("SELECT id, name, phone FROM suppliers WHERE lower(name) LIKE ? OR phone LIKE ? ORDER BY name LIMIT 5",
             {"%" + lower(q) + "%", any}, [&](const Rec& r) { firms.push_back(r); });
      c.each(
          "SELECT code, name, phone, card FROM customers WHERE fold LIKE ? OR phone LIKE ? OR card LIKE ? "
          "ORDER BY name LIMIT 5",
          {"%" + fold(std::string_view(q)) + "%", any, any}, [&](const Rec& r) { customers.push_back(r); });
    }
    for (Rec& r : store.search(q, 8)) products.push_back(std::move(r));
  }
  return Rec{{"products", std::move(products)}, {"firms", std::move(firms)}, {"customers", std::move(customers)}};
}

Rec CatalogueMixin::h_price_changed(const Rec& d, const Rec&) {
  int64_t days = _id(_get(d, "days"));
  if (days == 0) days = 7;
  // Far enough either way to keep the clock arithmetic in range.
  days = std::clamp<int64_t>(days, -1000000, 1000000);
  // The bound is compared with price_changed_at as text. That works because a year-first,
  // fixed-width form sorts in time order, so the column has to keep this layout.
  const std::string from = local_time_text(std::time(nullptr) - static_cast<std::time_t>(days) * 86400, "%Y-%m-%dT%H:%M:%S");
  Rec list = Rec::array();
  Conn c = store.db();
  c.each(
      "SELECT unit_code, name, barcode, price, old_price, unit_name, weighted FROM products "
      "WHERE active = 1 AND price_changed_at >= ? ORDER BY name LIMIT 500",
      {from}, [&](const Rec& r) { list.push_back(r); });
  return Rec{{"list", std::move(list)}};
}

// ---- bulk changes

Rec CatalogueMixin::h_products_bulk(const Rec& d, const Rec& user) {
  _need_standalone();
  Params codes;
  if (const Rec list = _get(d, "codes"); list.is_array()) {
    // Empty entries are skipped and reading stops at 5000 codes; later ones are ignored, and the
    // returned n shows how many were taken. It counts codes, repeats included, not rows changed.
    for (const Rec& v : list) {
      if (codes.size() == 5000) break;
      if (!truthy(v)) continue;
      codes.push_back(v.is_string() ? v : Rec(py_str(v)));
    }
  }
  if (codes.empty()) throw AdminError("Mal seçilməyib");
  const std::string action = _text(d, "action");
  std::string marks;
  for (size_t i = 0; i < codes.size(); ++i) marks += i ? ",?" : "?";
  store.write([&](Conn& c) {
    // The column name is joined into the SQL text, so it must come from the literals below and not
    // from the request. The value and the codes are bound as parameters.
    std::string column;
    Rec value;
    if (action == "group") {
      column = "group_code";
      value = _text(d, "group_code");
    } else if (action == "inactive" || action == "active") {
      column = "active";
      value = action == "active" ? 1 : 0;
    } else if (action == "vat1" || action == "vat0") {
      column = "vat";
      value = action == "vat1" ? 1 : 0;
    } else if (action == "supplier") {
      column = "supplier_id";
      value = _id(_get(d, "supplier_id"));
    } else if (action == "min") {
      column = "min_stock";
      value = _f_lenient(_get(d, "value"));
    } else {
      // Thrown before the UPDATE, so an unknown action changes no product and leaves no log line.
      throw AdminError("Naməlum əməliyyat");
    }
    // The new value goes first because SET's placeholder precedes those of the IN list.
    Params args{value};
    args.insert(args.end(), codes.begin(), codes.end());
    c.execute("UPDATE products SET " + column + " = ? WHERE unit_code IN (" + marks + ")", args);
    DataStore::put_log(c, _user_name(user), "Toplu dəyişiklik (" + action + "): " + std::to_string(codes.size()) + " mal");
  });
  return Rec{{"n", static_cast<int64_t>(codes.size())}};
}

void register_catalogue_codes_handlers(AdminTable& t) {
  t.add("h_new_barcode", &Admin::h_new_barcode);
  t.add("h_weight_barcode", &Admin::h_weight_barcode);
  t.add("h_groups", &Admin::h_groups);
  t.add("h_group_save", &Admin::h_group_save);
  t.add("h_group_products", &Admin::h_group_products);
  t.add("h_find", &Admin::h_find);
  t.add("h_search_all", &Admin::h_search_all);
  t.add("h_price_changed", &Admin::h_price_changed);
  t.add("h_products_bulk", &Admin::h_products_bulk);
}

}  // namespace zp
