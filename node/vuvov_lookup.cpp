// The extra till's look-ups through the centre (another till's sale, an
// unknown product, customers) and the two changes made at the centre: the
// shop's quick list and new customers. No request is made while a lock is
// held; every write takes the database's lock first.
#include "backoffice/zp_customers.h"
#include "core/text.h"
#include "node/vuvov_rows.h"
#include "node/zp_vuvov.h"
#include "store/states.h"
#include "store/zp_store.h"
#include "store/zp_store_values.h"

namespace zp::zp_node {

namespace {

// rfind from position 0 can match only at the very start, so the rest of the text is not searched.
bool starts_with_text(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// False covers being offline, a failed request and a sale unknown to the centre alike; the caller
// cannot tell them apart.
bool Vuvov::fetch_sale(int64_t no) {
  if (_get("online") != true) return false;
  Rec r;
  try {
    r = call("/sync/sale", Rec{{"no", no}}, 3);
  } catch (const std::exception&) {
    return false;
  }
  if (!r.is_object() || r.value("sale", Rec()).is_null()) return false;
  // The sale comes first and its refunds after it, and they are mirrored in that order.
  std::vector<Rec> records{r["sale"]};
  for (const Rec& f : list_of(r, "refunds")) records.push_back(f);
  for (Rec rec : records) {
    if (!rec.is_object()) continue;
    // The lines are taken out of the record because mirror_sale receives them separately. `rec` is
    // a copy, so the reply itself stays whole.
    Rec items = rec.value("items", Rec::array());
    rec.erase("items");
    store.mirror_sale(rec, items.is_array() ? items : Rec::array());
  }
  return true;
}

std::optional<Rec> Vuvov::fetch_product(const std::string& q) {
  if (_get("online") != true) return std::nullopt;
  Rec r;
  try {
    r = call("/sync/product", Rec{{"q", q}}, 2);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!r.is_object() || !r.value("product", Rec()).is_object()) return std::nullopt;
  // Refers into `r`, which must therefore stay unchanged until the log line below has read the
  // name.
  const Rec& p = r["product"];
  store.write([&](Conn& c) {
    write_row(c, "INSERT OR REPLACE", "products", columns(c, "products"), p);
    // The catch above covers only the request, so a malformed pair leaves this method as a
    // ValueError instead of becoming "not found".
    for (const Rec& b : list_of(r, "barcodes")) {
      if (!b.is_array() || b.size() != 2) throw ValueError("a barcode entry is not a pair");
      c.execute("INSERT OR REPLACE INTO barcodes (barcode, unit_code) VALUES (?, ?)", {b[0], b[1]});
    }
  });
  store.log("kassalar", "«" + q + "» burada yox idi — mərkəzdən gətirildi (" + text_or_empty(p.value("name", Rec())) + ")");
  // The next pull compares record counts with the centre.
  check_at_ = -std::numeric_limits<double>::infinity();
  // The answer is read back from the till's own tables, so the caller gets a product as the store
  // returns it. Barcode is tried first, then box barcode, then the code itself.
  if (auto hit = store.by_barcode(q)) return hit;
  if (auto hit = store.by_box_barcode(q)) return hit;
  return store.by_code(q);
}

// Returns nothing, and a failed request is silent: the caller has to look in the store afterwards
// to see whether a customer arrived.
void Vuvov::fetch_customer(const std::string& q) {
  if (_get("online") != true) return;
  Rec r;
  try {
    r = call("/sync/customer", Rec{{"q", q}}, 1.5);
  } catch (const std::exception&) {
    return;
  }
  store.write([&](Conn& c) {
    // Read inside the same write as the customers, so the unsent bonus added to the centre's
    // balances matches the sales on record at that moment.
    const auto bonus = _unsynced(c).second;
    _apply_customers(c, list_of(r, "customers"), bonus);
  });
}

// Changes nothing in the till's own tables. The request goes out even when the state says offline,
// and a lost connection becomes a readable NodeError.
Rec Vuvov::quick_toggle(const std::string& unit_code, const Rec& user) {
  Rec r;
  try {
    r = call("/sync/quick",
             Rec{{"unit_code", unit_code}, {"who", user.value("name", Rec())}, {"role", user.value("role", Rec())}}, 4);
  } catch (const SyncCommError& e) {
    if (!e.connection) throw;
    throw NodeError("Mərkəzlə əlaqə yoxdur — tez seçimi sonra dəyişin");
  }
  // Wakes the sync loop, so the till pulls the changed list now instead of after its wait.
  kick();
  return r;
}

// The centre is asked first. The customer is written here instead when the till is offline, the
// connection fails, the centre answers AUTH or its own internal error, or its reply lists no
// customer.
Rec Vuvov::customer_add(const Rec& data, const Rec& user) {
  if (_get("online") == true) {
    try {
      Rec body = data.is_object() ? data : Rec::object();
      body["who"] = user.value("name", Rec());
      const Rec r = call("/sync/customer_add", body, 4);
      // A duplicate is handed back as the centre described it, and nothing is written here.
      if (r.is_object() && truthy(r.value("dup", Rec()))) return r;
      const Rec list = list_of(r, "customers");
      store.write([&](Conn& c) {
        const auto bonus = _unsynced(c).second;
        _apply_customers(c, list, bonus);
      });
      if (!list.empty()) {
        auto rec = store.customer_by_card(text_or_empty(list[0].value("code", Rec())));
        return Rec{{"customer", rec ? *rec : Rec()}};
      }
    } catch (const SyncCommError& e) {
      if (!e.connection) throw;
    } catch (const NodeError& e) {
      // Other NodeErrors are the centre's refusal of this customer and go to the user; falling
      // through would record here what the centre turned down.
      const std::string m = e.what();
      if (m != "AUTH" && !starts_with_text(m, "Mərkəzdə xəta")) throw;
    }
  }
  return _customer_add_here(data);
}

Rec Vuvov::_customer_add_here(const Rec& d) {
  auto text = [&](const char* k) { return text_or_empty(d.is_object() ? d.value(k, Rec()) : Rec()); };
  const std::string name = squeeze_spaces(text("name"));
  if (name.empty()) throw NodeError("Müştərinin adını yazın");
  // Covers both a missing number and one stored as empty text.
  std::string no = store.meta("node_no", "2");
  if (no.empty()) no = "2";
  std::string code;
  store.write([&](Conn& c) {
    // Drawn in the same write as the insert that uses it. The prefix carries the till's number,
    // "K3-" for till 3, which keeps codes made at different tills apart.
    code = next_customer_code(c, "node_ccode", "K" + no + "-", 4);
    const std::string card = strip(text("card"));
    // Written as pending, so the next push() sends it and a pull does not delete it meanwhile. A
    // blank card takes the customer's code as its value.
    c.execute(
        with_syn("INSERT INTO customers (code, name, card, discount, group_code, fold, phone, note, source, wholesale, "
                 "syn) VALUES (?,?,?,0,'',?,?,?,'k',0,{pending})"),
        {code, name, card.empty() ? code : card, fold(std::string_view(name)), text("phone"), "kassada yazılıb"});
  });
  auto rec = store.customer_by_card(code);
  return Rec{{"customer", rec ? *rec : Rec()}, {"offline", true}};
}

}  // namespace zp::zp_node
