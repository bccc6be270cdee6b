// Catalogue upload from 1C: groups, products, extra barcodes and customers
// written in one transaction. Products are never deleted, only made inactive,
// so old receipts keep their goods.
#include <set>

#include "core/pyvalue.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

// A required key of an upload record; the error text names the key.
const Rec& need(const Rec& r, const char* key) {
  if (!r.is_object() || !r.contains(key)) throw ValueError(std::string("'") + key + "'");
  return r[key];
}

// The record's value, or `dflt` when it is missing or empty.
Rec or_default(const Rec& r, const char* key, const Rec& dflt) {
  if (!r.is_object() || !r.contains(key) || !truthy(r[key])) return dflt;
  return r[key];
}

Rec flag(const Rec& r, const char* key) { return (r.is_object() && r.contains(key) && truthy(r[key])) ? 1 : 0; }

std::string fold_name(const Rec& name) { return fold(name.is_string() || is_empty(name) ? name : Rec(py_str(name))); }

constexpr const char* PRODUCT_UPSERT =
    "INSERT INTO products (unit_code, code, name, barcode, price, weighted, unit_name, coef,\n"
    "        group_code, no_discount, active, updated_at, fold) VALUES (?,?,?,?,?,?,?,?,?,?,1,?,?)\n"
    "        ON CONFLICT(unit_code) DO UPDATE SET code=excluded.code, name=excluded.name,\n"
    "        barcode=excluded.barcode, price=excluded.price, weighted=excluded.weighted,\n"
    "        unit_name=excluded.unit_name, coef=excluded.coef, group_code=excluded.group_code,\n"
    "        no_discount=excluded.no_discount, active=1, updated_at=excluded.updated_at, fold=excluded.fold,\n"
    "        old_price=CASE WHEN products.price <> excluded.price THEN products.price ELSE products.old_price END,\n"
    "        price_changed_at=CASE WHEN products.price <> excluded.price THEN excluded.updated_at\n"
    "        ELSE products.price_changed_at END RETURNING rowid";

// A customer the till already has keeps what the till owns (phone, note,
// wholesale, source, syn); only the fields 1C sends change.
constexpr const char* CUSTOMER_UPSERT =
    "INSERT INTO customers (code, name, card, discount, group_code, fold) VALUES (?,?,?,?,?,?) "
    "ON CONFLICT(code) DO UPDATE SET name=excluded.name, card=excluded.card, discount=excluded.discount, "
    "group_code=excluded.group_code, fold=excluded.fold";

}  // namespace

int64_t DataStore::replace_catalog(const std::vector<Rec>& groups, const std::vector<Rec>& products,
                                   const std::optional<std::vector<Rec>>& customers, bool full) {
  const std::string ts = zp::now();
  return write([&](Conn& c) {
    if (full) {
      c.execute("DELETE FROM barcodes");
      // The codes of this upload; the rest are made inactive at the end. Rows
      // that stay as they were are never written, so the search's change log
      // holds only what really changed.
      c.exec_script("CREATE TEMP TABLE IF NOT EXISTS loaded_rows (r INTEGER PRIMARY KEY); DELETE FROM loaded_rows");
    }
    for (const Rec& g : groups)
      c.execute("INSERT OR REPLACE INTO groups (code, name, parent) VALUES (?, ?, ?)",
                {need(g, "code"), need(g, "name"), or_default(g, "parent", "")});

    for (const Rec& p : products) {
      const Rec& unit = need(p, "unit_code");
      const Rec& name = need(p, "name");
      if (name.is_null()) throw ValueError("NOT NULL constraint failed: products.name");
      Rec barcode = or_default(p, "barcode", "");
      const Rec row = c.scalar(PRODUCT_UPSERT, {unit, or_default(p, "code", ""), name, barcode, r2(p.contains("price") ? p["price"] : Rec()),
                                 flag(p, "weighted"), or_default(p, "unit_name", ""), or_default(p, "coef", 1),
                                 or_default(p, "group_code", ""), flag(p, "no_discount"), ts, fold_name(name)});
      if (full) c.execute("INSERT OR IGNORE INTO loaded_rows (r) VALUES (?)", {row});
      Rec extra = Rec::array();
      if (p.contains("barcodes") && truthy(p["barcodes"])) {
        const Rec& list = p["barcodes"];
        if (list.is_array()) extra = list;
        else extra.push_back(list);
      } else if (truthy(barcode)) {
        extra.push_back(barcode);
      }
      for (const Rec& b : extra)
        if (truthy(b)) c.execute("INSERT OR REPLACE INTO barcodes (barcode, unit_code) VALUES (?, ?)", {b, unit});
    }

    if (customers) {
      std::set<std::string> loaded;
      for (const Rec& k : *customers) {
        const Rec& code = need(k, "code");
        const Rec& name = need(k, "name");
        c.execute(CUSTOMER_UPSERT, {code, name, or_default(k, "card", ""), or_default(k, "discount", 0),
                                    or_default(k, "group_code", ""), fold_name(name)});
        loaded.insert(code.is_string() ? code.get<std::string>() : py_str(code));
      }
      // A full list replaces 1C's customers; those it still holds were updated
      // in place above, so only the ones it dropped go.
      if (full) {
        for (const Rec& row : c.query("SELECT code FROM customers WHERE COALESCE(source, '1c') <> 'k'")) {
          const Rec& code = row["code"];
          if (!code.is_string() || !loaded.count(code.get<std::string>()))
            c.execute("DELETE FROM customers WHERE code IS ?", {code});
        }
      }
    }
    if (full) {
      c.execute("UPDATE products SET active = 0 WHERE active IS NOT 0 AND rowid NOT IN (SELECT r FROM loaded_rows)");
      c.execute("DELETE FROM loaded_rows");
    }
    trim_product_changes(c);
    return c.scalar("SELECT COUNT(*) FROM products WHERE active = 1").get<int64_t>();
  });
}

}  // namespace zp
