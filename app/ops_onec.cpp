// The screen's 1C buttons: load the catalogue now, hand the sales over now.
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "onec/zp_1c.h"

namespace zp {

namespace {

Rec _answer(const Outcome& r) { return Rec{{"ok", r.first}, {"message", r.second}}; }

// Loads the upload even when 1C left no trigger file.
Rec op_onec_import(App& app, const ApiCall&) { return _answer(app.sync.import_goods(true)); }

Rec op_onec_export(App& app, const ApiCall&) { return _answer(app.sync.export_sales()); }

}  // namespace

void register_onec_ops(ApiTable& t) {
  t.add({"onec_import", OpGroup::Late, op_onec_import});
  t.add({"onec_export", OpGroup::Late, op_onec_export});
}

}  // namespace zp
