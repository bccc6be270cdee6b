// What the centre answers a till on demand: a sale with its refunds, a
// product with its barcodes, customers; and the two requests it runs through
// its own API as the till's user: quick-list changes and new customers.
#include <algorithm>

#include "backoffice/admin_error.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "node/zp_node.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace zp {

namespace {

std::string text_of(const Rec& d, const char* key) {
  const Rec v = d.is_object() ? d.value(key, Rec()) : Rec();
  return v.is_null() || v == false ? std::string() : v.is_string() ? v.get<std::string>() : py_str(v);
}

// "Vuvov <no>: <who>", trimmed as a whole.
std::string till_user_name(int64_t no, const Rec& req) {
  return strip("Vuvov " + std::to_string(no) + ": " + text_of(req, "who"));
}

}  // namespace

Rec Main::sale(const Rec& d) {
  const Rec nv = d.is_object() ? d.value("no", Rec()) : Rec();
  const int64_t no = truthy(nv) ? as_int(nv) : 0;
  Rec sid;
  std::vector<Rec> refund_ids;
  {
    Conn c = store.db();
    auto row = c.one("SELECT id FROM sales WHERE no = ? AND kind = 'sale' LIMIT 1", {no});
    if (!row) return Rec{{"sale", nullptr}};
    sid = (*row)["id"];
    for (const Rec& r : c.query("SELECT id FROM sales WHERE kind = 'refund' AND parent_id = ?", {sid}))
      refund_ids.push_back(r["id"]);
  }
  auto sale = store.sale(py_str(sid));
  Rec refunds = Rec::array();
  for (const Rec& id : refund_ids)
    if (auto f = store.sale(py_str(id))) refunds.push_back(*f);
  return Rec{{"sale", sale ? *sale : Rec()}, {"refunds", refunds}};
}

Rec Main::product(const Rec& d) {
  const std::string q = strip(text_of(d, "q"));
  std::optional<Rec> p = store.by_barcode(q);
  if (!p) p = store.by_box_barcode(q);
  if (!p && !q.empty() && std::all_of(q.begin(), q.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    p = store.by_code(q);
  if (!p) return Rec{{"product", nullptr}};
  Conn c = store.db();
  const Rec unit = p->value("unit_code", Rec());
  auto row = c.one("SELECT * FROM products WHERE unit_code = ?", {unit});
  Rec barcodes = Rec::array();
  for (const Rec& b : c.query("SELECT barcode, unit_code FROM barcodes WHERE unit_code = ?", {unit}))
    barcodes.push_back(Rec::array({b["barcode"], b["unit_code"]}));
  return Rec{{"product", row ? *row : Rec()}, {"barcodes", barcodes}};
}

Rec Main::customer(const Rec& d) {
  const std::string q = text_of(d, "q");
  std::vector<std::string> codes;
  if (auto one = store.customer_by_card(q)) {
    codes.push_back(text_of(*one, "code"));
  } else {
    for (const Rec& r : store.customer_search(q)) codes.push_back(text_of(r, "code"));
  }
  Conn c = store.db();
  Rec list = Rec::array();
  if (!codes.empty())
    for (Rec& k : _customers(c, codes)) list.push_back(std::move(k));
  return Rec{{"customers", list}};
}

Rec Main::quick(const Rec& d, int64_t no) {
  const std::string name = till_user_name(no, d);
  // The role the till claims counts only when a centre user of that name holds it.
  const std::string claimed = text_of(d, "role");
  std::string role = "kassir";
  if (!claimed.empty()) {
    Conn c = store.db();
    if (c.one("SELECT 1 FROM users WHERE name = ? AND role = ?", {text_of(d, "who"), claimed})) role = claimed;
  }
  const Rec user = {{"name", name}, {"role", role}};
  const Rec unit = d.is_object() ? d.value("unit_code", Rec()) : Rec();
  return api("quick_toggle", Rec{{"unit_code", unit}}, user);
}

Rec Main::customer_add(int64_t no, const Rec& d) {
  const Rec user = {{"name", till_user_name(no, d)}, {"role", "kassir"}};
  Rec r;
  try {
    r = api("customer_add", d, user);
  } catch (const VuvovError& e) {
    // A refusal for the till's user to read; the till then makes nothing.
    throw NodeError(e.what());
  } catch (const AdminError& e) {
    throw NodeError(e.what());
  }
  if (r.is_object() && truthy(r.value("dup", Rec()))) return r;
  const Rec k = r.is_object() && truthy(r.value("customer", Rec())) ? r["customer"] : r;
  const std::string code = text_of(k, "code");
  Conn c = store.db();
  Rec list = Rec::array();
  if (!code.empty())
    for (Rec& row : _customers(c, std::vector<std::string>{code})) list.push_back(std::move(row));
  return Rec{{"customers", list}};
}

}  // namespace zp
