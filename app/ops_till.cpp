// The till's state snapshot, catalogue look-up, cart pricing and the quick list.
#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "app/ops_util.h"
#include "app/zp_app.h"
#include "app/zp_app_ops.h"
#include "backoffice/pending_counts.h"
#include "backoffice/zp_admin.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "node/zp_vuvov.h"
#include "onec/zp_1c.h"
#include "online/zp_update.h"
#include "rights/zp_rights.h"
#include "sale/zp_logic.h"
#include "store/disk_room.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp {

using namespace ops_util;

namespace {

// ---- the neighbours' answers the snapshot needs

// The newer release an admin is told about.
Rec update_target(App& app) { return app.upd ? app.upd->target() : Rec(); }

// The cart saved by the last pricing; an empty or unreadable setting is no cart.
Rec saved_cart(DataStore& s) {
  const std::string raw = s.meta("cart_restore", "");
  if (raw.empty()) return nullptr;
  try {
    return parse_json(raw);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// ---- operations

Rec op_state(App& app, const ApiCall& c) {
  DataStore& s = app.store;
  // The screen asks every few seconds: a disk fallen under the reserve is
  // seen here while nothing else writes, and gives back what it can.
  under_reserve(s.path);
  const Rec role = user_field(c, "role");
  const bool admin = role == "admin";
  Rec r = Rec::object();
  const auto shift = s.open_shift();
  r["user"] = Rec{{"name", user_field(c, "name")}, {"role", role}, {"rights", zp_rights::for_user(s, role)}};
  r["shift"] = shift ? *shift : Rec();
  r["fiscal"] = app.vuvov.fiscal_status();
  r["onec"] = app.sync.status();
  r["products"] = s.product_count();
  r["held"] = static_cast<int64_t>(s.held().size());
  r["cart"] = saved_cart(s);
  r["onec_on"] = app.adm->onec_on();
  Rec update = nullptr;
  if (admin) {
    Rec t = update_target(app);
    if (t.is_object()) update = t.value("version", Rec());
  }
  r["update"] = update;
  r["updated"] = nullptr;  // taken last, once everything else is read
  r["node"] = app.node_state();
  r["mb_counts"] = admin && !app.is_vuvov() ? static_cast<int64_t>(pending_counts(s).size()) : 0;
  Rec meta = Rec::object();
  for (const auto& k : PUBLIC_META) {
    if (starts_with(k, "fiscal_pass")) continue;
    // The merchant ID signs the register's documents: for admins only.
    meta[k] = k == "fiscal_merchant" && !admin ? std::string() : s.meta(k, "");
  }
  for (const auto& k : FEATURES) meta[k] = s.meta(k, "");
  meta["node_name"] = s.meta("node_name", "");
  r["meta"] = std::move(meta);
  r["updated"] = app._take_updated(c.user);
  // What the start's upgrade of the file left undone, for admins; only then.
  if (admin && !s.upgrade_warning().empty()) r["db_warning"] = s.upgrade_warning();
  return r;
}

Rec op_find(App& app, const ApiCall& c) { return app.vuvov.find(field(c.data, "q")); }

Rec op_search(App& app, const ApiCall& c) {
  Rec list = Rec::array();
  for (Rec& p : app.store.search(field(c.data, "q"))) list.push_back(std::move(p));
  return Rec{{"list", list}};
}

Rec op_calc(App& app, const ApiCall& c) {
  const Rec cart = field(c.data, "cart");
  // Saved before pricing, so the cart survives a pricing failure.
  app.store.set_meta("cart_restore", cart_text(cart));
  return app.vuvov.calc(truthy(cart) ? cart : Rec::object());
}

Rec op_catalog_groups(App& app, const ApiCall&) {
  Rec groups = Rec::array();
  for (Rec& g : app.store.group_list()) groups.push_back(std::move(g));
  return Rec{{"groups", groups},
             {"quick_n", static_cast<int64_t>(quick_list(app.store).size())},
             {"total", app.store.product_count()}};
}

Rec op_catalog_products(App& app, const ApiCall& c) {
  const Rec group = field(c.data, "group", "*");
  const Rec qv = field(c.data, "q", "");
  const Rec q = qv.is_null() ? Rec("") : qv;
  std::vector<Rec> products;
  if (group == "quick") {
    std::vector<std::string> codes;
    for (const Rec& v : quick_list(app.store)) codes.push_back(v.is_string() ? v.get<std::string>() : py_str(v));
    products = app.store.products_by_codes(codes);
    const std::string f = strip(q.is_string() ? q.get<std::string>() : py_str(q));
    if (!f.empty()) {
      const std::string ff = fold(std::string_view(f));
      std::erase_if(products, [&](const Rec& p) {
        const Rec pf = p.value("fold", Rec(""));
        return (pf.is_string() ? pf.get<std::string>() : std::string()).find(ff) == std::string::npos;
      });
    }
  } else {
    const std::string g = !truthy(group) ? "" : group.is_string() ? group.get<std::string>() : py_str(group);
    products = app.store.products_in_group(g, q);
  }
  std::unordered_set<std::string> quick;
  for (const Rec& v : quick_list(app.store)) quick.insert(v.dump());
  Rec list = Rec::array();
  for (Rec& p : products) {
    p["quick"] = quick.count(p.value("unit_code", Rec()).dump()) > 0;
    list.push_back(std::move(p));
  }
  return Rec{{"list", list}};
}

Rec op_quick_toggle(App& app, const ApiCall& c) {
  if (!is_admin(c) && app.store.meta("kassir_quick", "1") != "1")
    throw VuvovError("Tez seçimi yalnız admin dəyişə bilər");
  const std::string code = field_text(c.data, "unit_code");
  check_text_size(code, "unit_code");
  if (app.is_vuvov()) {
    // The list is the shop's, kept at the centre; ours follows its answer at once.
    Rec r;
    try {
      r = app.node->quick_toggle(code, user_rec(c));
    } catch (const NodeError& e) {
      throw VuvovError(e.what());
    }
    const bool in = r.is_object() && r.value("quick", Rec(false)) == true;
    quick_change(app.store, [&](Rec& l) {
      const Rec key = code;
      const auto it = std::find(l.begin(), l.end(), key);
      if (in == (it != l.end())) return false;
      if (in)
        l.push_back(key);
      else
        l.erase(it);
      return true;
    });
    return r;
  }
  bool found = false;
  const Rec list = quick_change(app.store, [&](Rec& l) {
    const Rec key = code;
    found = false;
    for (auto it = l.begin(); it != l.end(); ++it) {
      if (*it == key) {
        l.erase(it);
        found = true;
        break;
      }
    }
    if (!found) {
      if (l.size() >= MAX_QUICK)
        throw ValueError("Tez seçimdə ən çox " + std::to_string(MAX_QUICK) + " mal ola bilər");
      l.push_back(key);
    }
    return true;
  });
  return Rec{{"quick", !found}, {"quick_n", static_cast<int64_t>(list.size())}};
}

}  // namespace

void register_till_ops(ApiTable& t) {
  t.add({"state", OpGroup::Till, op_state});
  t.add({"find", OpGroup::Till, op_find});
  t.add({"search", OpGroup::Till, op_search});
  t.add({"calc", OpGroup::Till, op_calc});
  t.add({"catalog_groups", OpGroup::Till, op_catalog_groups});
  t.add({"catalog_products", OpGroup::Till, op_catalog_products});
  t.add({"quick_toggle", OpGroup::Till, op_quick_toggle});
}

}  // namespace zp
