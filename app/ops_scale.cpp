// The scale page: what would be sent, sending it, the network check, the
// DIGI hosts entry and the file for loading by hand. The scale service's
// refusals reach the screen as the till's own.
#include <filesystem>
#include <system_error>

#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "backoffice/zp_admin.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "sale/zp_logic.h"
#include "scale/zp_scale.h"
#include "store/sqlite.h"
#include "store/zp_store.h"

namespace zp {

namespace {

Rec _field(const ApiCall& c, const char* key) { return field(c.data, key); }

std::string _text(const Rec& v) { return v.is_string() ? v.get<std::string>() : py_str(v); }

Rec op_send(App& app, const ApiCall& c) {
  for (const char* key : {"scale_brand", "scale_ip"}) {
    const Rec v = _field(c, key + 6);
    if (!v.is_null()) app.store.set_meta(key, strip(_text(v)));
  }
  Rec r = app.scale->send(_field(c, "brand"), _field(c, "ip"));
  const std::string msg = r.contains("message") ? _text(r["message"]) : "";
  app.store.log(_text(c.user->value("name", Rec(""))), "Tərəziyə göndərildi: " + u8_prefix(msg, 120));
  return r;
}

Rec op_check(App& app, const ApiCall& c) {
  const Rec ip = _field(c, "ip"), brand = _field(c, "brand");
  auto [ok, msg] = app.scale->reachable(ip);
  if (truthy(ip)) app.store.set_meta("scale_ip", strip(_text(ip)));
  if (truthy(brand)) app.store.set_meta("scale_brand", _text(brand));
  return Rec{{"ok", ok}, {"message", msg}};
}

Rec op_file(App& app, const ApiCall& c) {
  std::string folder;
  try {
    folder = AdminExt::_xlsx_dir();
  } catch (const std::system_error& e) {
    throw ScaleError("Tərəzi faylı yazılmadı: " + why_not_written(e, AdminExt::_xlsx_dir_path()));
  }
  Rec r = app.scale->save_file(folder, _field(c, "brand"));
  // The folder of the file, not the file itself; a failure to open it is no failure.
  try {
    if (app.adm->open_file) app.adm->open_file(std::filesystem::path(r["path"].get<std::string>()).parent_path().string());
  } catch (const std::exception&) {
    // the file is saved: a folder that will not open changes nothing
  }
  return r;
}

Rec scale_block(App& app, const ApiCall& c) {
  try {
    if (c.name == "scale_info") return app.scale->info();
    if (c.name == "scale_send") return op_send(app, c);
    if (c.name == "scale_check") return op_check(app, c);
    if (c.name == "scale_hosts_fix") return app.scale->hosts_fix(_field(c, "ip"), _field(c, "n"));
    if (c.name == "scale_file") return op_file(app, c);
  } catch (const ScaleError& e) {
    throw VuvovError(e.what());
  }
  throw VuvovError("Naməlum əməliyyat");
}

}  // namespace

void register_scale_ops(ApiTable& t) { t.add({"scale_", OpGroup::Late, scale_block, true}); }

}  // namespace zp
