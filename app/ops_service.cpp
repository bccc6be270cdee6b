// The service mode's way in (computer identifier, service code) and the
// service screen's operations. The service object's refusals reach the
// screen as the till's own.
#include <map>

#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "maintenance/zp_service.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace zp {

namespace {

Rec service_user() { return Rec{{"name", "Servis"}, {"role", "service"}}; }

Rec op_machine(App& app, const ApiCall&) { return Rec{{"machine", app.svc->machine()}}; }

Rec op_service_login(App& app, const ApiCall& c) {
  try {
    app.svc->check(field(c.data, "code"));
  } catch (const ServiceError& e) {
    throw VuvovError(e.what());
  }
  const std::string token = new_token();
  app.sessions.put(token, std::make_shared<const Rec>(service_user()));
  return Rec{{"token", token}, {"user", service_user()}};
}

Rec op_info(App& app, const ApiCall&) {
  Rec r = app.svc->info();
  for (const std::string& k : FEATURES) r[k] = app.store.meta(k, "");
  r["fiscal_on"] = app.store.meta("fiscal_on", "");
  r["onec_on"] = app.store.meta("onec_enabled", "");
  return r;
}

Rec op_find(App& app, const ApiCall& c) {
  Rec list = Rec::array();
  for (Rec& row : app.svc->find(field(c.data, "q"))) list.push_back(std::move(row));
  return Rec{{"list", std::move(list)}};
}

Rec op_delete_docs(App& app, const ApiCall& c) {
  const Rec keys = field(c.data, "keys");
  return app.svc->delete_docs(truthy(keys) ? keys : Rec::array());
}

Rec op_delete_products(App& app, const ApiCall& c) {
  return app.svc->delete_products(field(c.data, "scope"), field_text(c.data, "group"), field(c.data, "codes"));
}

Rec op_delete_all(App& app, const ApiCall&) { return app.svc->delete_all(); }

Rec op_features(App& app, const ApiCall& c) {
  Rec r = Rec::object();
  for (const std::string& k : FEATURES) {
    if (c.data.is_object() && c.data.contains(k)) app.store.set_meta(k, truthy(c.data[k]) ? "1" : "0");
  }
  for (const std::string& k : FEATURES) r[k] = app.store.meta(k, "");
  return r;
}

const std::map<std::string, Rec (*)(App&, const ApiCall&)> SERVICE_OPS = {
    {"svc_info", op_info},
    {"svc_find", op_find},
    {"svc_delete_docs", op_delete_docs},
    {"svc_delete_products", op_delete_products},
    {"svc_delete_all", op_delete_all},
    {"svc_features", op_features},
};

Rec service_block(App& app, const ApiCall& c) {
  auto it = SERVICE_OPS.find(c.name);
  if (it == SERVICE_OPS.end()) throw VuvovError("Naməlum əməliyyat");
  try {
    return it->second(app, c);
  } catch (const ServiceError& e) {
    throw VuvovError(e.what());
  }
}

}  // namespace

void register_service_ops(ApiTable& t) {
  t.add({"service_machine", OpGroup::Public, op_machine});
  t.add({"service_login", OpGroup::Public, op_service_login});
  t.add({"svc_", OpGroup::Service, service_block, true});
}

}  // namespace zp
