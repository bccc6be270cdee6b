// The VAT page: goods by group with their VAT-free counts, a search or the
// VAT-free list, and marking a group, the goods without one, or single goods.
#include "app/ops_util.h"
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "store/zp_store.h"

namespace zp {

using namespace ops_util;

namespace {

// Takes the vector by value so that each record is moved, not copied, into the array. No rows give
// an empty array, not null.
Rec rows(std::vector<Rec> v) {
  Rec out = Rec::array();
  for (Rec& r : v) out.push_back(std::move(r));
  return out;
}

Rec op_vat_groups(App& app, const ApiCall&) {
  Conn c = app.store.db();
  // The left join leaves g.code null both for goods without a group code and for goods whose code
  // names no group, so both fall under '-', sorted last. A null vat counts as 1.
  Rec groups = rows(c.query(
      "SELECT COALESCE(g.code, '-') code, COALESCE(g.name, 'Qrupsuz') name, COUNT(*) n, "
      "SUM(CASE WHEN COALESCE(p.vat, 1) = 0 THEN 1 ELSE 0 END) novat FROM products p "
      "LEFT JOIN groups g ON g.code = p.group_code GROUP BY COALESCE(g.code, '-') ORDER BY (g.code IS NULL), g.name"));
  // An aggregate without GROUP BY gives one row even on an empty table, so the result can be
  // dereferenced. SUM over no rows is NULL, which the next line turns into 0.
  const Rec t = *c.one("SELECT COUNT(*) total, SUM(CASE WHEN COALESCE(vat, 1) = 0 THEN 1 ELSE 0 END) novat FROM products");
  return Rec{{"groups", std::move(groups)}, {"total", t["total"]}, {"novat", truthy(t["novat"]) ? t["novat"] : Rec(0)}};
}

Rec op_vat_find(App& app, const ApiCall& call) {
  const Rec qv = field(call.data, "q");
  const std::string q = truthy(qv) ? strip(py_str(qv)) : std::string();
  Conn c = app.store.db();
  // A missing or blank search lists the VAT-free goods instead, at most 300 by name.
  if (q.empty())
    return Rec{{"list", rows(c.query("SELECT p.unit_code, p.name, p.barcode, 0 vat, g.name grp FROM products p "
                                     "LEFT JOIN groups g ON g.code = p.group_code WHERE COALESCE(p.vat, 1) = 0 "
                                     "ORDER BY p.name LIMIT 300"))}};
  Params codes;
  for (const Rec& p : app.store.search(q, 60)) {
    // Caps the codes whatever the search returns, as each one becomes a bound parameter below.
    if (codes.size() == 60) break;
    codes.push_back(p.value("unit_code", Rec()));
  }
  if (codes.empty()) return Rec{{"list", Rec::array()}};
  std::string marks;
  // One placeholder for each code: three codes give "?,?,?".
  for (size_t i = 0; i < codes.size(); ++i) marks += i ? ",?" : "?";
  return Rec{{"list", rows(c.query("SELECT p.unit_code, p.name, p.barcode, COALESCE(p.vat, 1) vat, g.name grp "
                                   "FROM products p LEFT JOIN groups g ON g.code = p.group_code WHERE p.unit_code IN (" +
                                       marks + ")",
                                   codes))}};
}

Rec op_vat_set(App& app, const ApiCall& call) {
  DataStore& s = app.store;
  // A missing `vat` is falsy too, so it marks the goods VAT-free.
  const int64_t v = truthy(field(call.data, "vat")) ? 1 : 0;
  const Rec group = field(call.data, "group");
  int64_t n = 0;
  s.write([&](Conn& c) {
    // A group takes precedence: `units` is read only when no group is given.
    if (truthy(group)) {
      const std::string g = py_str(group);
      // "-" must cover the same goods as that row of op_vat_groups. NULL NOT IN (...) is not true
      // in SQL, so null codes need the COALESCE test.
      n = g == "-" ? c.execute("UPDATE products SET vat = ? WHERE COALESCE(group_code, '') = '' OR group_code NOT IN "
                               "(SELECT code FROM groups)",
                               {v})
                   : c.execute("UPDATE products SET vat = ? WHERE group_code = ?", {v, g});
    } else {
      const Rec units = field(call.data, "units");
      if (units.is_array())
        for (const Rec& u : units) n += c.execute("UPDATE products SET vat = ? WHERE unit_code = ?", {v, py_str(u)});
    }
  });
  // Logged after the write returns, so a write that throws leaves no such entry.
  s.log(user_name(call), "ƏDV: " + std::to_string(n) + " mal → " + (v ? "ƏDV-li" : "ƏDV-siz"));
  return Rec{{"n", n}};
}

}  // namespace

void register_vat_ops(ApiTable& t) {
  t.add({"vat_groups", OpGroup::Late, op_vat_groups});
  t.add({"vat_find", OpGroup::Late, op_vat_find});
  t.add({"vat_set", OpGroup::Late, op_vat_set});
}

}  // namespace zp
