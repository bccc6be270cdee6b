// Multi-till operations of the centre; the extra till's join them here.
#include "app/ops_util.h"
#include "app/zp_app_ops.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "node/zp_node.h"
#include "node/zp_vuvov.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace zp {

// Wraps a handler so the admin test runs before any of its work, and a NodeError from it is
// rethrown as a VuvovError with the same text. Exceptions of other types pass through unchanged.
// The handler is moved into the returned closure, which therefore owns it for as long as the table
// keeps it.
OpFn node_op(OpFn fn) {
  return [fn = std::move(fn)](App& app, const ApiCall& c) -> Rec {
    if (!ops_util::is_admin(c)) throw VuvovError("Kassaları yalnız admin idarə edir");
    try {
      return fn(app, c);
    } catch (const NodeError& e) {
      throw VuvovError(e.what());
    }
  };
}

void register_node_ops(ApiTable& t) {
  auto add = [&](const char* name, OpFn fn) { t.add({name, OpGroup::Node, node_op(std::move(fn))}); };
  add("node_state", [](App& a, const ApiCall&) { return a.node_state(); });
  add("node_main_on", [](App& a, const ApiCall&) { return a.node_main->enable(); });
  // Works without an earlier node_main_on: a till in any other role is made the main one first,
  // and one that already is skips enable().
  add("node_pair_code", [](App& a, const ApiCall&) {
    if (role(a.store) != NodeRole::main) a.node_main->enable();
    return a.node_main->pair_code();
  });
  add("node_remove", [](App& a, const ApiCall& c) { return a.node_main->remove(field(c.data, "no")); });
  add("node_rename",
      [](App& a, const ApiCall& c) { return a.node_main->rename(field(c.data, "no"), field(c.data, "name")); });
  add("node_find", [](App&, const ApiCall&) { return Rec{{"list", find_mains()}, {"ips", local_ips()}}; });
  add("node_join", [](App& a, const ApiCall& c) {
    Rec r = a.node->join(field(c.data, "host"), field_text(c.data, "code"), Rec(field_text(c.data, "name")));
    // Read after join() has returned, so the answer shows the role as the join left it; a refused
    // join throws before this line.
    r["state"] = a.node_state();
    return r;
  });
  add("node_leave", [](App& a, const ApiCall& c) {
    const std::string pin = strip(field_text(c.data, "admin_pin"));
    // A PIN of spaces only is empty after strip and skips the look-up, then meets the same refusal
    // as an unknown PIN or one of a user who is not an admin. The PIN may belong to another admin
    // than the caller.
    const auto u = pin.empty() ? std::nullopt : a.store.user_by_pin(pin);
    if (!u || u->value("role", Rec("")) != "admin") throw VuvovError("Admin PIN-i səhvdir");
    a.node->leave();
    return a.node_state();
  });
  add("node_resync", [](App& a, const ApiCall&) {
    a.node->resync();
    return a.node_state();
  });
  add("node_sync", [](App& a, const ApiCall&) {
    a.node->kick();
    return a.node_state();
  });
  // Any other "node_" name, after the admin test.
  t.add({"node_", OpGroup::Node,
         node_op([](App&, const ApiCall&) -> Rec { throw VuvovError("Naməlum əməliyyat"); }), true});
}

}  // namespace zp
