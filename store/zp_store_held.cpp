// Parked carts: stored whole as JSON text, listed with their line count and total.
#include "core/pyvalue.h"
#include "store/zp_store.h"

namespace zp {

void DataStore::hold(const std::string& cashier, const Rec& data) {
  const std::string text = to_json(data);
  write([&](Conn& c) {
    c.execute("INSERT INTO held (created_at, cashier, data) VALUES (?, ?, ?)", {now(), cashier, text});
  });
}

namespace {

// The stored text of a cart; an empty or null text is an empty cart, and so
// is an unreadable one, so that one damaged row does not hide the others.
Rec _cart(const Rec& text) {
  if (is_empty(text)) return Rec::object();
  try {
    return parse_json(text.is_string() ? text.get_ref<const std::string&>() : py_str(text));
  } catch (const ValueError&) {
    return Rec::object();
  }
}

}  // namespace

std::vector<Rec> DataStore::held() const {
  std::vector<Rec> rows;
  {
    Conn c = db();
    rows = c.query("SELECT * FROM held ORDER BY id");
  }
  std::vector<Rec> out;
  out.reserve(rows.size());
  for (const Rec& r : rows) {
    Rec cart = _cart(r["data"]);
    Rec lines = 0, total = 0;
    if (cart.is_object()) {
      auto l = cart.find("lines");
      if (l != cart.end() && !is_empty(*l)) lines = l->is_array() || l->is_object() ? l->size() : 0;
      auto t = cart.find("total");
      if (t != cart.end() && !is_empty(*t)) total = *t;
    }
    out.push_back(Rec{{"id", r["id"]},
                      {"created_at", r["created_at"]},
                      {"cashier", r["cashier"]},
                      {"lines", lines},
                      {"total", total},
                      {"data", std::move(cart)}});
  }
  return out;
}

std::optional<Rec> DataStore::unhold(int64_t hid) {
  std::optional<Rec> row;
  write([&](Conn& c) {
    row = c.one("SELECT data FROM held WHERE id = ?", {hid});
    c.execute("DELETE FROM held WHERE id = ?", {hid});
  });
  if (!row) return std::nullopt;
  return _cart((*row)["data"]);
}

}  // namespace zp
