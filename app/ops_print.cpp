// Sale view, reprint and the receipt printer's operations of the screen.
#include "app/ops_util.h"
#include "app/zp_app.h"
#include "core/text.h"
#include "app/zp_app_ops.h"
#include "core/pyvalue.h"
#include "platform/printers.h"
#include "print/escpos.h"
#include "sale/zp_logic.h"
#include "store/meta_view.h"
#include "store/zp_store.h"

namespace zp {

using namespace ops_util;

namespace {

// The longest logo text stored.
constexpr size_t MAX_LOGO = MetaView::MAX_TEXT;

// Returns the sale by value, so a caller may add fields for the screen without touching the store.
// An unknown id throws, so callers never test for a missing sale.
Rec stored_sale(App& app, const std::string& id) {
  auto s = app.store.sale(id);
  if (!s) throw VuvovError("Çek tapılmadı");
  return std::move(*s);
}

Rec op_sale_view(App& app, const ApiCall& c) {
  Rec s = stored_sale(app, text_field(c, "id"));
  const std::string code = s.value("customer_code", Rec()).is_string() ? s["customer_code"].get<std::string>() : "";
  // A sale without a customer code, or with one that is not text, gets no customer_name key at
  // all. When the code no longer finds a customer, the code itself is shown as the name.
  if (!code.empty()) {
    const auto cust = app.store.customer_by_card(code);
    s["customer_name"] = cust ? (*cust)["name"] : Rec(code);
  }
  return s;
}

// The stored sale the request's `id` names.
Rec requested_sale(App& app, const ApiCall& c) {
  // An id sent as a number is accepted through its text: 15 looks up "15".
  const Rec id = field(c.data, "id");
  return stored_sale(app, id.is_string() ? id.get<std::string>() : py_str(id));
}

Rec op_reprint(App& app, const ApiCall& c) {
  app.vuvov.print_sale(requested_sale(app, c), false);
  return Rec{{"ok", true}};
}

Rec op_print_a4(App& app, const ApiCall& c) {
  app.vuvov.print_a4(requested_sale(app, c));
  return Rec{{"ok", true}};
}

// The receipt settings sent with a preview or test print, handed on without being stored here. The
// object test comes first because value() throws on any other JSON type. A missing, null or empty
// `meta` becomes an empty object.
Rec overrides(const ApiCall& c) {
  Rec meta = c.data.is_object() ? c.data.value("meta", Rec()) : Rec();
  return truthy(meta) ? meta : Rec::object();
}

Rec op_receipt_preview(App& app, const ApiCall& c) { return Rec{{"png", app.vuvov.receipt_preview(overrides(c))}}; }

Rec op_print_test(App& app, const ApiCall& c) { return app.vuvov.print_test(overrides(c)); }

Rec op_receipt_logo(App& app, const ApiCall& c) {
  if (!is_admin(c)) throw VuvovError("Yalnız admin");
  const std::string data = text_field(c, "data");
  // The limit is inclusive and is tested before the write, so a refused logo leaves the stored one
  // in place.
  if (u8_len(data) > MAX_LOGO) throw VuvovError("Şəkil çox böyükdür");
  app.store.set_meta("receipt_logo", data);
  return Rec{{"ok", true}};
}

Rec op_drawer_open(App& app, const ApiCall& c) {
  // The result of _need is not used: only an exception from it keeps the drawer shut. The log line
  // comes last, so a drawer that failed to open with an exception is not logged as opened.
  app._need(c.user, "cash_out", field(c.data, "admin_pin"), "Pul qutusunu açmaq");
  app.vuvov.printer->open_drawer(app.vuvov._printer());
  app.store.log(user_name(c), "Pul qutusu açıldı (satışsız)");
  return Rec{{"ok", true}};
}

Rec op_printers(App&, const ApiCall&) {
  try {
    return Rec{{"list", platform::list_printers()}, {"default", platform::default_printer()}};
  } catch (const std::exception& e) {
    // A failure is answered as data, so the screen still gets a list, though an empty one. If only
    // the default printer's look-up throws, the names already read are dropped too, and "default"
    // is absent.
    return Rec{{"list", Rec::array()}, {"error", e.what()}};
  }
}

}  // namespace

void register_print_ops(ApiTable& t) {
  t.add({"sale_view", OpGroup::Late, op_sale_view});
  t.add({"reprint", OpGroup::Late, op_reprint});
  t.add({"print_a4", OpGroup::Late, op_print_a4});
  t.add({"receipt_preview", OpGroup::Late, op_receipt_preview});
  t.add({"print_test", OpGroup::Late, op_print_test});
  t.add({"receipt_logo", OpGroup::Late, op_receipt_logo});
  t.add({"drawer_open", OpGroup::Late, op_drawer_open});
  t.add({"printers", OpGroup::Late, op_printers});
}

}  // namespace zp
