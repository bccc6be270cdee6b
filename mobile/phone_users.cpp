/*
 * Turns user ids into user rows, decides what a user may do on the phone, and reads and writes
 * JSON settings. An id goes through user_id before it reaches the query, so a missing one looks up
 * row 0 instead of failing, and the row found is what _can takes. Settings go out through _mset
 * and come back through _mj, which swaps anything unusable for the caller's default.
 */
#include "mobile/phone_users.h"

#include <cmath>
#include <map>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "rights/zp_rights.h"
#include "store/zp_store.h"

namespace zp::mobile {

int64_t user_id(const Rec& uid) {
  if (uid.is_null() || (uid.is_string() && uid.get<std::string>().empty())) return 0;
  if (uid.is_boolean()) return uid.get<bool>() ? 1 : 0;
  if (uid.is_number_integer()) return uid.get<int64_t>();
  if (uid.is_number_float()) {
    const double d = uid.get<double>();
    // Past about 9.22e18 the cast would leave the int64_t range, so larger values raise first. A
    // fraction is cut toward zero: 7.9 names user 7.
    if (!std::isfinite(d) || std::fabs(d) > 9e18) throw ValueError("Sahənin növü düzgün deyil: user");
    return static_cast<int64_t>(d);
  }
  if (uid.is_string()) {
    if (auto n = parse_int(uid.get<std::string>())) return *n;
    throw ValueError("invalid literal for int() with base 10: " + py_repr(uid));
  }
  throw field_type_error("user");
}

std::optional<Rec> _user(DataStore& store, const Rec& uid) {
  const int64_t id = user_id(uid);
  Conn c = store.db();
  return c.one("SELECT id, name, role FROM users WHERE id = ?", {id});
}

bool _can(DataStore& store, const Rec& user, const std::string& what) {
  static const std::map<std::string, std::string> SECTION = {{"dash", "reports"}, {"recv", "docs"},
                                                             {"inv", "docs"},     {"price", "products"},
                                                             {"exp", "money"},    {"newp", "products"}};
  const Rec r = user.value("role", Rec());
  // A missing, empty or non-text role counts as "kassir", which passes only the "sale" test below.
  const std::string role = r.is_string() && !r.get<std::string>().empty() ? r.get<std::string>() : "kassir";
  if (role == "admin") return true;
  if (what == "sale") return true;
  if (role != "operator") return false;
  // Without the "panel" right no section right counts. With it, "recv" needs "docs" to be "1", and
  // a name not in SECTION is refused.
  if (zp_rights::right(store, "operator", "panel") != "1") return false;
  auto it = SECTION.find(what);
  return it != SECTION.end() && zp_rights::right(store, "operator", it->second) == "1";
}

Rec _mj(DataStore& store, const std::string& key, const Rec& dflt) {
  const std::string raw = store.meta(key, "");
  if (raw.empty()) return dflt;
  Rec v;
  try {
    v = parse_json(raw);
  } catch (const ValueError&) {
    return dflt;
  }
  // The kinds must match, so a caller can walk the result as the type of its default: a stored
  // list where an object is expected gives dflt.
  return v.type() == dflt.type() ? v : dflt;
}

void _mset(DataStore& store, const std::string& key, const Rec& val) { store.set_meta(key, to_json(val)); }

Rec devices(DataStore& store) { return _mj(store, "mb_devs", Rec::object()); }

}  // namespace zp::mobile
