// Receipt operations of the settings screen.
#include "app/ops_util.h"
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "core/pyvalue.h"
#include "sale/zp_logic.h"

namespace zp {

namespace {

Rec op_receipt_preview(App& app, const ApiCall& c) {
  Rec meta = c.data.is_object() ? c.data.value("meta", Rec()) : Rec();
  if (!truthy(meta)) meta = Rec::object();
  return Rec{{"png", app.vuvov.receipt_preview(meta)}};
}

}  // namespace

void register_print_ops(ApiTable& t) { t.add({"receipt_preview", OpGroup::Late, op_receipt_preview}); }

}  // namespace zp
