// Sale, refund and parked-cart operations of the till.
#include <cmath>

#include "app/ops_util.h"
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

using namespace ops_util;

namespace {

// A map field, or an empty map when it is missing or false.
Rec map_or_empty(const Rec& data, const char* key) {
  Rec v = field(data, key);
  if (!truthy(v)) return Rec::object();
  if (!v.is_object()) throw field_type_error(key);
  return v;
}

// A list field, or an empty list when it is missing or false.
Rec list_or_empty(const Rec& data, const char* key) {
  Rec v = field(data, key);
  if (!truthy(v)) return Rec::array();
  if (!v.is_array()) throw field_type_error(key);
  return v;
}

// The step after a stored sale or refund: its failure is logged, never answered.
void after_stored(App& app) {
  best_effort("sync kick", [&] {
    if (app.sync_kick) app.sync_kick();
  });
}

// int() of request field `name`: whole numbers, numbers cut toward zero,
// text of a whole number; anything else fails as an unexpected error.
int64_t whole(const Rec& v, const char* name) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!(std::fabs(d) < 9.2e18)) throw field_type_error(name);
    return static_cast<int64_t>(d);
  }
  if (v.is_string())
    if (auto n = parse_int(v.get<std::string>())) return *n;
  throw field_type_error(name);
}

Rec op_sell(App& app, const ApiCall& c) {
  const Rec pay = map_or_empty(c.data, "pay");
  const Rec pin = field(c.data, "admin_pin");
  const Rec debt_v = pay.value("debt", Rec());
  const double debt = field_number(debt_v, "debt");
  if (debt > 0) app._need(c.user, "debt", pin, "Nisyə satış");
  // The same PIN approves the discount; the sale stays under the cashier's name.
  const User a = app._elevate(c.user, pin, "discount");
  Rec seller = user_rec(c);
  if (a != c.user) {
    seller = *a;
    seller["name"] = user_field(c, "name");
    seller["approved_by"] = a->value("name", Rec());
  }
  const InFlight::Hold busy = app.hold_call();
  Rec r = app.vuvov.sell(map_or_empty(c.data, "cart"), pay, seller, true);
  after_stored(app);
  r["label"] = sale_label(r.value("no", Rec()));
  return r;
}

Rec op_refund_info(App& app, const ApiCall& c) { return app.vuvov.refund_info(field(c.data, "ref")); }

Rec op_refund(App& app, const ApiCall& c) {
  const User u = app._need(c.user, "refund", field(c.data, "admin_pin"), "Qaytarma");
  const InFlight::Hold busy = app.hold_call();
  Rec r = app.vuvov.refund(field(c.data, "sale_id"), list_or_empty(c.data, "lines"), *u);
  after_stored(app);
  return r;
}

Rec op_refund_free(App& app, const ApiCall& c) {
  const User u = app._need(c.user, "refund", field(c.data, "admin_pin"), "Qaytarma");
  Rec pay = field(c.data, "pay");
  if (!truthy(pay)) pay = "cash";
  const InFlight::Hold busy = app.hold_call();
  Rec r = app.vuvov.refund_free(list_or_empty(c.data, "lines"), pay, *u);
  after_stored(app);
  return r;
}

Rec op_hold(App& app, const ApiCall& c) {
  const Rec cart = map_or_empty(c.data, "cart");
  cart_text(cart);
  app.store.hold(user_name(c), cart);
  // The cart is parked: a failure to clear the saved copy must not ask for a second parking.
  best_effort("cart_restore", [&] { app.store.set_meta("cart_restore", ""); });
  return Rec{{"held", static_cast<int64_t>(app.store.held().size())}};
}

Rec op_held(App& app, const ApiCall&) {
  Rec list = Rec::array();
  for (Rec& h : app.store.held()) list.push_back(std::move(h));
  return Rec{{"list", list}};
}

Rec op_unhold(App& app, const ApiCall& c) {
  auto cart = app.store.unhold(whole(field(c.data, "id"), "id"));
  return Rec{{"cart", cart ? *cart : Rec()}};
}

}  // namespace

void register_sale_ops(ApiTable& t) {
  t.add({"sell", OpGroup::Till, op_sell});
  t.add({"refund_info", OpGroup::Till, op_refund_info});
  t.add({"refund", OpGroup::Till, op_refund});
  t.add({"refund_free", OpGroup::Till, op_refund_free});
  t.add({"hold", OpGroup::Till, op_hold});
  t.add({"held", OpGroup::Till, op_held});
  t.add({"unhold", OpGroup::Till, op_unhold});
}

}  // namespace zp
