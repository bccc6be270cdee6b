// Tax register operations of the screen: unsent documents, resending,
// settling a document whose answer was lost, the connection test.
#include "app/ops_util.h"
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "fiscal/fiscal_doc.h"
#include "sale/zp_logic.h"

namespace zp {

namespace {

Rec op_fiscal_pending(App& app, const ApiCall&) {
  Rec list = Rec::array();
  for (Rec& row : app.vuvov.fm->pending()) list.push_back(std::move(row));
  return Rec{{"list", std::move(list)}};
}

Rec op_fiscal_retry(App& app, const ApiCall&) { return app.vuvov.fiscal_retry(); }

// One document's settle: {sale_id, kind} and one of {fiscal_id: text},
// {not_registered: true}, {not_to_send: true}. The flags are JSON booleans
// and the id a text: anything else is refused.
FiscalLink::SettleAsk settle_ask(const Rec& d) {
  auto flag = [&](const char* key) {
    const Rec v = field(d, key);
    if (!v.is_null() && !v.is_boolean()) throw VuvovError(std::string(key) + " true və ya false olmalıdır");
    return v.is_boolean() && v.get<bool>();
  };
  const bool missing = flag("not_registered"), never = flag("not_to_send");
  if (missing && never) throw VuvovError("not_registered və not_to_send birlikdə verilmir");
  const Rec id = field(d, "fiscal_id");
  if (!id.is_null() && !id.is_string()) throw VuvovError("Fiskal ID mətn olmalıdır");
  using Settle = FiscalLink::Settle;
  const Settle how = missing ? Settle::not_on_register : never ? Settle::not_to_send : Settle::on_register;
  return {ops_util::text_field(d, "sale_id"), ops_util::text_field(d, "kind"), how, id.is_string() ? id.get<std::string>() : ""};
}

// One document's settle, or {docs: [...]} of them all in one step, each as
// the one; admins only. Any refusal changes nothing.
Rec op_fiscal_settle(App& app, const ApiCall& c) {
  std::vector<FiscalLink::SettleAsk> asks;
  const Rec docs = field(c.data, "docs");
  if (docs.is_null()) {
    asks.push_back(settle_ask(c.data));
  } else {
    if (!docs.is_array()) throw VuvovError("docs siyahı olmalıdır");
    for (const Rec& d : docs) {
      if (!d.is_object()) throw VuvovError("docs siyahısında hər çek obyekt olmalıdır");
      asks.push_back(settle_ask(d));
    }
  }
  std::string warning;
  try {
    warning = app.vuvov.fm->settle(asks, ops_util::user_name(c));
  } catch (const fiscal::FiscalError& e) {
    throw VuvovError(e.what());
  }
  Rec warnings = Rec::array();
  if (!warning.empty()) warnings.push_back(warning);
  return Rec{{"ok", true}, {"warnings", warnings}};
}

Rec op_fiscal_test(App& app, const ApiCall&) {
  FiscalLink& fm = *app.vuvov.fm;
  Rec cfg = fm.cfg();
  auto [ok, msg] = fm.test(cfg);
  fm.flush_token();
  app.vuvov._fiscal(ok, msg);
  return Rec{{"ok", ok}, {"message", msg}};
}

}  // namespace

void register_fiscal_ops(ApiTable& t) {
  t.add({"fiscal_pending", OpGroup::Late, op_fiscal_pending});
  t.add({"fiscal_retry", OpGroup::Late, op_fiscal_retry});
  t.add({"fiscal_test", OpGroup::Late, op_fiscal_test});
  t.add({"fiscal_settle", OpGroup::Late, op_fiscal_settle});
}

}  // namespace zp
