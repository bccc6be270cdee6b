#include "mobile/dash.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "backoffice/zp_firms.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "mobile/snapshots.h"
#include "store/states.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp::mobile {

namespace {

const char* const NOT_HISTORY = state_sql<"COALESCE(syn,{pending}) <> {history}">;

std::string text_of(const Rec& v) { return v.is_null() ? std::string() : py_str(v); }
double q3(const Rec& v) { return is_empty(v) ? 0.0 : py_round(to_float(v), 3); }
double f(const Rec& v) { return is_empty(v) ? 0.0 : to_float(v); }
std::string or_text(const Rec& v, const char* dflt) {
  const std::string s = text_of(v);
  return s.empty() ? dflt : s;
}

Rec debt_section(const std::vector<Rec>& entries) {
  double total = 0;
  Rec rows = Rec::array();
  for (const Rec& e : entries) {
    total += e[1].get<double>();
    if (rows.size() < 30) rows.push_back(e);
  }
  return Rec{{"total", r2(total)}, {"n", entries.size()}, {"rows", std::move(rows)}};
}

std::string till_label(const Rec& cashier, int64_t k, const std::map<int64_t, std::string>& names) {
  if (starts_with(text_of(cashier), "📱")) return "📱 Telefon";
  if (k < 2) return "Vuvov 1";
  std::string label = "Vuvov " + std::to_string(k);
  auto it = names.find(k);
  if (it != names.end() && !it->second.empty() && !starts_with(lower(it->second), "vuvov"))
    label += " · " + it->second;
  return label;
}

}  // namespace

std::string _net_sql(const std::string& alias) {
  const std::string p = alias.empty() ? "" : alias + ".";
  return "CASE WHEN " + p + "kind = 'refund' THEN -" + p + "total ELSE " + p + "total END";
}

Rec _exp_dash(Conn& c, const std::string& today) {
  const std::string m0 = today.substr(0, 8) + "01";
  std::tm tm{};
  tm.tm_year = std::stoi(today.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(today.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(today.substr(8, 2)) - 92;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  std::mktime(&tm);
  char a0[16];
  std::strftime(a0, sizeof a0, "%Y-%m-%d", &tm);

  double day = 0, month = 0;
  int64_t n = 0;
  Rec rows = Rec::array(), all = Rec::array();
  c.each("SELECT at, category, -delta AS amount, account, note, who FROM money "
         "WHERE kind = 'expense' AND status = 'done' AND at >= ? ORDER BY id DESC LIMIT 3000",
         {std::string(a0)}, [&](const Rec& row) {
           const std::string at = text_of(row["at"]);
           const double amount = f(row["amount"]);
           const bool kart = row["account"] == "kart";
           if (at.substr(0, 10) == today) day += amount;
           if (at >= m0) {
             month += amount;
             ++n;
             if (rows.size() < 20)
               rows.push_back(Rec{u8_prefix(at, 16), row["category"], r2(amount), kart ? "Kart" : "Nağd",
                                  u8_prefix(text_of(row["note"]), 80), text_of(row["who"])});
           }
           all.push_back(Rec{u8_prefix(at, 16), text_of(row["category"]), r2(amount), kart ? "K" : "N",
                             u8_prefix(text_of(row["note"]), 60), u8_prefix(text_of(row["who"]), 24)});
         });
  Rec r = Rec::object();
  r["today"] = r2(day);
  r["month"] = r2(month);
  r["n"] = n;
  r["rows"] = std::move(rows);
  r["all"] = std::move(all);
  r["from"] = std::string(a0);
  return r;
}

Rec build_dash(DataStore& store) {
  const std::string t0 = local_date(0);
  const std::string day_sql = std::string("substr(created_at,1,10) = ? AND ") + NOT_HISTORY;
  const std::string net = _net_sql();
  Rec d = Rec::object();
  std::vector<Rec> low, out;
  Conn c = store.db();
  // Today's lines by the keys that follow time, not through the sales' ids.
  const std::string lines = store.period_lines();
  const Params today = {t0, t0 + "T24:00:00"};

  // 1. today's totals
  const Rec t = *c.one(
      "SELECT COALESCE(SUM(CASE WHEN kind='sale' THEN total END),0) s, "
      "COALESCE(SUM(CASE WHEN kind='refund' THEN total END),0) r, "
      "COUNT(CASE WHEN kind='sale' THEN 1 END) n, COUNT(CASE WHEN kind='refund' THEN 1 END) rn, "
      "COALESCE(SUM(CASE WHEN kind='refund' THEN -card ELSE card END),0) card, "
      "COALESCE(SUM(CASE WHEN kind='refund' THEN -cash ELSE cash END),0) cash, "
      "COALESCE(SUM(CASE WHEN kind='sale' THEN discount END),0) disc, "
      "COUNT(CASE WHEN kind='sale' AND discount > 0.004 THEN 1 END) disc_n FROM sales WHERE " + day_sql,
      {t0});
  // 2. profit
  const Rec profit = c.scalar(
      std::string("SELECT COALESCE(SUM(CASE WHEN s.kind='refund' THEN -(i.net - i.qty*i.cost) ELSE i.net - i.qty*i.cost "
               "END),0)") + lines +
          with_syn(" WHERE s.created_at >= ?1 AND s.created_at < ?2 AND COALESCE(s.syn,{pending}) <> {history}"),
      today);
  // 3. net takings of a day
  auto day_net = [&](const std::string& date) {
    return r2(c.scalar("SELECT COALESCE(SUM(" + net + "),0) FROM sales WHERE " + day_sql, {date}));
  };
  const double yest = day_net(local_date(-1));
  Rec days = Rec::array();
  for (int i = 6; i >= 0; --i) {
    int wd = 0;
    const std::string date = local_date(-i, &wd);
    days.push_back(Rec{wd, day_net(date)});
  }
  // 4. tills
  std::map<int64_t, std::string> node_names;
  c.each("SELECT no, name FROM nodes", {}, [&](const Rec& row) {
    if (row["no"].is_number_integer()) node_names[row["no"].get<int64_t>()] = text_of(row["name"]);
  });
  std::map<std::string, std::pair<double, int64_t>> tills;
  c.each("SELECT CAST(no / " + std::to_string(NODE_BASE) + " AS INTEGER) k, cashier, " + net +
             " v FROM sales WHERE " + day_sql,
         {t0}, [&](const Rec& row) {
           const int64_t k = row["k"].is_number_integer() ? row["k"].get<int64_t>() : 0;
           auto& slot = tills[till_label(row["cashier"], k, node_names)];
           slot.first += f(row["v"]);
           slot.second += 1;
         });
  Rec terms = Rec::array();
  for (const auto& [label, v] : tills) terms.push_back(Rec{label, r2(v.first), v.second});  // byte order = code points
  // 5. cashiers
  Rec race = Rec::array();
  c.each("SELECT cashier, SUM(" + net + ") v, COUNT(CASE WHEN kind='sale' THEN 1 END) n FROM sales WHERE " + day_sql +
             " GROUP BY cashier ORDER BY 2 DESC LIMIT 10",
         {t0}, [&](const Rec& row) { race.push_back(Rec{or_text(row["cashier"], "—"), r2(row["v"]), row["n"]}); });
  // 6. goods
  Rec top = Rec::array();
  c.each("SELECT i.name, SUM(i.qty) q, SUM(i.net) v" + lines +
             with_syn(" WHERE s.kind = 'sale' AND s.created_at >= ?1 AND s.created_at < ?2 "
                      "AND COALESCE(s.syn,{pending}) <> {history} GROUP BY i.unit_code ORDER BY 3 DESC LIMIT 10"),
         today, [&](const Rec& row) { top.push_back(Rec{row["name"], q3(row["q"]), r2(row["v"])}); });
  // 7. groups
  Rec cats = Rec::array();
  c.each("SELECT g.name, SUM(i.qty) q, SUM(i.net) v, SUM(i.net - i.qty * i.cost) p" + lines +
             with_syn(" LEFT JOIN products p ON p.unit_code = i.unit_code LEFT JOIN groups g ON g.code = p.group_code "
                      "WHERE s.kind = 'sale' AND s.created_at >= ?1 AND s.created_at < ?2 "
                      "AND COALESCE(s.syn,{pending}) <> {history} GROUP BY g.name ORDER BY 3 DESC LIMIT 20"),
         today, [&](const Rec& row) {
           cats.push_back(Rec{or_text(row["name"], "Qrupsuz"), q3(row["q"]), r2(row["v"]), r2(row["p"])});
         });
  // 8. stock warnings, unless 1C keeps the stock
  int64_t n_low = 0, n_out = 0;
  if (store.meta("onec_lock", "0") != "1") {
    const Rec cnt = *c.one(
        "SELECT COUNT(CASE WHEN stock > 0 AND min_stock > 0 AND stock <= min_stock THEN 1 END) a, "
        "COUNT(CASE WHEN stock <= 0 THEN 1 END) b FROM products WHERE active = 1");
    n_low = cnt["a"].get<int64_t>();
    n_out = cnt["b"].get<int64_t>();
    c.each("SELECT name, stock, min_stock, unit_name FROM products WHERE active = 1 AND min_stock > 0 "
           "AND stock <= min_stock ORDER BY stock - min_stock LIMIT 300",
           {}, [&](const Rec& row) {
             const double s = q3(row["stock"]), m = q3(row["min_stock"]);
             const std::string unit = or_text(row["unit_name"], "ədəd");
             if (f(row["stock"]) <= 0) out.push_back(Rec{row["name"], s, unit});
             else low.push_back(Rec{row["name"], s, m, unit});
           });
    if (out.size() < 150)
      c.each("SELECT p.name, p.stock, p.unit_name FROM "
             "(SELECT unit_code, MAX(id) m FROM (SELECT unit_code, id FROM sale_items ORDER BY id DESC LIMIT 5000) "
             "GROUP BY unit_code) x JOIN products p ON p.unit_code = x.unit_code "
             "WHERE p.active = 1 AND p.stock <= 0 AND COALESCE(p.min_stock, 0) <= 0 ORDER BY x.m DESC LIMIT ?",
             {static_cast<int64_t>(150 - out.size())}, [&](const Rec& row) {
               out.push_back(Rec{row["name"], q3(row["stock"]), or_text(row["unit_name"], "ədəd")});
             });
  }
  // 9. stock value
  const Rec sv = *c.one(
      "SELECT COUNT(*) n, COALESCE(SUM(stock * cost),0) cv, COALESCE(SUM(stock * price),0) pv "
      "FROM products WHERE active = 1 AND stock > 0");
  // 10. supplier debts
  std::vector<Rec> sup;
  c.each(std::string("SELECT s.name, ") + _DEBT_SQL + " d FROM suppliers s ORDER BY d DESC", {},
         [&](const Rec& row) {
           if (f(row["d"]) > 0.004) sup.push_back(Rec{row["name"], r2(row["d"])});
         });
  // 11. customer debts
  std::vector<Rec> cus;
  c.each("SELECT k.name, SUM(d.delta) v FROM cust_debt d LEFT JOIN customers k ON k.code = d.code "
         "GROUP BY d.code HAVING v > 0.004 ORDER BY v DESC",
         {}, [&](const Rec& row) { cus.push_back(Rec{or_text(row["name"], "—"), r2(row["v"])}); });
  // 12. expenses
  Rec exp = _exp_dash(c, t0);
  c.close();

  auto ratio = [](const Rec& e) {
    const double m = e[2].get<double>();
    return e[1].get<double>() / (m == 0 ? 1.0 : m);
  };
  std::stable_sort(low.begin(), low.end(), [&](const Rec& a, const Rec& b) { return ratio(a) < ratio(b); });
  if (low.size() > 150) low.resize(150);
  if (out.size() > 150) out.resize(150);

  const double s = f(t["s"]), r = f(t["r"]);
  const double cv = f(sv["cv"]), pv = f(sv["pv"]);
  d["rev"] = r2(s - r);
  d["profit"] = r2(profit);
  d["yest"] = yest;
  d["n"] = t["n"];
  d["cash"] = r2(t["cash"]);
  d["card"] = r2(t["card"]);
  d["terms"] = std::move(terms);
  d["ret"] = Rec{r2(r), t["rn"]};
  d["days"] = std::move(days);
  d["top"] = std::move(top);
  d["race"] = std::move(race);
  d["low"] = low;
  d["out"] = out;
  d["n_low"] = n_low;
  d["n_out"] = n_out;
  d["stock"] = Rec{{"n", sv["n"]}, {"cost", r2(cv)}, {"price", r2(pv)}, {"profit", r2(pv - cv)}};
  d["sup_debt"] = debt_section(sup);
  d["cus_debt"] = debt_section(cus);
  d["disc"] = Rec{{"total", r2(t["disc"])}, {"n", t["disc_n"]}};
  d["cats"] = std::move(cats);
  d["exp"] = std::move(exp);
  d["ts"] = ts_now();
  return d;
}

std::string dash_sig(DataStore& store) {
  Conn c = store.db();
  Rec all = Rec::array();
  for (const char* sql : {"SELECT COUNT(*) a, MAX(created_at) b FROM sales",
                          "SELECT COUNT(*) a, MAX(id) b FROM money WHERE status = 'done'",
                          "SELECT COUNT(*) a, MAX(COALESCE(posted_at, created_at)) b FROM docs"}) {
    const Rec row = *c.one(sql);
    all.push_back(row["a"]);
    all.push_back(row["b"]);
  }
  all.push_back(local_date(0));
  return to_json(all, JsonStyle{.compact = true});
}

}  // namespace zp::mobile
