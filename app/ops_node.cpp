// Multi-till operations of the centre; the extra till's join them here.
#include "app/ops_util.h"
#include "app/zp_app_ops.h"
#include "node/zp_node.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace zp {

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
  add("node_pair_code", [](App& a, const ApiCall&) {
    if (role(a.store) != "main") a.node_main->enable();
    return a.node_main->pair_code();
  });
  add("node_remove", [](App& a, const ApiCall& c) { return a.node_main->remove(field(c.data, "no")); });
  add("node_rename",
      [](App& a, const ApiCall& c) { return a.node_main->rename(field(c.data, "no"), field(c.data, "name")); });
  add("node_find", [](App&, const ApiCall&) { return Rec{{"list", find_mains()}, {"ips", local_ips()}}; });
  // Any other "node_" name, after the admin test.
  t.add({"node_", OpGroup::Node,
         node_op([](App&, const ApiCall&) -> Rec { throw VuvovError("Naməlum əməliyyat"); }), true});
}

}  // namespace zp
