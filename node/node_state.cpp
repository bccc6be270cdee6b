// The tills overview, and removing and renaming a till.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "node/zp_node.h"
#include "store/states.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

// Unix time of a local ISO date and time ("2024-05-01T14:03:09" or with a
// blank for the T); nothing when it is not one.
std::optional<double> local_unix(const Rec& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  std::tm tm{};
  char sep = 0;
  int n = 0;
  // %n stores how far the scan got without adding to the count of 7. Together with the length of
  // 19 this refuses trailing text and short forms such as "2024-5-1T14:03:09".
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &sep, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &n) != 7 ||
      (sep != 'T' && sep != ' ') || static_cast<size_t>(n) != s.size() || s.size() != 19)
    return std::nullopt;
  // std::tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // A negative flag leaves it to mktime to work out whether summer time applied.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == -1) return std::nullopt;
  return static_cast<double>(t);
}

int64_t whole_no(const Rec& no) {
  if (no.is_number_integer()) return no.get<int64_t>();
  if (no.is_string())
    if (auto v = parse_int(no.get<std::string>())) return *v;
  throw ValueError("invalid literal for int() with base 10: " + py_repr(no));
}

}  // namespace

Rec Main::state() const {
  const std::string today = local_time_text(std::time(nullptr), "%Y-%m-%d");
  std::vector<Rec> rows;
  std::map<int64_t, Rec> figures;
  {
    Conn c = store.db();
    rows = c.query(
        "SELECT no, name, machine, ip, last_seen, version, pending, active, created_at FROM nodes ORDER BY no");
    // Dividing a sale number by NODE_BASE gives its till: 3 * NODE_BASE + 7 falls in group 3,
    // while numbers below NODE_BASE go to group 1, the centre. Refunds subtract from both sums but
    // are not counted as sales: a sale of 50 and a refund of 20 give a count of 1 and a total of
    // 30.
    for (const Rec& r : c.query(
             with_syn("SELECT CASE WHEN no >= ? THEN no / ? ELSE 1 END n, SUM(kind = 'sale'), COALESCE(SUM(CASE "
                      "WHEN kind = 'refund' THEN -total ELSE total END), 0), COALESCE(SUM(CASE WHEN kind = 'refund' "
                      "THEN -card ELSE card END), 0) FROM sales WHERE created_at >= ? AND syn <> {history} GROUP BY n"),
             {NODE_BASE, NODE_BASE, today}))
      figures[col(r, 0).get<int64_t>()] = r;
  }
  const double t = cfg_.clocks.wall();
  auto fill = [&](Rec& out, int64_t group) {
    auto it = figures.find(group);
    if (it == figures.end()) {
      out["today_n"] = 0;
      out["today"] = 0.0;
      out["today_card"] = 0.0;
      return;
    }
    const Rec& n = col(it->second, 1);
    out["today_n"] = n.is_null() ? Rec(0) : n;
    out["today"] = r2(col(it->second, 2));
    out["today_card"] = r2(col(it->second, 3));
  };
  Rec nodes = Rec::array();
  for (Rec& row : rows) {
    auto seen_at = local_unix(row["last_seen"]);
    // A missing or unreadable last_seen counts as 1e9 seconds ago, so that till shows as offline.
    const double ago = seen_at ? t - *seen_at : 1e9;
    row["online"] = ago < 20;
    row["ago"] = static_cast<int64_t>(std::trunc(ago));
    // No group is ever -1, so a row without a whole number gets zeros.
    fill(row, row["no"].is_number_integer() ? row["no"].get<int64_t>() : -1);
    nodes.push_back(std::move(row));
  }
  Rec main = {{"no", 1}, {"name", "Mərkəz"}};
  fill(main, 1);
  bool pair_active;
  {
    // _code_live() may rewrite the cached code and its end, though const, so it needs the lock
    // that pair() and pair_code() hold.
    std::lock_guard pl(pair_mu_);
    pair_active = _code_live(store.meta("node_pair", ""));
  }
  return Rec{{"role", "main"},   {"on", running()}, {"port", cfg_.ports.sync}, {"ips", local_ips()},
             {"nodes", nodes},   {"main", main},    {"pair_active", pair_active}};
}

Rec Main::remove(const Rec& no) {
  const int64_t n = whole_no(no);
  store.write([&](Conn& c) {
    // The row stays: auth() refuses an inactive till, and pair() finds the same machine again and
    // gives it back its number.
    c.execute("UPDATE nodes SET active = 0, token = '' WHERE no = ?", {n});
  });
  store.log("kassalar", "Vuvov " + py_str(no) + " ayrıldı");
  return state();
}

Rec Main::rename(const Rec& no, const Rec& name) {
  const int64_t n = whole_no(no);
  const std::string text = is_empty(name) && !name.is_boolean() ? std::string() : u8_prefix(py_str(name), 40);
  store.write([&](Conn& c) {
    // A number with no row changes nothing and raises no error.
    c.execute("UPDATE nodes SET name = ? WHERE no = ?", {text, n});
  });
  return state();
}

}  // namespace zp
