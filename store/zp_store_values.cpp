// Search folding and sale labels.
#include <cmath>

#include "core/pyvalue.h"
#include "core/text.h"
#include "store/zp_store.h"

namespace zp {

std::string fold(std::string_view s) {
  if (s.empty()) return "";
  std::string t = replace_all(std::string(s), "İ", "i");
  t = replace_all(std::move(t), "I", "ı");
  std::u32string u = u8_decode(lower(t));
  static const std::u32string from = U"əçşğıöü", to = U"ecsgiou";
  for (char32_t& c : u) {
    size_t i = from.find(c);
    if (i != std::u32string::npos) c = to[i];
  }
  return u8_encode(u);
}

std::string fold(const Rec& s) {
  if (is_empty(s)) return "";
  if (!s.is_string()) throw ValueError("fold: text expected, got " + py_repr(s));
  return fold(std::string_view(s.get_ref<const std::string&>()));
}

std::string sale_label(const Rec& no) {
  std::optional<int64_t> n;
  if (no.is_boolean()) n = no.get<bool>() ? 1 : 0;
  else if (no.is_number_integer()) n = no.get<int64_t>();
  else if (no.is_number_float() && std::isfinite(no.get<double>())) n = static_cast<int64_t>(std::trunc(no.get<double>()));
  else if (no.is_string()) n = parse_int(no.get_ref<const std::string&>());
  if (!n) return is_empty(no) ? "" : py_str(no);
  if (*n >= NODE_BASE) return "K" + std::to_string(*n / NODE_BASE) + "-" + std::to_string(*n % NODE_BASE);
  return std::to_string(*n);
}

namespace {

// One or more decimal digits of any script, read by value.
std::optional<int64_t> digit_string(std::u32string_view s) {
  if (s.empty() || s.size() > 18) {
    // More than 18 digits cannot be a sale number; leading zeros aside.
    size_t nz = 0;
    while (nz < s.size() && digit_value(s[nz]) == 0) ++nz;
    if (s.empty() || s.size() - nz > 18) return std::nullopt;
    s.remove_prefix(nz);
    if (s.empty()) return 0;
  }
  int64_t v = 0;
  for (char32_t c : s) {
    int d = digit_value(c);
    if (d < 0) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<int64_t> parse_label(const Rec& ref) {
  std::string text = is_empty(ref) ? "" : py_str(ref);
  text = upper(strip(text));
  text = replace_all(std::move(text), " ", "");
  std::u32string u = u8_decode(text);
  std::u32string_view v = u;
  if (v.substr(0, 2) == U"ZP") v.remove_prefix(2);
  if (!v.empty() && v[0] == U'K' && v.find(U'-') != std::u32string_view::npos) {
    std::u32string_view rest = v.substr(1);
    size_t dash = rest.find(U'-');
    auto a = digit_string(rest.substr(0, dash));
    auto b = digit_string(rest.substr(dash + 1));
    if (a && b) return *a * NODE_BASE + *b;
    return std::nullopt;
  }
  return digit_string(v);
}

}  // namespace zp
