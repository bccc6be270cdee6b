// The phone bridge's operations: state, pairing a phone, unpairing one.
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "core/pyvalue.h"
#include "mobile/zp_mobile.h"
#include "sale/zp_logic.h"

namespace zp {

namespace {

// A bridge refusal reaches the screen with its own text.
template <class F>
auto bridge_call(F&& f) {
  try {
    return f();
  } catch (const mobile::BridgeError& e) {
    throw VuvovError(e.what());
  }
}

Rec op_mobile_state(App& app, const ApiCall&) { return app.mobile->state(); }

Rec op_mobile_pair(App& app, const ApiCall& c) {
  const std::string qr = bridge_call([&] { return app.mobile->new_pair(field(c.data, "user")); });
  std::string png;
  try {
    png = mobile::qr_png(qr);
  } catch (const std::exception&) {
    png.clear();  // the pairing stands without its picture
  }
  return Rec{{"qr", qr}, {"png", png}, {"exp", 600}};
}

Rec op_mobile_revoke(App& app, const ApiCall& c) {
  const Rec dev = field(c.data, "dev");
  bridge_call([&] {
    app.mobile->revoke(is_empty(dev) && !dev.is_number() && !dev.is_boolean() ? std::string() : py_str(dev));
    return 0;
  });
  return app.mobile->state();
}

}  // namespace

void register_mobile_ops(ApiTable& t) {
  t.add({"mobile_state", OpGroup::Late, op_mobile_state});
  t.add({"mobile_pair", OpGroup::Late, op_mobile_pair});
  t.add({"mobile_revoke", OpGroup::Late, op_mobile_revoke});
}

}  // namespace zp
