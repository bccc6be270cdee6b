// The update page: the update state for everyone, and for admins a check
// now, the start of an update and the stop of its download. The updater's
// refusals reach the screen as the till's own.
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "online/zp_update.h"
#include "sale/zp_logic.h"

namespace zp {

namespace {

Rec update_block(App& app, const ApiCall& c) {
  Updater& u = *app.upd;
  try {
    if (c.name == "update_info") return u.info();
    if (c.name == "update_check") {
      u.ping();
      return u.info();
    }
    if (c.name == "update_start") return u.start();
    if (c.name == "update_cancel") return u.cancel();
  } catch (const UpdateError& e) {
    throw VuvovError(e.what());
  }
  throw VuvovError("Naməlum əməliyyat");
}

}  // namespace

void register_update_ops(ApiTable& t) { t.add({"update_", OpGroup::Late, update_block, true}); }

}  // namespace zp
