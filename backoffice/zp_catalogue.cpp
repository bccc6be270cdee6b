// The product list and card, saving products, product codes and the
// quick-pick list.
#include "backoffice/zp_catalogue.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "backoffice/zp_admin_handlers.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

// The text without any white space.
std::string no_spaces(std::string_view s) {
  // Works on code points, so white space outside ASCII goes too; "476 00 01" gives "4760001".
  std::u32string out;
  for (char32_t c : u8_decode(s))
    if (!is_unicode_space(c)) out.push_back(c);
  return u8_encode(out);
}

// A year-month-day text naming a real calendar day.
bool is_iso_date(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  // The digit test comes before std::stoi, which would otherwise throw on letters or accept a
  // sign.
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  const int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // February gets its extra day only in a leap year: "2024-02-29" passes, "2023-02-29" and
  // "1900-02-29" do not.
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// The sort keys of the list and their expressions.
std::optional<std::string> sort_expr(const std::string& key) {
  // The expression goes into the SQL text, where it cannot be bound, so a request's key only picks
  // from this table. The short code is cast to a number so that 9 comes before 10.
  static const std::vector<std::pair<std::string, std::string>> keys = {
      {"name", "p.name"},
      {"no", "p.name"},
      {"bc", "p.barcode"},
      {"grp", "g.name"},
      {"cost", "p.cost"},
      {"price", "p.price"},
      {"stock", "p.stock"},
      {"min", "p.min_stock"},
      {"value", "CASE WHEN p.stock > 0 THEN p.stock * p.cost ELSE 0 END"},
      {"sup", "s.name"},
      {"vat", "COALESCE(p.vat, 1)"},
      {"plu", "CAST(p.code AS INTEGER)"},
  };
  for (const auto& [k, e] : keys)
    if (k == key) return e;
  // An unknown or empty key gives nothing, and product_query falls back to its own order.
  return std::nullopt;
}

// Left joins keep products without a group or supplier. The aliases are the ones the sort
// expressions use, so a query ordered by them needs these joins.
constexpr const char* FROM_LIST =
    " FROM products p LEFT JOIN groups g ON g.code = p.group_code LEFT JOIN suppliers s ON s.id = p.supplier_id";

}  // namespace

// Each condition with question marks pushes its values at once, which keeps `args` in the order of
// `where`. The conditions name only `p` outside their subqueries, so they also work without the
// group and supplier joins; `order` may need both.
ProductQuery product_query(const Rec& d) {
  ProductQuery pq;
  const std::string q = strip(_text(d, "q"));
  const std::string group = _text(d, "group");
  const std::string filter = _text(d, "filter");
  std::vector<std::string> cond;
  // Each filter other than "inactive" sees active products only.
  cond.push_back(filter == "inactive" ? "p.active = 0" : "p.active = 1");
  if (filter == "low") {
    // Products without a minimum are never low; with a minimum of 5, a stock of exactly 5 is.
    cond.push_back("p.min_stock > 0 AND p.stock <= p.min_stock");
  } else if (filter == "zero") {
    cond.push_back("p.stock <= 0");
  } else if (filter == "expiry") {
    // Year-month-day texts sort like the dates they name, so a plain text comparison works. Goods
    // already past their date are included.
    cond.push_back("p.expiry IS NOT NULL AND p.expiry != '' AND p.expiry <= ?");
    pq.args.push_back(local_date(30));
  }
  if (group == "-") {
    // "-" also gathers products whose group code has no group row, the same ones the group summary
    // puts under "-".
    cond.push_back(
        "(p.group_code IS NULL OR p.group_code = '' OR "
        "NOT EXISTS (SELECT 1 FROM groups g2 WHERE g2.code = p.group_code))");
  } else if (!group.empty()) {
    cond.push_back("p.group_code = ?");
    pq.args.push_back(group);
  }
  if (!q.empty()) {
    cond.push_back(
        "(p.fold LIKE ? OR p.barcode = ? OR p.code = ? OR "
        "EXISTS (SELECT 1 FROM barcodes b WHERE b.barcode = ? AND b.unit_code = p.unit_code))");
    // One search text fills four places: part of the folded name, then the exact main barcode,
    // short code and extra barcode.
    pq.args.insert(pq.args.end(), {"%" + fold(std::string_view(q)) + "%", q, q, q});
  }
  for (size_t i = 0; i < cond.size(); ++i) pq.where += (i ? " AND " : "") + cond[i];

  const std::string key = _text(d, "sort");
  const bool desc = _text(d, "dir") == "desc";
  if (auto e = sort_expr(key)) {
    // Weighed goods come first in either direction, because DESC is added only to the sort
    // expression itself. Equal values are ordered by name.
    if (key == "plu") pq.order = "CASE WHEN p.weighted = 1 THEN 0 ELSE 1 END, ";
    pq.order += *e + (desc ? " DESC" : "") + ", p.name";
  } else if (!q.empty()) {
    // Names that begin with the search text come before those that only contain it. This question
    // mark stands in ORDER BY, so its value goes to `order_args`, to be bound after the
    // conditions.
    pq.order = "CASE WHEN p.fold LIKE ? THEN 0 ELSE 1 END, p.name";
    pq.order_args.push_back(fold(std::string_view(q)) + "%");
  } else {
    pq.order = "p.name";
  }
  return pq;
}

// The count and sums cover the whole filtered set, not just the page. With `by_group` the answer
// carries group rows and an empty `list`, and the page query is not run.
Rec CatalogueMixin::h_products(const Rec& d, const Rec&) {
  int64_t limit = _id(_get(d, "limit"));
  // A negative offset starts at the first row.
  const int64_t offset = std::max<int64_t>(0, _id(_get(d, "offset")));
  // No request pulls the whole catalogue: a negative size counts like 0.
  if (limit <= 0) limit = 200;
  if (limit > 500) limit = 500;
  const ProductQuery pq = product_query(d);
  const std::string from_where = " FROM products p WHERE " + pq.where;
  Conn c = store.db();
  const Rec total = c.scalar("SELECT COUNT(*)" + from_where, pq.args);
  // An aggregate without GROUP BY always gives one row, even when nothing matches, so the result
  // can be dereferenced. Negative stock is left out: 10 pieces at cost 2 and -3 at cost 5 sum to
  // 20.
  const Rec sums = *c.one(
      "SELECT COALESCE(SUM(CASE WHEN p.stock > 0 THEN p.stock * p.cost END), 0) AS v, "
      "COALESCE(SUM(CASE WHEN p.stock > 0 THEN p.stock * p.price END), 0) AS pv, "
      "COALESCE(SUM(CASE WHEN p.stock > 0 THEN p.stock END), 0) AS q" +
          from_where,
      pq.args);
  const double value = r2(sums["v"]);
  Rec out{{"list", Rec::array()},           {"total", total},   {"value", value},
          {"cost_sum", value},              {"price_sum", r2(sums["pv"])},
          {"qty_sum", py_round(num(sums["q"]), 3)}, {"onec", onec_on()}};
  if (truthy(_get(d, "by_group"))) {
    Rec groups = Rec::array();
    // Grouping by the joined `g.code` puts products with no group and those with an unknown group
    // code into one null row, which `none` sorts to the end.
    c.each(
        "SELECT COALESCE(g.code, '-') AS code, CASE WHEN g.code IS NULL THEN 'Qrupsuz' ELSE g.name END AS name, "
        "COUNT(*) AS n, COALESCE(SUM(CASE WHEN p.stock > 0 THEN p.stock * p.cost END), 0) AS value, "
        "COALESCE(SUM(CASE WHEN p.stock > 0 THEN p.stock * p.price END), 0) AS pvalue, "
        "MAX(g.code IS NULL) AS none "
        "FROM products p LEFT JOIN groups g ON g.code = p.group_code WHERE " +
            pq.where + " GROUP BY g.code ORDER BY none, name",
        pq.args, [&](const Rec& r) {
          groups.push_back(
              Rec{{"code", r["code"]}, {"name", r["name"]}, {"n", r["n"]}, {"value", r["value"]}, {"pvalue", r["pvalue"]}});
        });
    out["groups"] = std::move(groups);
    return out;
  }
  // The values follow the question marks in the SQL: conditions, order, limit, offset.
  Params args = pq.args;
  args.insert(args.end(), pq.order_args.begin(), pq.order_args.end());
  args.push_back(limit);
  args.push_back(offset);
  c.each(
      "SELECT p.unit_code, p.code, p.name, p.barcode, p.price, p.cost, p.stock, p.min_stock, p.unit_name, "
      "p.weighted, p.active, p.group_code, g.name AS group_name, COALESCE(p.vat, 1) AS vat, s.name AS supplier" +
          std::string(FROM_LIST) + " WHERE " + pq.where + " ORDER BY " + pq.order + " LIMIT ? OFFSET ?",
      args, [&](const Rec& r) { out["list"].push_back(r); });
  return out;
}

Rec CatalogueMixin::h_product(const Rec& d, const Rec&) {
  const std::string uc = _text(d, "unit_code");
  std::optional<Rec> p = store.product(uc);
  if (!p) throw AdminError("Mal tapılmadı");
  Rec& card = *p;
  {
    Conn c = store.db();
    Rec bcs = Rec::array();
    c.each("SELECT barcode FROM barcodes WHERE unit_code = ? ORDER BY barcode", {uc},
           [&](const Rec& r) { bcs.push_back(r["barcode"]); });
    const Rec main = card.value("barcode", Rec());
    // A main barcode kept only in the product row is put in front, so the card shows it too.
    if (main.is_string() && !main.get_ref<const std::string&>().empty()) {
      bool there = false;
      for (const Rec& b : bcs) there = there || b == main;
      if (!there) bcs.insert(bcs.begin(), main);
    }
    Rec moves = Rec::array();
    c.each("SELECT at, delta, after, reason, ref, who FROM stock_log WHERE unit_code = ? ORDER BY id DESC LIMIT 12",
           {uc}, [&](const Rec& r) { moves.push_back(r); });
    double sold = 0;
    // Refunds count against sales: 5 sold and 2 returned give 3.
    store.product_lines(c, uc, local_date(-30),
                        [&](const Rec& s, const Rec& qty) { sold += s["kind"] == "refund" ? -num(qty) : num(qty); });
    card["barcodes"] = std::move(bcs);
    card["moves"] = std::move(moves);
    card["sold_30"] = r2(sold);
  }
  card["onec"] = onec_on();
  bool quick = false;
  for (const Rec& q : _quick()) quick = quick || q == Rec(uc);
  card["quick"] = quick;
  const Rec code = card.value("code", Rec());
  // The short code is shown as a PLU for weighed goods only; others get an empty text.
  card["plu"] = truthy(card.value("weighted", Rec())) && !code.is_null() ? Rec(py_str(code)) : Rec("");
  return card;
}

std::string short_code(const std::string& unit_code) {
  // Drops the leading letter. The unit code must not be empty, since substr(1) throws on an empty
  // text.
  std::string s = unit_code.substr(1);
  // With nothing but zeros the search gives npos and erase clears the whole text, which the next
  // line turns into "0".
  s.erase(0, s.find_first_not_of('0'));
  return s.empty() ? "0" : s;
}

// `next_pcode` holds the last number used, so 41 gives K000042 and stores 42. A missing or blank
// value starts from 0.
std::string CatalogueMixin::_new_code(Conn& c) {
  const Rec v = c.scalar("SELECT value FROM meta WHERE key = 'next_pcode'");
  const std::string t = v.is_null() ? std::string() : strip(py_str(v));
  int64_t n = 0;
  if (!t.empty()) {
    auto p = parse_int(t);
    if (!p) throw ValueError("next_pcode: " + t);
    n = *p;
  }
  // Numbers whose code already belongs to a product are skipped, so a counter that lags behind
  // cannot give a code twice.
  std::string code;
  do {
    ++n;
    char buf[32];
    std::snprintf(buf, sizeof buf, "K%06lld", static_cast<long long>(n));
    code = buf;
  } while (c.one("SELECT 1 FROM products WHERE unit_code = ?", {code}));
  // Written through `c`, so the counter is undone together with the product when the caller's
  // transaction fails.
  DataStore::put_meta(c, "next_pcode", std::to_string(n));
  return code;
}

// Checks the request's own values first and those that need the database inside the transaction,
// so nothing can change between check and write. An exception thrown there leaves nothing stored,
// not even the row already inserted or updated.
Rec CatalogueMixin::h_product_save(const Rec& d, const Rec& user) {
  _need_standalone();
  const std::string name = squeeze_spaces(_text(d, "name"));
  if (name.empty()) throw AdminError("Malın adını yazın");
  const double price = _f(_get(d, "price")), cost = _f(_get(d, "cost")), min_stock = _f(_get(d, "min_stock"));
  if (price < 0 || cost < 0) throw AdminError("Qiymət mənfi ola bilməz");
  std::vector<std::string> bcs;
  if (const Rec list = _get(d, "barcodes"); list.is_array()) {
    for (const Rec& b : list) {
      if (!b.is_string() && !b.is_number()) continue;
      std::string t = no_spaces(py_str(b));
      // Blank and repeated entries are dropped after the white space is gone, so "12 3" and "123"
      // count as one. The first left over becomes the main barcode.
      bool seen = t.empty();
      for (const std::string& x : bcs) seen = seen || x == t;
      if (!seen) bcs.push_back(std::move(t));
    }
  }
  const std::string uc = _text(d, "unit_code"), ts = now();
  std::vector<std::string> logs;
  // Only the first ten characters count, so a date followed by a time is accepted.
  const std::string expiry = u8_prefix(strip(_text(d, "expiry")), 10);
  if (!expiry.empty() && !is_iso_date(expiry)) throw AdminError("Son istifadə tarixi düzgün deyil");
  const bool weighted = truthy(_get(d, "weighted"));
  std::string plu;
  // The PLU is read for weighed goods only and keeps just its digits; when none remain, the short
  // code stays as it is.
  if (weighted)
    for (char ch : _text(d, "plu"))
      if (ch >= '0' && ch <= '9') plu += ch;
  std::string unit_name = _text(d, "unit_name");
  if (unit_name.empty()) unit_name = "ədəd";
  const std::string group_code = _text(d, "group_code");
  const int no_discount = truthy(_get(d, "no_discount")) ? 1 : 0;

  std::string saved;
  store.write([&](Conn& c) {
    if (!plu.empty() && _plu_taken(c, plu, uc)) throw AdminError("PLU " + plu_text(plu) + " başqa maldadır");
    for (const std::string& b : bcs) {
      // The join ignores barcodes whose product no longer exists; the insert further down takes
      // those over.
      auto hit = c.one(
          "SELECT p.name FROM barcodes b JOIN products p ON p.unit_code = b.unit_code "
          "WHERE b.barcode = ? AND b.unit_code != ? LIMIT 1",
          {b, uc});
      if (hit) throw AdminError("Barkod " + b + " artıq «" + py_str((*hit)["name"]) + "» malındadır");
    }
    std::optional<Rec> old;
    if (!uc.empty()) old = c.one("SELECT price FROM products WHERE unit_code = ?", {uc});
    const std::string main_bc = bcs.empty() ? std::string() : bcs.front();
    // Also reached when the request names a unit code that is not stored: the product is then made
    // under a new code, not the one sent.
    if (!old) {
      saved = _new_code(c);
      c.execute(
          "INSERT INTO products (unit_code, code, name, barcode, price, weighted, unit_name, coef, group_code, "
          "no_discount, active, updated_at, fold, cost, stock, min_stock, source, old_price, price_changed_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?, 1, ?, ?, ?, 0, ?, 'k', 0, ?)",
          {saved, short_code(saved), name, main_bc, r2(price), weighted ? 1 : 0, unit_name, group_code, no_discount, ts,
           fold(std::string_view(name)), py_round(cost, 4), min_stock, ts});
      logs.push_back("Yeni mal: " + name + " (" + saved + ")");
    } else {
      saved = uc;
      const double stored = num((*old)["price"]);
      const bool changed = std::fabs(stored - price) > 0.0001;
      // Only an explicit false makes the product inactive; a missing or different value makes it
      // active.
      const Rec active_v = _get(d, "active");
      c.execute(
          "UPDATE products SET name = ?, barcode = ?, price = ?, weighted = ?, unit_name = ?, group_code = ?, "
          "no_discount = ?, active = ?, updated_at = ?, fold = ?, cost = ?, min_stock = ? WHERE unit_code = ?",
          {name, main_bc, r2(price), weighted ? 1 : 0, unit_name, group_code, no_discount,
           active_v.is_boolean() && !active_v.get<bool>() ? 0 : 1, ts, fold(std::string_view(name)), py_round(cost, 4), min_stock,
           saved});
      // `old_price` and its time move only on a real change of price, so saving the card for
      // another reason keeps them.
      if (changed) {
        c.execute("UPDATE products SET old_price = ?, price_changed_at = ? WHERE unit_code = ?",
                  {(*old)["price"].is_null() ? Rec(0) : (*old)["price"], ts, saved});
        logs.push_back("Qiymət dəyişdi: " + name + " " + fixed2(stored) + " → " + fixed2(price));
      }
    }
    // Replaces the short code given at creation. Leading zeros are dropped, so "007" is stored as
    // "7".
    if (!plu.empty()) c.execute("UPDATE products SET code = ? WHERE unit_code = ?", {plu_text(plu), saved});

    const std::string box = no_spaces(_text(d, "box_barcode"));
    const double box_qty = _f(_get(d, "box_qty")), box_price = _f(_get(d, "box_price")),
                 wholesale = _f(_get(d, "wholesale_price"));
    if (!box.empty()) {
      for (const std::string& b : bcs)
        if (b == box) throw AdminError("Qutu barkodu malın öz barkodundan fərqli olmalıdır");
      auto hit = c.one(
          "SELECT p.name FROM barcodes b JOIN products p ON p.unit_code = b.unit_code WHERE b.barcode = ? LIMIT 1",
          {box});
      if (!hit) hit = c.one("SELECT name FROM products WHERE box_barcode = ? AND unit_code != ? LIMIT 1", {box, saved});
      if (hit) throw AdminError("Qutu barkodu " + box + " artıq «" + py_str((*hit)["name"]) + "» malındadır");
    }
    // A box barcode or a box price makes the product boxed, and a box must then hold more than one
    // piece. Without either, the quantity is stored as 0.
    const bool boxed = !box.empty() || box_price != 0;
    if (boxed && box_qty <= 1) throw AdminError("Qutuda neçə ədəd olduğunu yazın");
    if (box_qty < 0 || box_price < 0 || wholesale < 0) throw AdminError("Mənfi dəyər ola bilməz");
    c.execute(
        "UPDATE products SET expiry = ?, box_barcode = ?, box_qty = ?, box_price = ?, wholesale_price = ? "
        "WHERE unit_code = ?",
        {expiry.empty() ? Rec() : Rec(expiry), box.empty() ? Rec() : Rec(box), boxed ? box_qty : 0.0, r2(box_price),
         r2(wholesale), saved});
    // The stored set is replaced as a whole, so a barcode left out of the request is removed. The
    // check above has already refused barcodes that belong to another product.
    c.execute("DELETE FROM barcodes WHERE unit_code = ?", {saved});
    for (const std::string& b : bcs)
      c.execute("INSERT OR REPLACE INTO barcodes (barcode, unit_code) VALUES (?, ?)", {b, saved});
    // The quick-pick mark and the log lines go with the product, or nothing does.
    if (d.is_object() && d.contains("quick")) _set_quick(saved, truthy(d["quick"]));
    for (const std::string& l : logs) DataStore::put_log(c, _user_name(user), l);
  });
  // The write has ended here, so the card is built from the stored rows; the second argument
  // carries just the code and name.
  return read_after_stored([&] { return h_product(Rec{{"unit_code", saved}}, user); },
                           Rec{{"unit_code", saved}, {"name", name}});
}

// ---- the quick-pick list

namespace {

// Gives an empty array for empty text, broken JSON and JSON of another type, so callers can always
// loop over the result.
Rec _parse_quick(const std::string& raw) {
  if (raw.empty()) return Rec::array();
  try {
    Rec v = parse_json(raw);
    if (v.is_array()) return v;
  } catch (const std::exception&) {
    // an unreadable list is an empty one, as the list's reader promises
  }
  return Rec::array();
}

}  // namespace

Rec quick_list(const DataStore& s) { return _parse_quick(s.meta("quick_list", "")); }

Rec quick_change(DataStore& s, const std::function<bool(Rec& list)>& change) {
  return s.write([&](Conn& c) {
    // Read through the transaction's own connection, so changes made earlier in the same
    // transaction are seen.
    Rec list = _parse_quick(s.meta("quick_list", "", &c));
    if (change(list)) {
      // ", " between entries, non-ASCII escaped.
      std::string out = "[";
      // The text starts as "[", so a length above 1 means an entry is already there and a
      // separator is due: two codes give ["K000001", "K000002"].
      for (const Rec& v : list) out += (out.size() > 1 ? ", " : "") + v.dump(-1, ' ', true);
      DataStore::put_meta(c, "quick_list", out + "]");
    }
    return list;
  });
}

Rec CatalogueMixin::_quick() { return quick_list(store); }

void CatalogueMixin::_set_quick(const std::string& code, bool on) {
  quick_change(store, [&](Rec& list) {
    const Rec key = code;
    // The first equal entry settles the outcome. Erasing makes the iterator invalid, so the
    // function returns at once and does not go on looping.
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it != key) continue;
      if (on) return false;
      list.erase(it);
      return true;
    }
    // Taking off a code that is not listed changes nothing, so false keeps the list from being
    // written.
    if (!on) return false;
    list.push_back(key);
    return true;
  });
}

void register_catalogue_handlers(AdminTable& t) {
  t.add("h_products", &Admin::h_products);
  t.add("h_product", &Admin::h_product);
  t.add("h_product_save", &Admin::h_product_save);
}

}  // namespace zp
