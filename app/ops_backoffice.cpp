// The back office's operations: every "adm_" name goes to Admin.handle, whose
// refusals reach the screen as the till's own.
#include "app/ops_util.h"
#include "app/zp_app_ops.h"
#include "backoffice/zp_admin.h"
#include "sale/zp_logic.h"

namespace zp {

namespace {

Rec op_adm(App& app, const ApiCall& c) {
  try {
    return app.adm->handle(c.name, c.data, ops_util::user_rec(c));
  } catch (const AdminError& e) {
    throw VuvovError(e.what());
  }
}

}  // namespace

void register_backoffice_ops(ApiTable& t) { t.add({"adm_", OpGroup::Backoffice, op_adm, true}); }

}  // namespace zp
