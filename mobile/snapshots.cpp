/*
 * Reads the shop's database into the JSON snapshots the phones show, and computes a short
 * signature that stands for the catalogue. build_info joins the paired phones with their users'
 * rights; build_products gathers groups and extra barcodes into maps first, so each product is
 * completed in one pass over the rows. The snapshots carry the time they were built, while
 * products_sig leaves it out, so that equal data gives an equal signature.
 */
#include "mobile/snapshots.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <unordered_map>

#include "backoffice/zp_money.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "mobile/phone_users.h"
#include "store/zp_store.h"

namespace zp::mobile {

const std::vector<std::string> UNITS = {"ədəd", "kq", "litr", "metr"};

namespace {

std::string text_of(const Rec& v) { return v.is_null() ? std::string() : py_str(v); }

// Quantities travel to 3 places, rounded as the program's round() does.
double q3(const Rec& v) { return is_empty(v) ? 0.0 : py_round(to_float(v), 3); }

const char* role_title(const Rec& role) {
  if (role == "admin") return "Admin";
  if (role == "operator") return "Operator";
  return "Kassir";
}

// Sets the shop's own expense categories between the fixed ones and the last fixed one. Unreadable
// JSON, or a stored number, boolean or null, gives an empty list rather than the fixed names.
Rec expcats(DataStore& store) {
  Rec out = Rec::array();
  Rec own;
  try {
    const std::string raw = store.meta("expense_cats", "");
    own = raw.empty() ? Rec::array() : parse_json(raw);
  } catch (const std::exception&) {
    return out;
  }
  if (!own.is_array() && !own.is_object() && !own.is_string()) return out;
  // Stops one short, because the last fixed name is held back until the shop's own are in.
  for (size_t i = 0; i + 1 < EXP_CATS.size(); ++i) out.push_back(EXP_CATS[i]);
  auto add = [&](const Rec& name) {
    // Text equal to a fixed name is left out, but repeats among the shop's own names stay. An
    // entry that isn't text is added as it is.
    if (std::find(EXP_CATS.begin(), EXP_CATS.end(), text_of(name)) == EXP_CATS.end() || !name.is_string())
      out.push_back(name);
  };
  if (own.is_string()) {  // a text walks as its characters
    for (char32_t ch : u8_decode(own.get<std::string>())) add(u8_encode(ch));
  } else if (own.is_object()) {
    for (const auto& [k, v] : own.items()) add(k);
  } else {
    for (const Rec& name : own) add(name);
  }
  out.push_back(EXP_CATS.back());
  // With 60 or more names ahead of it, the closing name is cut off too.
  if (out.size() > 60) out.erase(out.begin() + 60, out.end());
  return out;
}

}  // namespace

int64_t ts_now() { return static_cast<int64_t>(std::time(nullptr)); }

std::map<std::string, std::string> _groups(DataStore& store) {
  std::map<std::string, std::string> out;
  Conn c = store.db();
  // Codes become text, so a numeric code and its text form share one key and NULL becomes the
  // empty key. Lookups have to go through text_of as well.
  c.each("SELECT code, name FROM groups", {},
         [&](const Rec& row) { out[text_of(row["code"])] = text_of(row["name"]); });
  return out;
}

Rec build_info(DataStore& store) {
  Rec users = Rec::object();
  const Rec devs = devices(store);
  for (const auto& [dev, entry] : devs.items()) {
    // An entry without a user looks up id 0. A user given as text that is no whole number raises
    // ValueError, which ends the whole build.
    const auto u = _user(store, entry.is_object() ? entry.value("user", Rec()) : Rec());
    // A phone whose user row is gone is left out, the others still go through.
    if (!u) continue;
    // "recv" and "inv" map to the same section in _can, so one answer serves both.
    const bool recv = _can(store, *u, "recv");
    users[dev] = Rec{{"user", text_of((*u)["id"])},
                     {"name", (*u)["name"]},
                     {"role", role_title((*u)["role"])},
                     {"dash", _can(store, *u, "dash")},
                     {"recv", recv},
                     {"inv", recv},
                     {"price", _can(store, *u, "price")},
                     {"sale", true},
                     {"exp", _can(store, *u, "exp")}};
  }
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto& [code, name] : _groups(store))
    if (!name.empty() && seen.insert(name).second) names.push_back(name);
  // The names arrive in the order of their group codes, and the stable sort keeps that order for
  // names that differ only in case.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  // Cut after the sort, so the first 300 by name are the ones that stay.
  if (names.size() > 300) names.resize(300);
  std::string shop = strip(store.meta("shop_name", ""));
  if (shop.empty()) shop = "Mağaza";
  Rec r = Rec::object();
  r["shop"] = shop;
  r["app"] = APP;
  r["users"] = std::move(users);
  r["units"] = UNITS;
  r["cats"] = names;
  r["expcats"] = expcats(store);
  r["wh"] = false;
  r["ts"] = ts_now();
  return r;
}

Rec build_products(DataStore& store) {
  const auto groups = _groups(store);
  Conn c = store.db();
  // Extra barcodes by product, read ahead so that the product loop needs no query of its own for
  // each row.
  std::unordered_map<std::string, std::vector<std::string>> extra;
  c.each("SELECT b.barcode, b.unit_code FROM barcodes b JOIN products p ON p.unit_code = b.unit_code "
         "WHERE p.active = 1",
         {}, [&](const Rec& row) { extra[text_of(row["unit_code"])].push_back(text_of(row["barcode"])); });
  Rec items = Rec::array();
  c.each("SELECT unit_code, name, barcode, group_code, unit_name, price, cost, stock, min_stock, weighted "
         "FROM products WHERE active = 1",
         {}, [&](const Rec& row) {
           Rec b = Rec::array();
           std::set<std::string> have;
           // Drops empty and repeated codes and keeps the order of adding, so the product's main
           // barcode comes first. A main code A with extras A and B gives [A, B].
           auto add = [&](const std::string& code) {
             if (!code.empty() && have.insert(code).second) b.push_back(code);
           };
           add(text_of(row["barcode"]));
           if (auto it = extra.find(text_of(row["unit_code"])); it != extra.end())
             for (const auto& code : it->second) add(code);
           auto g = groups.find(text_of(row["group_code"]));
           const std::string unit = text_of(row["unit_name"]);
           Rec item = Rec::object();
           item["id"] = row["unit_code"];
           item["n"] = row["name"];
           item["b"] = std::move(b);
           // An empty group code gives an empty category even if the map has an entry under the
           // empty key, which a NULL code in groups would make.
           item["c"] = g == groups.end() || text_of(row["group_code"]).empty() ? std::string() : g->second;
           item["u"] = unit.empty() ? std::string("ədəd") : unit;
           item["p"] = r2(row["price"]);
           item["k"] = r2(row["cost"]);
           item["s"] = q3(row["stock"]);
           item["m"] = q3(row["min_stock"]);
           item["w"] = truthy(row["weighted"]) ? 1 : 0;
           items.push_back(std::move(item));
         });
  return Rec{{"items", std::move(items)}, {"ts", ts_now()}};
}

Rec build_suppliers(DataStore& store) {
  Conn c = store.db();
  Rec items = Rec::array();
  // A supplier whose active column is NULL counts as active.
  c.each("SELECT id, name FROM suppliers WHERE COALESCE(active, 1) = 1 ORDER BY name", {},
         [&](const Rec& row) { items.push_back(Rec{{"id", row["id"]}, {"n", row["name"]}}); });
  return Rec{{"items", std::move(items)}, {"ts", ts_now()}};
}

std::string products_sig(DataStore& store) {
  Conn c = store.db();
  Rec all = Rec::array();
  // An aggregate without GROUP BY gives exactly one row even from an empty table, so the result is
  // dereferenced at once. The sums are rounded so that tiny float differences, such as adding the
  // rows in another order can give, don't change the text. Two price changes that cancel out leave
  // the sum alone; MAX(updated_at) shows them if the edit sets that column.
  const Rec p = *c.one(
      "SELECT COUNT(*), ROUND(COALESCE(SUM(price),0),2), ROUND(COALESCE(SUM(stock),0),3), "
      "ROUND(COALESCE(SUM(cost),0),2), MAX(updated_at), ROUND(COALESCE(SUM(min_stock),0),3) "
      "FROM products WHERE active = 1");
  for (const auto& [k, v] : p.items()) all.push_back(v);
  all.push_back(c.scalar("SELECT COUNT(*) FROM barcodes"));
  const Rec s = *c.one("SELECT COUNT(*), MAX(id) FROM suppliers");
  for (const auto& [k, v] : s.items()) all.push_back(v);
  return to_json(all, JsonStyle{.compact = true});
}

}  // namespace zp::mobile
