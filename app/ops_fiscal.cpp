// Tax register operations of the screen: unsent documents, resending, the connection test.
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "sale/zp_logic.h"

namespace zp {

namespace {

Rec op_fiscal_pending(App& app, const ApiCall&) {
  Rec list = Rec::array();
  for (Rec& row : app.vuvov.fm->pending()) list.push_back(std::move(row));
  return Rec{{"list", std::move(list)}};
}

Rec op_fiscal_retry(App& app, const ApiCall&) { return app.vuvov.fiscal_retry(); }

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
}

}  // namespace zp
