// The API's single entry: gates in their fixed order, then the one operation.
#include <algorithm>

#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "rights/zp_rights.h"
#include "core/text.h"
#include "sale/zp_logic.h"

namespace zp {

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The lookups in api() go by group, so the order of these calls does not decide which gates a name
// meets. An operation not registered here has no entry, and api() refuses its name.
void register_all_ops(ApiTable& t) {
  register_session_ops(t);
  register_till_ops(t);
  register_sale_ops(t);
  register_shift_ops(t);
  register_customer_ops(t);
  register_rights_ops(t);
  register_node_ops(t);
  register_onec_ops(t);
  register_backoffice_ops(t);
  register_print_ops(t);
  register_backup_ops(t);
  register_service_ops(t);
  register_settings_ops(t);
  register_fiscal_ops(t);
  register_update_ops(t);
  register_vat_ops(t);
  register_mobile_ops(t);
  register_bonus_ops(t);
  register_scale_ops(t);
  register_remote_ops(t);
}

// Each lookup searches one group, so the group an operation is registered under fixes which gates
// stand before it; moving a lookup or a gate changes who may call what.
Rec App::api(const std::string& name, const Rec& data, const User& user, const std::string* upload) {
  const ApiCall call{name, data, user, upload};

  // Public operations answer with or without a session.
  if (const OpDef* op = ops_.find(OpGroup::Public, name)) return op->fn(*this, call);

  // ZpServer::do_POST answers this type with status 401, while a VuvovError goes out as 200 with
  // "ok" false.
  if (!user) throw PermissionError("Giriş tələb olunur");
  // A missing or non-string role becomes "", which equals none of the role names tested below.
  const Rec role = user->is_object() ? user->value("role", Rec()) : Rec();
  const std::string role_text = role.is_string() ? role.get<std::string>() : std::string();

  // The service user reaches the service operations and nothing else.
  const bool svc_name = starts_with(name, "svc_");
  // Either half enters the block but both are needed to pass: an admin calling an "svc_" name and
  // a service user calling "sell" are both refused.
  if (svc_name || role_text == "service") {
    if (!(svc_name && role_text == "service")) throw VuvovError("Servis girişi tələb olunur");
    if (const OpDef* op = ops_.find(OpGroup::Service, name)) return op->fn(*this, call);
    throw VuvovError("Naməlum əməliyyat");
  }

  // Multi-till operations work on an extra till too, so they come first.
  if (starts_with(name, "node_"))
    if (const OpDef* op = ops_.find(OpGroup::Node, name)) return op->fn(*this, call);

  const bool adm = starts_with(name, "adm_");
  // The name tests come first, so is_vuvov() is asked only for names it could refuse. An admin is
  // refused here too.
  if ((adm || listed(VUVOV_REFUSED, name)) && is_vuvov())
    throw VuvovError("Bu kompüter əlavə kassadır — bu iş mərkəz kompüterdə görülür");

  if (listed(ADMIN_ONLY, name) && role_text != "admin") throw VuvovError("Bu əməliyyat yalnız admin üçündür");

  if (adm) {
    if (role_text != "admin") {
      auto it = zp_rights::ADM_SECTION.find(name);
      // A name without a section stays admin-only. An operator needs two rights at "1": "panel"
      // and the section's own.
      const std::string section = it == zp_rights::ADM_SECTION.end() ? std::string() : it->second;
      if (role_text != "operator" || zp_rights::right(store, "operator", "panel") != "1" || section.empty() ||
          zp_rights::right(store, "operator", section) != "1")
        throw VuvovError("Bu bölmə üçün icazəniz yoxdur");
    }
    // The back office's handler turns its own AdminError into VuvovError.
    if (const OpDef* op = ops_.find(OpGroup::Backoffice, name)) return op->fn(*this, call);
    throw VuvovError("Naməlum əmr");
  }

  // A Till operation returns here, before the ADMIN_GROUP test; only ADMIN_ONLY above can restrict
  // it to admins.
  if (const OpDef* op = ops_.find(OpGroup::Till, name)) return op->fn(*this, call);

  if (listed(ADMIN_GROUP, name) && role_text != "admin") throw VuvovError("Yalnız admin");

  if (const OpDef* op = ops_.find(OpGroup::Late, name)) return op->fn(*this, call);

  throw VuvovError("Naməlum əməliyyat: " + name);
}

}  // namespace zp
