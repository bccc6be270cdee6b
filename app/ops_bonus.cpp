// The web bonus page: the sender's state, and an upload now (or the list
// taken off the site). Both sit behind the admin group's gate; the send is
// refused on an extra till before it gets here.
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "core/pyvalue.h"
#include "online/zp_bonus.h"
#include "sale/zp_logic.h"

namespace zp {

namespace {

Rec op_state(App& app, const ApiCall&) { return app.bonus->state(); }

Rec op_send(App& app, const ApiCall& c) {
  Rec result;
  try {
    result = app.bonus->send(true, truthy(field(c.data, "off")));
  } catch (const std::exception& e) {
    throw VuvovError(std::string("Sayta göndərilmədi: ") + e.what());
  }
  Rec st = app.bonus->state();
  st["result"] = std::move(result);
  return st;
}

}  // namespace

void register_bonus_ops(ApiTable& t) {
  t.add({"bonus_web_state", OpGroup::Late, op_state});
  t.add({"bonus_web_send", OpGroup::Late, op_send});
}

}  // namespace zp
