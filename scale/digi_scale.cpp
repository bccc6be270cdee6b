// DIGI's F25 PLU record: numbers written as decimal digits into the hex
// text (packed BCD on the wire), the name as the hex of 17 ASCII bytes.
#include "scale/digi_scale.h"

#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "scale/zp_scale.h"

namespace zp::digi {

namespace {

bool _all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A whole number from a number or its digits.
int64_t _whole(const Rec& v, const char* what) {
  if (v.is_number_integer()) return v.get<int64_t>();
  // Whole floats only, and only those 64 bits hold (beyond them, as for digits).
  if (v.is_number_float() && std::fabs(v.get<double>()) < 9.2e18 &&
      v.get<double>() == std::trunc(v.get<double>()))
    return static_cast<int64_t>(v.get<double>());
  if (v.is_string())
    if (auto n = parse_int(v.get<std::string>())) return *n;
  throw ValueError(std::string("invalid literal for int(): ") + what + " " + py_repr(v));
}

std::string _pad(int64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  return buf;
}

const Rec& _key(const Rec& item, const char* k) {
  auto it = item.find(k);
  if (it == item.end()) throw ValueError(std::string("F25: '") + k + "' yoxdur");
  return *it;
}

}  // namespace

std::string ascii_name(const Rec& name) {
  std::string s = latin_name(name.is_string() ? name.get<std::string>() : std::string());
  std::u32string u = u8_decode(s);
  std::string out;
  for (size_t i = 0; i < u.size() && i < NAME_LEN; ++i) out.push_back(static_cast<char>(u[i]));
  out.resize(NAME_LEN, ' ');
  return out;
}

std::string f25_record(const Rec& plu_v, const Rec& name, const Rec& price_v, const Rec& flag_v, const Rec& code_v) {
  const int64_t plu = _whole(plu_v, "plu");
  const int64_t price = _whole(price_v, "price_qepik");
  int64_t code = plu;
  const std::string code_t = code_v.is_null() ? "" : py_str(code_v);
  if (_all_digits(code_t) && code_t.size() <= 18) {
    int64_t c = std::stoll(code_t);
    if (c >= 1 && c <= 99999) code = c;
  }
  std::string flag = "22";
  const std::string flag_t = flag_v.is_null() ? "" : py_str(flag_v);
  if (_all_digits(flag_t)) {
    flag = flag_t.size() < 2 ? "0" + flag_t : flag_t;
    flag = flag.substr(flag.size() - 2);
  }
  if (plu < 1 || plu > 99999) throw ValueError("PLU " + std::to_string(plu) + ": 1–99999 olmalıdır");
  if (price < 0 || price > 99999999) throw ValueError("PLU " + std::to_string(plu) + ": qiymət çox böyükdür");
  return _pad(plu, 8) + "002F7C000D2004" + _pad(price, 8) + "1105" + flag + _pad(code, 5) + "00000010000" + "0711" +
         upper(to_hex(ascii_name(name))) + "0C00";
}

std::string build_f25(const Rec& items) {
  std::string out;
  for (const Rec& it : items)
    out += f25_record(_key(it, "plu"), _key(it, "name"), _key(it, "price_qepik"), it.value("flag", Rec("22")),
                      it.value("code", Rec()));
  return out;
}

std::string host_name(int n) { return "S00" + _pad(n, 2); }

}  // namespace zp::digi
