// Rows the extra till receives from the centre, written with those of their
// members that name columns of the till's own table.
#pragma once
#include <functional>
#include <set>
#include <string>

#include "core/pyvalue.h"
#include "store/sqlite.h"

namespace zp::zp_node {

// The list under `key`, or an empty list when there is none.
inline Rec list_of(const Rec& d, const char* key) {
  if (!d.is_object() || !d.contains(key) || !d[key].is_array()) return Rec::array();
  return d[key];
}

inline std::string text_or_empty(const Rec& v) { return is_empty(v) && !v.is_boolean() ? std::string() : py_str(v); }

// The column names of `table` (one of our own tables), read afresh.
inline std::set<std::string> columns(Conn& c, const std::string& table) {
  std::set<std::string> out;
  for (const Rec& r : c.query("PRAGMA table_info(" + table + ")")) out.insert(r["name"].get<std::string>());
  return out;
}

// Column names quoted for the statement text; the names come from the table itself.
inline std::string sql_name(const std::string& name) {
  std::string q = "\"";
  for (char ch : name) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return q + "\"";
}

// `verb` ("INSERT", "INSERT OR REPLACE") of the members of `row` that are
// columns of `table`; a customer's "_" members never are. `adjust` may change
// a member before it is written.
inline void write_row(Conn& c, const char* verb, const std::string& table, const std::set<std::string>& cols,
                      const Rec& row, const std::function<void(std::string&, Rec&)>& adjust = nullptr) {
  std::string names, marks;
  Params vals;
  for (auto& [k, v] : row.items()) {
    if (!cols.count(k) || (table == "customers" && !k.empty() && k[0] == '_')) continue;
    std::string key = k;
    Rec val = v;
    if (adjust) adjust(key, val);
    names += (names.empty() ? "" : ",") + sql_name(key);
    marks += marks.empty() ? "?" : ",?";
    vals.push_back(val);
  }
  c.execute(std::string(verb) + " INTO " + table + " (" + names + ") VALUES (" + marks + ")", vals);
}

}  // namespace zp::zp_node
