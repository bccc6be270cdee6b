// The settings pages: the screen's settings, the look of the screen, and
// the users with their PINs and roles.
#include <algorithm>

#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "node/zp_node.h"
#include "rights/zp_rights.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace zp {

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Rec op_settings_save(App& app, const ApiCall& c) {
  const Rec meta = field(c.data, "meta");
  if (!truthy(meta)) return Rec{{"ok", true}};
  if (!meta.is_object()) throw ValueError("meta: obyekt gözlənilir");
  // All the page's settings or none: a refused write leaves no half of them.
  app.store.write([&](Conn& db) {
    for (const auto& kv : meta.items()) {
      const std::string& key = kv.key();
      const Rec& value = kv.value();
      // On an extra till the centre owns the settings it serves.
      if (app.is_vuvov() && listed(SYNC_META, key)) continue;
      if (listed(PUBLIC_META, key)) DataStore::put_meta(db, key, value);
    }
  });
  return Rec{{"ok", true}};
}

Rec op_appearance_save(App& app, const ApiCall& c) {
  for (const char* k : {"theme", "accent", "font_size", "cart_color"})
    if (c.data.is_object() && c.data.contains(k)) app.store.set_meta(k, c.data[k]);
  return Rec{{"ok", true}};
}

Rec user_list(App& app) {
  Rec list = Rec::array();
  for (Rec& u : app.store.users()) list.push_back(std::move(u));
  return list;
}

Rec op_users(App& app, const ApiCall&) { return Rec{{"list", user_list(app)}}; }

bool all_digits(const std::string& s) {
  const std::u32string cps = u8_decode(s);
  if (cps.size() < 4) return false;
  return std::all_of(cps.begin(), cps.end(), [](char32_t ch) { return digit_value(ch) >= 0; });
}

Rec op_user_save(App& app, const ApiCall& c) {
  const Rec pin_v = field(c.data, "pin");
  const std::string pin = strip(is_empty(pin_v) ? std::string() : pin_v.is_string() ? pin_v.get<std::string>() : py_str(pin_v));
  const Rec role_v = field(c.data, "role");
  const Rec role = truthy(role_v) ? role_v : Rec("kassir");
  const bool known = role.is_string() && std::any_of(zp_rights::ROLES.begin(), zp_rights::ROLES.end(), [&](const auto& r) {
                       return r.first == role.get_ref<const std::string&>();
                     });
  if (!known) throw VuvovError("Rol düzgün deyil");
  if (!all_digits(pin)) throw VuvovError("PIN ən az 4 rəqəm olmalıdır");
  const Rec id = field(c.data, "id");
  const Rec name_v = field(c.data, "name");
  const std::string name = truthy(name_v) ? (name_v.is_string() ? name_v.get<std::string>() : py_str(name_v)) : "Kassir";
  const std::string new_role = role.get<std::string>();

  // A user whose role changes loses the open sessions of the old role.
  Rec changed_id;
  if (!is_empty(id))
    for (const Rec& u : app.store.users())
      if (py_str(u.value("id", Rec())) == py_str(id) && u.value("role", Rec()) != new_role) changed_id = u["id"];
  try {
    app.store.save_user(id, name, pin, new_role);
  } catch (const ValueError& e) {
    throw VuvovError(e.what());
  }
  if (!changed_id.is_null()) app.sessions.drop_id(changed_id);
  return Rec{{"list", user_list(app)}};
}

}  // namespace

void register_settings_ops(ApiTable& t) {
  t.add({"settings_save", OpGroup::Late, op_settings_save});
  t.add({"appearance_save", OpGroup::Late, op_appearance_save});
  t.add({"users", OpGroup::Late, op_users});
  t.add({"user_save", OpGroup::Late, op_user_save});
}

}  // namespace zp
