// Catalogue look-ups, group lists and the product search. Active products
// only, except product(), which also finds what 1C has withdrawn.
#include <unordered_map>

#include "core/pyvalue.h"
#include "core/text.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

std::string text_of(const Rec& v) {
  if (v.is_null()) return "";
  return v.is_string() ? v.get<std::string>() : py_str(v);
}

// Products in no group: no code (empty or NULL), "0", or a code that groups
// lacks. NULL must be named: NOT IN gives NULL for it, which would hide the
// product from every group and from "Qrupsuz" alike.
constexpr const char* NO_GROUP =
    "active = 1 AND (group_code IS NULL OR group_code = '' OR group_code = '0' OR "
    "group_code NOT IN (SELECT code FROM groups))";

}  // namespace

std::optional<Rec> DataStore::product(const Rec& unit_code) const {
  Conn c = db();
  return c.one("SELECT * FROM products WHERE unit_code = ?", {text_of(unit_code)});
}

std::optional<Rec> DataStore::priced_product(const Rec& unit_code, Conn* c) const {
  static const char* const sql =
      "SELECT unit_code, code, name, barcode, price, wholesale_price, box_qty, box_price, no_discount, cost, stock, "
      "weighted, unit_name FROM products WHERE unit_code = ?";
  return _read(c, [&](Conn& on) { return on.one(sql, {text_of(unit_code)}); });
}

std::optional<Rec> DataStore::by_barcode(const std::string& code) const {
  // One statement: the compound gives its first part's rows first, so an
  // extra barcode wins over a main one.
  Conn c = db();
  return c.one(
      "SELECT p.* FROM barcodes b JOIN products p ON p.unit_code = b.unit_code WHERE b.barcode = ?1 AND p.active = 1 "
      "UNION ALL SELECT * FROM products WHERE barcode = ?1 AND active = 1 LIMIT 1",
      {code});
}

std::optional<Rec> DataStore::by_box_barcode(const std::string& code) const {
  Conn c = db();
  // Most products have no box barcode: once the file has statistics, the
  // planner takes the index for one that matches everything and scans.
  return c.one("SELECT * FROM products" + indexed_by("products_box") + " WHERE box_barcode = ? AND active = 1 AND box_qty > 0",
               {code});
}

std::optional<Rec> DataStore::by_code(const Rec& code) const {
  std::string key = text_of(code);
  key.erase(0, key.find_first_not_of('0'));
  if (key.empty()) key = "0";
  Conn c = db();
  // Each comparison by its own expression index, named, so that a catalogue
  // of empty codes and the statistics of ANALYZE cannot make it a scan; the
  // rowid keeps the table's order among equals, as the scan had it. A file
  // the start could not give them reads the table instead.
  return c.one("SELECT * FROM products WHERE rowid IN (SELECT rowid FROM products" + indexed_by("products_code0") +
                   " WHERE ltrim(code, '0') = ?1 UNION ALL SELECT rowid FROM products" + indexed_by("products_unit0") +
                   " WHERE ltrim(unit_code, '0') = ?1) AND active = 1 ORDER BY weighted DESC, rowid LIMIT 1",
               {key});
}

std::vector<Rec> DataStore::products_by_codes(const std::vector<std::string>& codes) const {
  if (codes.empty()) return {};
  std::string sql = "SELECT * FROM products WHERE active = 1 AND unit_code IN (";
  Params params;
  for (size_t i = 0; i < codes.size(); ++i) {
    sql += i ? ",?" : "?";
    params.push_back(codes[i]);
  }
  sql += ")";
  Conn c = db();
  std::unordered_map<std::string, Rec> by_unit;
  for (Rec& row : c.query(sql, params)) {
    std::string k = text_of(row["unit_code"]);
    by_unit.emplace(std::move(k), std::move(row));
  }
  std::vector<Rec> out;
  for (const std::string& code : codes) {
    auto it = by_unit.find(code);
    if (it != by_unit.end()) out.push_back(it->second);
  }
  return out;
}

std::vector<Rec> DataStore::products_in_group(const std::string& code, const Rec& q, int64_t limit) const {
  const std::string filter = fold(std::string_view(text_of(q)));
  std::string sql;
  Params params;
  if (code == "-") {
    sql = std::string("SELECT * FROM products WHERE ") + NO_GROUP;
  } else if (code.empty() || code == "*") {
    sql = "SELECT * FROM products WHERE active = 1";
  } else {
    sql = "SELECT * FROM products WHERE active = 1 AND group_code = ?";
    params.push_back(code);
  }
  if (!filter.empty()) {
    sql += " AND fold LIKE ?";
    params.push_back("%" + filter + "%");
  }
  sql += " ORDER BY name LIMIT ?";
  params.push_back(limit);
  Conn c = db();
  return c.query(sql, params);
}

std::vector<Rec> DataStore::group_list() const {
  Conn c = db();
  auto rows = c.query(
      "SELECT g.code, g.name, g.parent, COUNT(p.unit_code) n FROM groups g JOIN products p "
      "ON p.group_code = g.code AND p.active = 1 GROUP BY g.code ORDER BY g.name");
  Rec loose = c.scalar(std::string("SELECT COUNT(*) FROM products WHERE ") + NO_GROUP);
  std::vector<Rec> out;
  for (const Rec& r : rows)
    out.push_back(Rec{{"code", r["code"]}, {"name", r["name"]}, {"parent", r["parent"]}, {"n", r["n"]}});
  if (loose.get<int64_t>() > 0) out.push_back(Rec{{"code", "-"}, {"name", "Qrupsuz"}, {"parent", ""}, {"n", loose}});
  return out;
}

int64_t DataStore::product_count() const {
  Conn c = db();
  return c.scalar("SELECT COUNT(*) FROM products WHERE active = 1").get<int64_t>();
}

std::vector<Rec> DataStore::search(const Rec& q, int64_t limit) const {
  const std::string query = strip(text_of(q));
  if (query.empty()) return {};
  const std::string folded = replace_all(fold(std::string_view(query)), "%", "");
  std::vector<std::string> words = split_spaces(folded);
  if (words.size() > 5) words.resize(5);

  // The statement this answers: SELECT * FROM products WHERE active = 1 AND
  // ((fold LIKE '%w1%' AND ...) OR barcode LIKE '%query%' OR code = query)
  // ORDER BY CASE WHEN fold LIKE 'folded%' THEN 0 WHEN fold LIKE '% folded%'
  // THEN 1 ELSE 2 END, name LIMIT limit; run on the in-memory index.
  ProductIndex::Query sq;
  for (const std::string& w : words) sq.word_patterns.push_back("%" + w + "%");
  sq.barcode_pattern = "%" + query + "%";
  sq.code = query;
  sq.rank0 = folded + "%";
  sq.rank1 = "% " + folded + "%";
  sq.limit = limit;
  Conn c = db();
  return _search_index.search(c, sq);
}

}  // namespace zp
