// The backup page: list, copy now, settings, inspection and restore of a copy.
// One block behind its own admin gate; the backup service's refusals reach
// the screen as the till's own.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "app/ops_util.h"
#include "app/upload.h"
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "maintenance/zp_backup.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace zp {

using namespace ops_util;

namespace {

Rec op_list(App& app, const ApiCall&) {
  Rec list = Rec::array();
  for (Rec e : app.bk->list()) {
    e.erase("path");
    list.push_back(std::move(e));
  }
  return Rec{{"list", std::move(list)},
             {"dir", app.bk->dir},
             {"extra", app.bk->extra_dir()},
             {"keep", app.store.meta("backup_keep", "30")},
             {"last", app.store.meta("backup_last", "")},
             {"err", app.store.meta("backup_err", "")},
             {"extra_last", app.store.meta("backup_extra_last", "")},
             {"extra_err", app.store.meta("backup_extra_err", "")}};
}

// `mirror`: the copy's path in the extra folder, which may differ from its
// own name when another till's copy has that; null when none was written,
// and `warnings` then says why when it failed: the copy itself stands.
Rec op_now(App& app, const ApiCall&) {
  std::optional<std::string> mirror;
  std::string mirror_failed;
  const std::string path = app.bk->make("manual", &mirror, &mirror_failed);
  Rec r{{"path", path}, {"extra", app.bk->extra_dir()}, {"mirror", mirror ? Rec(*mirror) : Rec()}};
  if (!mirror_failed.empty()) r["warnings"] = Rec::array({mirror_failed});
  return r;
}

// Days kept: a number or its text, cut toward zero, within 3..365.
int64_t keep_days(const Rec& v) {
  const double d = to_float(truthy(v) ? v : Rec(30));
  if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
  return static_cast<int64_t>(std::clamp(std::trunc(d), 3.0, 365.0));
}

Rec op_settings(App& app, const ApiCall& c) {
  const std::string ex = app.bk->check_dir(field(c.data, "extra"));
  app.store.set_meta("backup_extra_dir", ex);
  app.store.set_meta("backup_extra_err", "");
  app.store.set_meta("backup_keep", std::to_string(keep_days(field(c.data, "keep"))));
  if (!ex.empty()) app.bk->copy_extra();
  return Rec{{"ok", true}, {"extra", ex}};
}

// The file a call means: an upload (already written by the server, or
// decoded here from the field) or a listed copy by name. `own` keeps an
// upload decoded here until the call ends.
std::string chosen_file(App& app, const ApiCall& c, std::unique_ptr<Upload>& own) {
  if (c.upload) return *c.upload;
  const Rec data = field(c.data, "data");
  if (truthy(data)) {
    own = std::make_unique<Upload>(app.store.path, data.is_string() ? data.get_ref<const std::string&>().size() / 4 * 3 : 0);
    own->feed(data.is_string() ? data.get_ref<const std::string&>() : py_str(data));
    own->finish();
    return own->path();
  }
  const Rec name = field(c.data, "name");
  if (!name.is_string()) throw BackupError("Nüsxə tapılmadı");
  return app.bk->find(name.get<std::string>());
}

Rec op_info(App& app, const ApiCall& c) {
  std::unique_ptr<Upload> own;
  return Backup::info(chosen_file(app, c, own));
}

// Another till's copy is put back only with `confirm` true: without it the
// answer is {ok: false, confirm: the question}, and the screen asks and
// repeats the call, as for a customer's duplicate phone.
Rec op_restore(App& app, const ApiCall& c) {
  const Rec confirm = field(c.data, "confirm");
  if (!confirm.is_null() && !confirm.is_boolean()) throw field_type_error("confirm");
  std::unique_ptr<Upload> own;
  const std::string path = chosen_file(app, c, own);
  const std::string pin = strip(field_text(c.data, "admin_pin"));
  const bool right = app.pins.check([&] {
    const auto owner = app.store.user_by_pin(pin);
    return owner && owner->value("role", Rec()) == "admin";
  });
  if (!right) throw VuvovError("Admin PIN-i səhvdir — bərpa olunmadı");
  return app.bk->restore(path, user_name(c), confirm.is_boolean() && confirm.get<bool>());
}

const std::map<std::string, Rec (*)(App&, const ApiCall&)> BACKUP_OPS = {
    {"backup_list", op_list},  {"backup_now", op_now},         {"backup_settings", op_settings},
    {"backup_info", op_info},  {"backup_restore", op_restore},
};

Rec backup_block(App& app, const ApiCall& c) {
  if (!is_admin(c)) throw VuvovError("Ehtiyat nüsxə yalnız admin üçündür");
  auto it = BACKUP_OPS.find(c.name);
  if (it == BACKUP_OPS.end()) throw VuvovError("Naməlum əməliyyat");
  try {
    return it->second(app, c);
  } catch (const BackupError& e) {
    throw VuvovError(e.what());
  }
}

}  // namespace

void register_backup_ops(ApiTable& t) { t.add({"backup_", OpGroup::Late, backup_block, true}); }

}  // namespace zp
