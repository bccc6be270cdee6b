// Rights and PIN approval operations: the screen's door to roles and rights.
#include "app/ops_util.h"
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "rights/zp_rights.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace zp {

using namespace ops_util;

namespace {

// Two people are involved: the log line stands under the logged-in user, while its text and the
// answer carry the name of the one whose PIN approved. Without `what` the approval leaves no log
// line here.
Rec op_verify_admin(App& app, const ApiCall& c) {
  const User a = app._elevate(c.user, field(c.data, "pin"), field_text(c.data, "perm"), true);
  const Rec name = a->value("name", Rec());
  const Rec what = field(c.data, "what");
  if (truthy(what)) app.store.log(user_name(c), py_str(what) + " — təsdiq: " + py_str(name));
  return Rec{{"ok", true}, {"name", name}};
}

Rec op_rights_get(App& app, const ApiCall& c) {
  if (!is_admin(c)) throw VuvovError("Yalnız admin");
  Rec actions = Rec::array();
  // Sent as arrays without keys, so the order key, title, type is part of the answer's format.
  for (const auto& a : zp_rights::ACTIONS) actions.push_back(Rec::array({a.key, a.title, a.type}));
  Rec sections = Rec::array();
  for (const auto& [k, t] : zp_rights::SECTIONS) sections.push_back(Rec::array({k, t}));
  // Of the refund PIN the answer tells only whether one is set; the stored hash stays here.
  return Rec{{"rights", zp_rights::load(app.store)},
             {"actions", actions},
             {"sections", sections},
             {"refund_pin_on", !app.store.meta("refund_pin", "").empty()}};
}

Rec op_refund_pin_set(App& app, const ApiCall& c) {
  const std::string pin = strip(field_text(c.data, "pin"));
  if (!pin.empty()) {
    // Size counts bytes, which equals the digit count because any byte outside '0'..'9' is
    // refused: "0427" passes, "123" and "12a4" do not.
    bool digits = pin.size() >= 4 && pin.size() <= 8;
    for (char ch : pin) digits = digits && ch >= '0' && ch <= '9';
    if (!digits) throw VuvovError("PIN 4–8 rəqəmdən ibarət olmalıdır");
  }
  // An empty PIN switches the refund PIN off, which op_rights_get then reports as refund_pin_on
  // false.
  app.store.set_meta("refund_pin", pin.empty() ? std::string() : _pin_hash(pin));
  app.store.log(user_name(c), std::string("Qaytarma PIN-i ") + (pin.empty() ? "silindi" : "təyin edildi"));
  return Rec{{"on", !pin.empty()}};
}

Rec op_rights_save(App& app, const ApiCall& c) {
  Rec rights = field(c.data, "rights");
  if (!truthy(rights)) rights = Rec::object();
  // The screen gets back what save returned, not what it sent, and the change is logged only once
  // save has succeeded.
  Rec saved = zp_rights::save(app.store, rights);
  app.store.log(user_name(c), "Hüquqlar dəyişdirildi");
  return Rec{{"rights", saved}};
}

}  // namespace

void register_rights_ops(ApiTable& t) {
  t.add({"verify_admin", OpGroup::Till, op_verify_admin});
  t.add({"rights_get", OpGroup::Till, op_rights_get});
  t.add({"refund_pin_set", OpGroup::Till, op_refund_pin_set});
  t.add({"rights_save", OpGroup::Till, op_rights_save});
}

}  // namespace zp
