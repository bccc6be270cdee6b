// Shift and cash-drawer operations of the till.
#include "app/ops_util.h"
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "backoffice/zp_admin.h"
#include "core/pyvalue.h"
#include "maintenance/zp_backup.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace zp {

using namespace ops_util;

namespace {

// What the register's opening says comes with the shift when there is any.
Rec op_shift_open(App& app, const ApiCall& c) {
  Rec notes = Rec::array();
  Rec res{{"shift", app.vuvov.ensure_shift(user_name(c), &notes)}};
  if (!notes.empty()) res["warnings"] = std::move(notes);
  return res;
}

Rec op_shift_report(App& app, const ApiCall&) {
  const auto sh = app.store.open_shift();
  if (!sh) return Rec{{"shift", nullptr}, {"report", nullptr}};
  return Rec{{"shift", *sh}, {"report", app.store.shift_report((*sh)["id"].get<int64_t>())}};
}

Rec op_x_report(App& app, const ApiCall&) {
  const auto sh = app.store.open_shift();
  if (!sh) throw VuvovError("Açıq növbə yoxdur");
  app.vuvov.print_report(*sh, app.store.shift_report((*sh)["id"].get<int64_t>()), false);
  return Rec{{"ok", true}};
}

Rec op_cash_op(App& app, const ApiCall& c) {
  const Rec pin = field(c.data, "admin_pin");
  if (field(c.data, "op") == "vuvov_out")
    app._need(c.user, "cash_out", pin, "Kassadan pul götürmək");
  else
    app._need(c.user, "cash_in", pin, "Kassaya pul qoymaq");
  try {
    return app.adm->money_op(c.data, user_rec(c), !is_admin(c));
  } catch (const AdminError& e) {
    throw VuvovError(e.what());
  }
}

Rec op_cash_state(App& app, const ApiCall&) {
  const auto [cash, sh] = app.adm->_vuvov_cash();
  return Rec{{"vuvov", cash}, {"shift", sh ? (*sh)["id"] : Rec()}};
}

Rec op_shift_close(App& app, const ApiCall& c) {
  app._need(c.user, "shift_close", field(c.data, "admin_pin"), "Növbəni bağlamaq");
  // A Z report that fails to print comes back in `messages`; the shift is closed.
  const InFlight::Hold busy = app.hold_call();
  Rec r = app.vuvov.close_shift(user_name(c));
  const Rec to_safe = field(c.data, "to_safe");
  if (truthy(to_safe)) {
    const Rec& sh = r["shift"];
    std::string short_note;
    r["to_safe"] = app.adm->z_to_safe(sh.is_object() ? sh.value("id", Rec()) : Rec(), to_safe, user_rec(c), &short_note);
    if (!short_note.empty()) r["messages"].push_back(short_note);
  }
  // Not waited for; a failure there never reaches this reply, but a copy
  // the disk has no room for is told now, and not begun.
  if (app.shift_backup) {
    if (app.bk)
      if (auto why = app.bk->due_copy_short()) r["messages"].push_back(*why);
    best_effort("shift backup", [&] { app.shift_backup(); });
  }
  return r;
}

Rec op_sales(App& app, const ApiCall& c) {
  const auto sh = app.store.open_shift();
  const bool shift_only = truthy(field(c.data, "shift_only"));
  std::vector<Rec> rows =
      sh && shift_only ? app.store.recent_sales(80, (*sh)["id"]) : app.store.recent_sales(80);
  Rec list = Rec::array();
  for (Rec& s : rows) list.push_back(std::move(s));
  return Rec{{"list", list}};
}

}  // namespace

void register_shift_ops(ApiTable& t) {
  t.add({"shift_open", OpGroup::Till, op_shift_open});
  t.add({"shift_report", OpGroup::Till, op_shift_report});
  t.add({"x_report", OpGroup::Till, op_x_report});
  t.add({"cash_op", OpGroup::Till, op_cash_op});
  t.add({"cash_state", OpGroup::Till, op_cash_state});
  t.add({"shift_close", OpGroup::Till, op_shift_close});
  t.add({"sales", OpGroup::Till, op_sales});
}

}  // namespace zp
