// Goods receipts, new products and stock counts from phones: all written by
// the back office's handlers under the phone's acting user.
#include <cmath>

#include "backoffice/zp_admin.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "mobile/handler.h"
#include "mobile/phone_users.h"
#include "mobile/snapshots.h"
#include "store/states.h"
#include "store/zp_store.h"

namespace zp::mobile {

namespace {

// A number is never taken for an empty value, so an id sent as 0 becomes the text "0" instead of
// vanishing.
std::string text_of(const Rec& v) { return is_empty(v) && !v.is_number() ? std::string() : py_str(v); }
// Blanks folded, cut to `max` characters.
std::string folded(const Rec& v, size_t max) { return u8_prefix(squeeze_spaces(text_of(v)), max); }

// A supplier id only when written with the digits 0-9 alone.
std::optional<int64_t> supplier_id(const Rec& v) {
  std::string s;
  if (v.is_number_integer() || v.is_number_unsigned()) s = v.dump();
  else if (v.is_string()) s = v.get<std::string>();
  // The 18 digit limit keeps std::stoll within 64 bits, where a longer run of digits could make it
  // throw. "007" gives 7, while "-5" and "5.0" give nothing.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 18) return std::nullopt;
  return std::stoll(s);
}

// The statement must take the name as its one parameter and put the wanted value in its first
// column. _newp only asks whether a row exists; _find_or_create reads the unit code from it.
std::optional<std::string> active_by_name(DataStore& store, const std::string& sql, const std::string& name) {
  Conn c = store.db();
  const auto row = c.one(sql, {name});
  if (!row) return std::nullopt;
  return text_of(col(*row, 0));
}

}  // namespace

// Name, unit and prices are settled before the first save, so input refused by these checks leaves
// neither a group nor a product behind. A name counts after folding and cutting, so one of blanks
// alone is refused.
std::string _newp(Handler& h, const Rec& au, const Rec& p0, std::string* warn) {
  const Rec p = p0.is_object() ? p0 : Rec::object();
  const std::string name = folded(p.value("name", Rec()), 120);
  if (u8_len(name) < 2) throw ValueError("Malın adını yazın");
  if (active_by_name(h.store, "SELECT 1 FROM products WHERE active = 1 AND lower(name) = lower(?)", name))
    throw ValueError("«" + name + "» adlı mal artıq var");
  const std::string barcode = _alnum(p.value("barcode", Rec()), 32);
  std::string unit = text_of(p.value("unit", Rec()));
  // A unit outside UNITS is replaced, not refused.
  if (std::find(UNITS.begin(), UNITS.end(), unit) == UNITS.end()) unit = "ədəd";
  // An empty price or cost counts as 0 and other text that is no number raises. Rounding comes
  // before the test below, so a price of 0.004 becomes 0 and is refused, while a cost of 0 is
  // accepted.
  auto money = [](const Rec& v) { return is_empty(v) ? 0.0 : r2(_num(v, "Qiymət")); };
  const double price = money(p.value("price", Rec()));
  const double cost = money(p.value("cost", Rec()));
  if (price <= 0) throw ValueError("Satış qiymətini yazın");
  const std::string category = folded(p.value("category", Rec()), 40);

  std::string group;
  if (!category.empty()) {
    // Both names are lowered before they are compared, so a category that differs from a stored
    // group only in case reuses that group's code instead of making a second group.
    const std::string want = lower(category);
    Conn c = h.store.db();
    for (const Rec& g : c.query("SELECT code, name FROM groups"))
      if (!text_of(g["name"]).empty() && lower(text_of(g["name"])) == want) {
        group = text_of(g["code"]);
        break;
      }
    // The read connection is given up before the back office is asked to save a group.
    c.close();
    if (group.empty()) group = text_of(h.adm.h_group_save(Rec{{"name", category}}, au)["code"]);
  }
  Rec req = Rec::object();
  req["name"] = name;
  req["barcodes"] = barcode.empty() ? Rec::array() : Rec::array({barcode});
  req["price"] = price;
  req["cost"] = cost;
  req["unit_name"] = unit;
  req["group_code"] = group;
  // Only a product in "kq" without a barcode is weighted; one in "kq" that carries a barcode is
  // not.
  req["weighted"] = unit == "kq" && barcode.empty();
  const Rec card = h.adm.h_product_save(req, au);
  // The product is stored: a log line that fails is told, never the product.
  const std::string w = h.store.log_committed(text_of(au["name"]), "Telefondan yeni mal: " + name);
  if (warn) *warn = w;
  return text_of(card["unit_code"]);
}

// The barcode is tried first, then the name, and only then is a product made. A barcode match wins
// even when the block's name differs from the stored one. With neither a match nor a usable name,
// _newp raises.
std::string _find_or_create(Handler& h, const Rec& au, const Rec& block, const Rec& line) {
  const std::string barcode = _alnum(block.value("b", Rec()), 32);
  if (!barcode.empty())
    if (auto p = h.store.by_barcode(barcode)) return text_of((*p)["unit_code"]);
  const std::string name = folded(block.value("n", Rec()), 120);
  const auto found =
      active_by_name(h.store, "SELECT unit_code FROM products WHERE active = 1 AND lower(name) = lower(?)", name);
  // The lookup above also runs for an empty name, so its result counts only when there was a name
  // to look for.
  if (!name.empty() && found) return *found;
  Rec price = 0;
  // The block's own price goes before the line's; if both are empty, price stays 0 and _newp
  // refuses the product.
  for (const Rec& v : {block.value("p", Rec()), line.value("p", Rec())})
    if (!is_empty(v)) {
      price = v;
      break;
    }
  // The cost is taken from the receipt line, as the block's cost is not looked at.
  const Rec cost = line.value("k", Rec());
  return _newp(h, au,
               Rec{{"name", name},
                   {"barcode", barcode},
                   {"category", text_of(block.value("c", Rec()))},
                   {"unit", is_empty(block.value("u", Rec())) ? Rec("ədəd") : block["u"]},
                   {"price", price},
                   {"cost", is_empty(cost) ? Rec(0) : cost}});
}

Rec _recv(Handler& h, const PhoneCall& c) {
  const Rec items = c.msg.value("items", Rec());
  const Rec lines_in = items.is_array() ? items : Rec::array();
  // Every number is read before anything is saved, so a bad one stores nothing.
  std::vector<double> qty;
  // qty runs parallel to lines_in and is read by the same index below, so each line must add
  // exactly one number. An entry that is no object has no quantity, and _num then refuses the
  // whole receipt.
  for (const Rec& line : lines_in) qty.push_back(_num(line.is_object() ? line.value("q", Rec()) : Rec(), "Say"));
  const Rec paid_v = c.msg.value("paid", Rec());
  const double paid = is_empty(paid_v) ? 0.0 : r2(_num(paid_v));

  Rec lines = Rec::array();
  for (size_t i = 0; i < lines_in.size(); ++i) {
    const Rec line = lines_in[i].is_object() ? lines_in[i] : Rec::object();
    std::string code = text_of(line.value("id", Rec()));
    const Rec block = line.value("new", Rec());
    if (code.empty() && block.is_object()) code = _find_or_create(h, c.au, block, line);
    // A line without a product or with a quantity of zero or less is left out, and the others
    // still go through.
    if (code.empty() || !(qty[i] > 0)) continue;
    const Rec k = line.value("k", Rec());
    lines.push_back(Rec{{"unit_code", code},
                        {"qty", qty[i]},
                        {"cost", is_empty(k) ? Rec(0) : k},
                        {"price", _can(h.store, c.user, "price") ? line.value("p", Rec()) : Rec(0)}});
  }
  if (lines.empty()) throw ValueError("Qaimədə mal yoxdur");
  // Text that is no plain number gives no supplier: the receipt is still posted, but the payment
  // below is passed over.
  const auto sup = supplier_id(c.msg.value("sup", Rec()));
  const std::string note = u8_prefix("📱 " + squeeze_spaces(text_of(c.msg.value("note", Rec()))), 200);

  Rec req = Rec::object();
  req["kind"] = "receipt";
  req["items"] = lines;
  req["supplier_id"] = sup ? Rec(*sup) : Rec();
  req["note"] = note;
  // The receipt is posted before the payment is tried. From here on a refused payment must end as
  // a warning in an "ok" reply, since the goods are already booked and an error would tell the
  // phone that nothing was.
  const Rec doc = h.adm.h_doc_post(req, c.au)["doc"];

  std::string warn;
  if (paid > 0 && sup && *sup != 0) {
    // Paying out of the drawer or the safe needs the money right as well.
    if (!_can(h.store, c.user, "exp")) {
      warn = "Ödəniş yazılmadı: Xərc yazmaq hüququnuz yoxdur";
    } else {
      // The drawer is tried first, and the safe only when the drawer's payment throws. A payment
      // from the safe clears the drawer's message; if both fail, the phone is told the safe's
      // reason, the later one.
      for (const Account source : {Account::drawer, Account::safe}) {
        try {
          h.adm.h_supplier_pay(Rec{{"id", *sup},
                                        {"amount", paid},
                                        {"method", "cash"},
                                        {"source", stored(source)},
                                        {"note", "Mal qəbulu №" + text_of(doc["no"]) + " (telefon)"}},
                                    c.au);
          warn.clear();
          break;
        } catch (const std::exception& e) {
          warn = std::string("Ödəniş yazılmadı: ") + e.what();
        }
      }
    }
  }
  // "what" and "doc" are what _cancel later reads from the kept reply to find this receipt, so
  // they must stay in step with it.
  Rec r = Rec{{"t", "ok"}, {"cid", c.cid}, {"what", "recv"}, {"no", text_of(doc["no"])}, {"total", r2(doc["total"])},
              {"doc", doc["id"]}};
  if (!warn.empty()) r["warn"] = warn;
  return r;
}

// Unlike a receipt, a count drops entries it cannot use and keeps the rest; it fails only when
// none are left.
Rec _inv(Handler& h, const PhoneCall& c) {
  Rec lines = Rec::array();
  const Rec items = c.msg.value("items", Rec());
  if (items.is_array())
    for (const Rec& item : items) {
      const Rec it = item.is_object() ? item : Rec::object();
      const Rec n = it.value("n", Rec());
      double q;
      // Finite decimals only: "inf" would become infinite stock once approved.
      try {
        if (n.is_number()) q = n.get<double>();
        else if (n.is_string() && n.get<std::string>().find(',') == std::string::npos) q = _num(n);
        else continue;
      } catch (const ValueError&) {
        continue;
      }
      if (!std::isfinite(q)) continue;
      // Quantities keep three decimals, so 1.23456 becomes 1.235.
      q = py_round(q, 3);
      const std::string code = text_of(it.value("id", Rec()));
      // Zero is a valid count, meaning none were found; negative quantities and unknown products
      // are left out.
      if (q >= 0 && !code.empty() && h.store.product(code)) lines.push_back(Rec{{"unit_code", code}, {"qty", q}});
    }
  if (lines.empty()) throw ValueError("Sayımda mal yoxdur");
  std::string zone = folded(c.msg.value("zone", Rec()), 40);
  if (zone.empty()) zone = "—";
  const std::string note = std::string(COUNT_NOTE) + ": " + zone + " • " + text_of(c.user.value("name", Rec()));
  // The count is saved, not posted, and waits for approval. _cancel relies on this, as it deletes
  // a count only while its status is "draft".
  const Rec doc = h.adm.h_doc_save(Rec{{"kind", "count"}, {"items", lines}, {"note", note}}, c.au)["doc"];
  // The count is stored: a log line the disk refuses is said, not a failure.
  const std::string w = h.store.log_committed(c.au["name"], "Telefondan sayım gəldi: " + zone + ", " +
                                                                std::to_string(lines.size()) + " mal (Sayım №" +
                                                                text_of(doc["no"]) + " — təsdiq gözləyir)");
  Rec r{{"t", "ok"}, {"cid", c.cid}, {"what", "inv"}, {"n", lines.size()}, {"doc", doc["id"]}};
  if (!w.empty()) r["warn"] = w;
  return r;
}

}  // namespace zp::mobile
