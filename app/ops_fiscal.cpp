// Tax register operations of the screen: unsent documents, resending,
// settling a document whose answer was lost, the connection test.
#include "app/ops_util.h"
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "fiscal/fiscal_doc.h"
#include "sale/zp_logic.h"
#include "store/zp_store_values.h"

namespace zp {

namespace {

Rec op_fiscal_pending(App& app, const ApiCall&) {
  Rec list = Rec::array();
  for (Rec& row : app.vuvov.fm->pending()) list.push_back(std::move(row));
  return Rec{{"list", std::move(list)}};
}

Rec op_fiscal_retry(App& app, const ApiCall&) { return app.vuvov.fiscal_retry(); }

// {sale_id, kind, fiscal_id} or {sale_id, kind, not_registered: true}; admins only.
Rec op_fiscal_settle(App& app, const ApiCall& c) {
  using namespace ops_util;
  const std::string sale_id = text_field(c, "sale_id"), kind = text_field(c, "kind");
  const bool missing = truthy(field(c.data, "not_registered"));
  const std::string fid = missing ? "" : strip(text_field(c, "fiscal_id"));
  const std::string who = user_name(c);
  std::string warning;
  try {
    warning = app.vuvov.fm->settle(sale_id, kind, fid, missing, who);
  } catch (const fiscal::FiscalError& e) {
    throw VuvovError(e.what());
  }
  const std::optional<Rec> rec = app.store.sale(sale_id);
  const std::string doc = (kind == "refund" ? "qaytarma №" : "çek №") + (rec ? sale_label((*rec)["no"]) : sale_id);
  Rec warnings = Rec::array();
  if (!warning.empty()) warnings.push_back(warning);
  const std::string line = missing ? "Vergi kassası yoxlandı: " + doc + " vurulmayıb, yenidən göndəriləcək"
                                   : "Vergi kassası yoxlandı: " + doc + " vurulub, fiskal ID " + fid;
  if (std::string w = app.store.log_committed(who, line); !w.empty()) warnings.push_back(w);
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
