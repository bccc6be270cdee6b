// Cart pricing: line and receipt discounts, wholesale and box prices, the
// customer's bonus, the seller's discount limit and spreading a bonus
// payment over the lines.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rights/zp_rights.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace zp {

namespace {

// The result points into m, or at one shared null when the key is missing or m is no object, so it
// must not outlive m.
const Rec& _get(const Rec& m, const char* key) {
  static const Rec none;
  if (!m.is_object()) return none;
  auto it = m.find(key);
  return it == m.end() ? none : *it;
}

// A number from a cart, product or setting: empty values are 0; unreadable
// text (and NaN or infinity) is an error, not a silent 0.
double _num(const Rec& v) {
  if (is_empty(v)) return 0.0;
  double d = to_float(v);
  if (!std::isfinite(d)) throw ValueError("could not convert to a finite number: " + py_repr(v));
  return d;
}

double _pct(double v) { return std::clamp(v, 0.0, 100.0); }

// Whole cents let spread_bonus add and compare shares exactly.
int64_t _cents(double v) { return std::llround(v * 100.0); }

}  // namespace

double Vuvov::bonus_pct(const Rec& cust) {
  if (!cust.is_object()) return 0.0;
  const Rec& own = _get(cust, "bonus_pct");
  // A stored 0 counts as the customer's own rate and switches the bonus off; only null or an empty
  // string falls back to the store-wide setting.
  if (!own.is_null() && !(own.is_string() && own.get_ref<const std::string&>().empty()))
    return std::clamp(_num(own), 0.0, 50.0);
  return std::clamp(_num(Rec(store.meta("bonus_pct", "0"))), 0.0, 50.0);
}

// Looks up the customer, prices the lines, then works out totals and bonus. With `costs`, that
// array gets one cost per returned line at the same index.
Rec Vuvov::calc(const Rec& cart, Rec* costs, Conn* c) {
  if (!cart.is_null() && !cart.is_object()) throw field_type_error("cart");
  const double rdisc = _pct(field_number(_get(cart, "disc_pct"), "disc_pct"));

  std::optional<Rec> cust;
  const Rec& ccode = _get(cart, "customer_code");
  if (!is_empty(ccode)) cust = store.customer_by_card(ccode.is_string() ? ccode.get<std::string>() : py_str(ccode), c);
  // Bounded like every other percentage: above 100 would price below zero.
  const double cdisc = cust ? _pct(_num(_get(*cust, "discount"))) : 0.0;
  const bool wholesale = truthy(_get(cart, "wholesale")) || (cust && truthy(_get(*cust, "wholesale")));

  Rec lines = Rec::array();
  if (costs) *costs = Rec::array();
  double before = 0, after = 0;
  const Rec& cart_lines = _get(cart, "lines");
  if (!cart_lines.is_null() && !cart_lines.is_array()) throw field_type_error("lines");
  for (const Rec& line : cart_lines.is_array() ? cart_lines : Rec::array()) {
    if (!line.is_object()) throw field_type_error("lines");
    if (!line.contains("unit_code")) throw ValueError("'unit_code'");
    const Rec& code = line["unit_code"];
    if (code.is_structured()) throw field_type_error("unit_code");
    std::optional<Rec> p = store.priced_product(code, c);
    // An unknown product, or a quantity that rounds to 0 or less, drops the line without an error,
    // so the result can hold fewer lines than the cart.
    if (!p) continue;
    const Rec& pr = *p;
    const double qty = r3(field_number(_get(line, "qty"), "qty"));
    if (qty <= 0) continue;
    if (qty > MAX_QTY) throw VuvovError("Say düzgün deyil: " + py_str(_get(line, "qty")));
    const double retail = r2(_get(pr, "price"));
    const double wprice = _num(_get(pr, "wholesale_price"));

    double unit = 0, amount = 0;
    int64_t boxes = 0;
    bool line_ws = false;
    // A wholesale price beats box pricing. A product without one is sold at the box or retail
    // price even in a wholesale cart.
    if (wholesale && wprice > 0) {
      unit = r2(wprice);
      amount = r2(unit * qty);
      line_ws = true;
    } else {
      const double bq = _num(_get(pr, "box_qty"));
      const double bp = _num(_get(pr, "box_price"));
      // A box size so small that the count passes 64 bits is no box: sold by the piece.
      if (bq > 0 && bp > 0)
        if (const double n = std::floor(qty / bq); n < 9.2e18) boxes = static_cast<int64_t>(n);
      if (boxes > 0) {
        // Full boxes at the box price, the rest at retail: 14 pieces with a box of 6 for 5.00 and
        // retail 1.00 make 2 boxes, 10.00 + 2 * 1.00 = 12.00.
        amount = r2(static_cast<double>(boxes) * bp + (qty - static_cast<double>(boxes) * bq) * retail);
        // Only an average, here 12.00 / 14 = 0.8571; multiplied back it gives 11.9994, so the
        // amount must not be derived from it.
        unit = py_round(amount / qty, 4);
      } else {
        unit = retail;
        amount = r2(retail * qty);
      }
    }

    // Discounts do not add up, the largest applies: 5 on the line, 10 on the receipt and 7 for the
    // customer give 10. A no_discount product ignores all three.
    double applied = 0;
    if (!truthy(_get(pr, "no_discount")))
      applied = std::max({_pct(field_number(_get(line, "disc_pct"), "disc_pct")), rdisc, cdisc});
    const double net = r2(amount * (1 - applied / 100));

    const Rec& stock = _get(pr, "stock");
    lines.push_back(Rec{{"unit_code", _get(pr, "unit_code")},
                        {"code", _get(pr, "code")},
                        {"name", _get(pr, "name")},
                        {"barcode", _get(pr, "barcode")},
                        {"qty", qty},
                        {"price", unit},
                        {"gross", amount},
                        {"disc_pct", applied},
                        {"net", net},
                        {"weighted", _get(pr, "weighted")},
                        {"unit_name", _get(pr, "unit_name")},
                        {"boxes", boxes},
                        {"wholesale", line_ws},
                        {"stock", truthy(stock) ? stock : Rec(0)}});
    if (costs) costs->push_back(is_empty(_get(pr, "cost")) ? Rec(0) : _get(pr, "cost"));
    before += amount;
    after += net;
  }

  const double subtotal = r2(before);
  const double goods_total = r2(after);
  const double pct = bonus_pct(cust ? *cust : Rec());
  const double balance = cust ? r2(_get(*cust, "bonus")) : 0.0;
  double used = 0;
  if (cust) {
    // The request is cut to the balance and the goods total: asking 20 with a balance of 15 on
    // goods of 12 uses 12. Below zero it becomes 0.
    used = std::min({field_number(_get(cart, "bonus_use"), "bonus_use"), balance, goods_total});
    used = r2(std::max(used, 0.0));
  }
  const double total = r2(goods_total - used);
  const double bonus_min = _num(Rec(store.meta("bonus_min", "0")));
  // Earned on what is left to pay after the bonus: goods of 100 with 20 used at 5% earn 4.00. The
  // minimum is compared with that same reduced total.
  const double earn = (cust && pct > 0 && total >= bonus_min) ? r2(total * pct / 100) : 0.0;

  // Read before std::move(lines) below empties the array.
  const size_t count = lines.size();
  return Rec{{"lines", std::move(lines)},
             {"subtotal", subtotal},
             {"discount", r2(subtotal - goods_total)},
             {"goods_total", goods_total},
             {"total", total},
             {"count", static_cast<int64_t>(count)},
             {"customer", cust ? *cust : Rec()},
             {"disc_pct", rdisc},
             {"wholesale", wholesale},
             {"bonus", Rec{{"pct", pct}, {"balance", balance}, {"used", used}, {"earn", earn}}}};
}

// Works on a result of calc, so the disc_pct compared here is the one applied to the line,
// whichever source it came from.
void Vuvov::check_discount(const Rec& c, const Rec& user) {
  const Rec& role = _get(user, "role");
  if (role == "admin") return;
  const double limit = _num(Rec(zp_rights::right(store, role, "discount")));
  const Rec& cust = _get(c, "customer");
  if (cust.is_object() && _num(_get(cust, "discount")) > limit) return;
  const Rec& lines = _get(c, "lines");
  if (!lines.is_array()) return;
  for (const Rec& l : lines) {
    if (_num(_get(l, "disc_pct")) > limit + 0.001) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", limit);
      throw VuvovError(std::string("Endirim ") + buf + "%-dən çox ola bilməz (admin təsdiqi lazımdır)");
    }
  }
}

// Lowers each line's net by its share of `amount` and records the share as bonus; the shares sum
// to the amount in cents. Without an amount the lines come back unchanged, with no bonus field
// added.
Rec Vuvov::spread_bonus(const Rec& lines, double amount) {
  Rec out = Rec::array();
  if (!lines.is_array()) return out;
  if (amount <= 0 || lines.empty()) {
    for (const Rec& l : lines) out.push_back(l);
    return out;
  }
  const size_t n = lines.size();
  std::vector<int64_t> nets(n), shares(n);
  double base = 0;
  for (size_t i = 0; i < n; ++i) {
    const double net = _num(_get(lines[i], "net"));
    nets[i] = _cents(net);
    base += net;
  }
  if (base == 0) base = 1;
  int64_t left = _cents(r2(amount));
  for (size_t i = 0; i + 1 < n; ++i) {
    // Each line but the last is rounded by itself and the last takes the remainder: 10.00 over
    // nets of 33.33, 33.33 and 33.34 gives 3.33, 3.33 and 3.34.
    shares[i] = _cents(r2(amount * _num(_get(lines[i], "net")) / base));
    left -= shares[i];
  }
  shares[n - 1] = left;
  // Rounding can leave the last line more than it holds, or less than
  // nothing; the odd cents move to earlier lines so no line ends below 0.
  for (size_t j = n - 1; j-- > 0 && shares[n - 1] > std::max<int64_t>(nets[n - 1], 0);) {
    // With 0.02 over five lines of 0.01, four shares round to 0 and the last gets 2 cents but
    // holds 1, so one cent moves to the fourth line.
    int64_t room = std::max<int64_t>(nets[j] - shares[j], 0);
    int64_t move = std::min(room, shares[n - 1] - std::max<int64_t>(nets[n - 1], 0));
    shares[j] += move;
    shares[n - 1] -= move;
  }
  for (size_t j = n - 1; j-- > 0 && shares[n - 1] < 0;) {
    // The opposite case: 0.03 over the same five lines rounds four shares up to 1 cent and leaves
    // the last at -1, so the fourth gives its cent back.
    int64_t move = std::min(std::max<int64_t>(shares[j], 0), -shares[n - 1]);
    shares[j] -= move;
    shares[n - 1] += move;
  }
  for (size_t i = 0; i < n; ++i) {
    Rec l = lines[i];
    const double share = static_cast<double>(shares[i]) / 100.0;
    l["net"] = r2(_num(_get(lines[i], "net")) - share);
    l["bonus"] = r2(share);
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace zp
