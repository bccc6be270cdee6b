// Sales documents for 1C.
#include "onec/zp_1c_writers.h"

#include <charconv>
#include <cmath>

#include "core/errors.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"

namespace zp {

namespace {

// str() of a value; null gives "".
std::string _text(const Rec& v) { return v.is_null() ? std::string() : py_str(v); }

// The value, or "" when it is null, empty or zero.
std::string _or_empty(const Rec& v) { return truthy(v) ? py_str(v) : std::string(); }

// int() of a sale number.
std::string _whole(const Rec& v) {
  if (v.is_number_integer()) return py_str(v);
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw ValueError("cannot convert float " + py_str(v) + " to integer");
    return _f(std::trunc(d), 0);
  }
  if (v.is_string())
    if (auto i = parse_int(v.get<std::string>())) return std::to_string(*i);
  throw ValueError("invalid literal for int() with base 10: " + py_repr(v));
}

// A number that may be missing: null, "" and other empty values count as 0.
double _or_zero(const Rec& v) { return is_empty(v) ? 0.0 : to_float(v); }

const Rec& _get(const Rec& r, const char* key) {
  static const Rec none;
  auto it = r.find(key);
  return it == r.end() ? none : *it;
}

// Values go into the "vexa" file between plain double quotes; escaping the
// four characters that would break it keeps a code like "A&B" from making
// the whole file unreadable for 1C.
std::string _vexa_value(const std::string& s) { return xml_escaped(s); }

bool _refund(const Rec& s) { return _get(s, "kind") == "refund"; }

}  // namespace

std::string _f(const Rec& v, int nd) {
  double x = 0.0;
  if (!is_empty(v)) x = to_float(v);
  if (x == 0) x = 0.0;
  if (std::isnan(x)) return "nan";
  char buf[420];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, nd);
  std::string s(buf, r.ptr);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A value that rounds to nothing (-0.001 to 2 places) is written 0, not -0.
  if (s == "-0") return "0";
  return s;
}

double line_pct(const Rec& item) {
  const double price = to_float(_get(item, "price"));
  const double qty = to_float(_get(item, "qty"));
  const double net = to_float(_get(item, "net"));
  const double gross = price * qty;
  if (gross <= 0) return 0.0;
  return std::max(0.0, std::min(100.0, (1 - net / gross) * 100));
}

std::string vexa_xml(const std::vector<Rec>& sales) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TurnClosingData><CHEKS>";
  for (const Rec& s : sales) {
    const bool refund = _refund(s);
    const std::string customer = _text(_get(s, "customer_code"));
    x += "<CHEK N=\"" + _whole(_get(s, "no")) + "\" D=\"" + _vexa_value(u8_prefix(_text(_get(s, "created_at")), 10)) +
         "\" C=\"" + (customer.empty() ? std::string("0") : _vexa_value(customer)) + "\" Dp=\"0\" A=\"False\" K=\"" +
         (refund ? "2" : "1") + "\"><ROWS>";
    for (const Rec& it : _get(s, "items")) {
      x += "<ROW P=\"" + _vexa_value(_text(_get(it, "unit_code"))) + "\" Q=\"" + _f(_get(it, "qty"), 3) + "\" Pr=\"" +
           _f(_get(it, "price"), 2) + "\" Dp=\"" + _f(line_pct(it), 6) + "\"/>";
    }
    // P is the cash handed over and R the change, so P - R + PM is the total
    // 1C takes for the receipt.
    x += "</ROWS><PAYMENTS><PAYMENT A=\"" + _f(_get(s, "total"), 2) + "\" P=\"" + _f(_get(s, "paid"), 2) + "\" R=\"" +
         _f(_get(s, "change"), 2) + "\" PM=\"" + _f(_or_zero(_get(s, "card")) * (refund ? -1 : 1), 2) +
         "\"/></PAYMENTS></CHEK>";
  }
  return x + "</CHEKS></TurnClosingData>";
}

std::string _quoteattr(const std::string& v) {
  std::string s = replace_all(replace_all(replace_all(v, "&", "&amp;"), ">", "&gt;"), "<", "&lt;");
  s = replace_all(replace_all(replace_all(s, "\n", "&#10;"), "\r", "&#13;"), "\t", "&#9;");
  if (s.find('"') == std::string::npos) return "\"" + s + "\"";
  if (s.find('\'') == std::string::npos) return "'" + s + "'";
  return "\"" + replace_all(s, "\"", "&quot;") + "\"";
}

std::string zelmoplus_xml(const std::vector<Rec>& sales, const std::string& vuvov_name) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZelmoPlus v=\"1\" vuvov=" + _quoteattr(vuvov_name) + ">\n";
  for (const Rec& s : sales) {
    const double bonus = std::fabs(_or_zero(_get(s, "bonus_used")));
    const std::pair<const char*, std::string> attrs[] = {
        {"id", _text(_get(s, "id"))},
        {"no", _text(_get(s, "no"))},
        {"D", replace_all(_text(_get(s, "created_at")), " ", "T")},
        {"K", _refund(s) ? "2" : "1"},
        {"parent", _or_empty(_get(s, "parent_id"))},
        {"shift", _or_empty(_get(s, "shift_id"))},
        {"cashier", _or_empty(_get(s, "cashier"))},
        {"C", _or_empty(_get(s, "customer_code"))},
        {"fiscal", _or_empty(_get(s, "fiscal_id"))},
        {"total", _f(_get(s, "total"), 2)},
        {"cash", _f(_get(s, "cash"), 2)},
        {"card", _f(_get(s, "card"), 2)},
        {"disc", _f(_or_zero(_get(s, "discount")) + bonus, 2)},
        {"bonus", _f(bonus, 2)},
    };
    x += "<Check";
    for (const auto& [name, value] : attrs) x += std::string(" ") + name + "=" + _quoteattr(value);
    x += ">\n";
    for (const Rec& it : _get(s, "items")) {
      x += "  <R P=" + _quoteattr(_text(_get(it, "unit_code"))) + " Q=" + _quoteattr(_f(_get(it, "qty"), 3)) +
           " Pr=" + _quoteattr(_f(_get(it, "price"), 2)) + " S=" + _quoteattr(_f(_get(it, "net"), 2)) + "/>\n";
    }
    x += "</Check>\n";
  }
  return x + "</ZelmoPlus>\n";
}

}  // namespace zp
