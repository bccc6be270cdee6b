/*
 * Turns fiscal sale lines into register items, splits the total between the ways of paying, and
 * puts both into a sale or refund document. doc_items runs first: the two builders and vat_amounts
 * read the itemSum and itemVatPercent it writes, not the raw sale lines. The document's sum comes
 * from those items, so it agrees with what is listed. Payment parts are cut down to fit that sum,
 * and cash is whatever they leave.
 */
#include "fiscal/fiscal_doc.h"

#include <algorithm>
#include <map>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"

namespace zp::fiscal {

namespace {

// Rounded once more at the end, since adding two-decimal doubles leaves a binary remainder.
double lines_sum(const Rec& items) {
  double s = 0.0;
  for (const Rec& it : items) s += it.at("itemSum").get<double>();
  return py_round(s, 2);
}

}  // namespace

// The result refers into `m`, or to one shared null, so it must not outlive the line it came from.
const Rec& line_field(const Rec& m, const char* key) {
  static const Rec none;
  if (!m.is_object()) throw ValueError("Sətir xəritə deyil");
  auto it = m.find(key);
  return it == m.end() ? none : *it;
}

std::string line_code(const Rec& line) {
  for (const char* k : {"barcode", "product_id"}) {
    const Rec& c = line_field(line, k);
    if (truthy(c)) return py_str(c);
  }
  return "0";
}

// A missing or null `vat` is not free: such a line gets the general percent.
bool vat_free(const Rec& line) {
  const Rec& vat = line_field(line, "vat");
  return (vat.is_number() && vat.get<double>() == 0) || vat == false;
}

bool card_method(const Rec& m) { return m == "Kart" || m == "Kartdan karta"; }

std::string cashier_name(const Rec& c) { return truthy(c) ? u8_prefix(py_str(c), 60) : "Kassir"; }

double _num(const Rec& v) {
  if (!truthy(v)) return 0.0;
  if (v.is_boolean()) return 1.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_float(v.get<std::string>()).value_or(0.0);
  return 0.0;
}

// Adding 0.0 turns a negative zero into plain zero: -0.004 rounds to -0.0 and comes out as 0.0.
double _r2(const Rec& v) { return py_round(_num(v) + 0.0, 2) + 0.0; }

double _money(const Rec& v) { return r2(to_float(v)); }

Rec doc_items(const Rec& items, const Rec& vat_pct, int code_type) {
  Rec out = Rec::array();
  if (!items.is_array()) return out;
  for (const Rec& line : items) {
    double q = py_round(_num(line_field(line, "quantity")), 3);
    // Tested after rounding to thousandths, so 0.0004 is left out as well.
    if (q <= 0) continue;
    double price = _r2(line_field(line, "price"));
    const Rec& fis = line_field(line, "fiscal");
    // A `fiscal` map with a positive qty replaces quantity and price together; a price missing
    // there becomes 0, not the line's own.
    if (fis.is_object() && !fis.empty() && _num(fis.value("qty", Rec())) > 0) {
      q = py_round(_num(fis["qty"]), 3);
      price = _r2(fis.value("price", Rec()));
    }
    double gross = _money(price * q);
    const Rec& net_v = line_field(line, "net");
    // Without a `net` there is no discount. Price 2.50 by 3 is gross 7.50; a net of 7.00 gives
    // discount 0.50 and itemSum 7.00. A net above the gross gives discount 0, and itemSum stays
    // the gross.
    double net = net_v.is_null() ? gross : _r2(net_v);
    double discount = py_round(std::max(0.0, gross - net), 2);
    const Rec& name_v = line_field(line, "name");
    std::string name = "Mal";
    if (truthy(name_v)) {
      if (!name_v.is_string()) throw ValueError("Malın adı mətn deyil");
      name = u8_prefix(name_v.get<std::string>(), 120);
    }
    const std::string code = line_code(line);
    Rec l = Rec::object();
    l["itemName"] = name;
    l["itemCodeType"] = code_type;
    l["itemCode"] = u8_prefix(code, 40);
    l["itemQuantityType"] = 0;
    l["itemQuantity"] = q;
    l["itemPrice"] = price;
    l["itemSum"] = py_round(gross - discount, 2);
    l["itemVatPercent"] = vat_free(line) ? 0.0 : to_float(vat_pct);
    l["discount"] = discount;
    out.push_back(std::move(l));
  }
  return out;
}

std::tuple<double, double, double> pay_split(const Rec& total_v, const Rec&, const Rec& card_v, const Rec& credit_v,
                                             const std::string& method) {
  double total = _r2(total_v);
  // `method` counts only when card is null; the builders pass none, so there a null card means 0.
  double card = card_v.is_null() ? (card_method(Rec(method)) ? total : 0.0) : _r2(card_v);
  double credit = _r2(credit_v);
  // Card is capped first, then credit by what card leaves: total 10, card 4, credit 8 gives credit
  // 6 and cash 0.
  card = std::min(card, total);
  credit = std::min(credit, py_round(total - card, 2));
  double cash = py_round(total - card - credit, 2);
  return {cash, card, credit};
}

Rec vat_amounts(const Rec& items) {
  // The map's key order lists the percents ascending. Each vatSum adds up whole line sums, not the
  // tax in them: 7.00 and 3.00 at 18 give 10.00.
  std::map<double, double> groups;
  for (const Rec& it : items) {
    double p = it.at("itemVatPercent").get<double>();
    double& sum = groups[p];
    sum = py_round(sum + it.at("itemSum").get<double>(), 2);
  }
  Rec out = Rec::array();
  for (const auto& [p, s] : groups) out.push_back(Rec{{"vatSum", s}, {"vatPercent", p}});
  return out;
}

// The fields every document starts with, in the register's order.
static Rec _doc_head(const Rec& items, const Rec& cashier, double s, double cash, double card, double prep,
                     double credit) {
  Rec data = Rec::object();
  data["cashier"] = cashier_name(cashier);
  data["currency"] = "AZN";
  data["items"] = items;
  data["sum"] = s;
  data["cashSum"] = cash;
  data["cashlessSum"] = card;
  data["prepaymentSum"] = prep;
  data["creditSum"] = credit;
  data["bonusSum"] = 0.0;
  return data;
}

Rec build_sale(const Rec& items, const Rec&, const Rec& cash, const Rec& card, const Rec& credit, const Rec& cashier,
               const Rec& prepaid) {
  double s = lines_sum(items);
  // Prepayment comes off before the split: sum 10, prepaid 4, card 5 leaves cash 1, and
  // incomingSum is 6, without prepayment or credit.
  double prep = std::min(_r2(prepaid), s);
  auto [c, k, cr] = pay_split(py_round(s - prep, 2), cash, card, credit);
  Rec data = _doc_head(items, cashier, s, c, k, prep, cr);
  data["incomingSum"] = py_round(c + k, 2);
  data["vatAmounts"] = vat_amounts(items);
  return Rec{{"doc_type", "sale"}, {"data", std::move(data)}};
}

Rec build_refund(const Rec& items, const Rec& cash, const Rec& card, const Rec& credit, const Rec& cashier,
                 const Rec& parent) {
  // Raises when the parent has no long_id key, before anything is built; the number and short id
  // below may be missing and become "".
  const Rec& long_id = parent.at("long_id");
  double s = lines_sum(items);
  auto [c, k, cr] = pay_split(s, cash, card, credit);
  Rec data = _doc_head(items, cashier, s, c, k, 0.0, cr);
  data["vatAmounts"] = vat_amounts(items);
  data["firstOperationAtUtc"] = "";
  data["lastOperationAtUtc"] = "";
  data["parentDocument"] = long_id;
  const Rec no = parent.value("doc_number", Rec());
  const Rec sid = parent.value("short_id", Rec());
  data["refund_document_number"] = truthy(no) ? py_str(no) : "";
  data["refund_short_document_id"] = truthy(sid) ? sid : Rec("");
  return Rec{{"doc_type", "money_back"}, {"data", std::move(data)}};
}

}  // namespace zp::fiscal
