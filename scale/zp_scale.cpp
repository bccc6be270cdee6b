// The scale service's reading side: PLU list, brand, prefix, screen data.
#include "scale/zp_scale.h"

#include <algorithm>
#include <filesystem>

#include "backoffice/zp_catalogue.h"
#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "platform/net_tools.h"
#include "platform/processes.h"
#include "store/zp_store.h"

namespace zp {

// Turns the weighed, active products into PLU records and gathers the data for the scale screen.
// items does the main work: it reads the products, sets aside those whose code cannot be a PLU,
// and gives the rest a Latin name and a rounded price; info takes its counts and sample from that
// result. The list is rebuilt at each call, so two calls can differ when the store changed between
// them. The text helpers hold no state.
const std::vector<std::pair<std::string, std::string>> BRANDS = {
    {"rongta", "Rongta"}, {"digi", "DIGI"}, {"file", "Digər (Excel faylı)"}};

namespace {

char32_t _tr(char32_t c) {
  switch (c) {
    case U'ə': return U'e';
    case U'Ə': return U'E';
    case U'ı': return U'i';
    case U'İ': return U'I';
    case U'ö': return U'o';
    case U'Ö': return U'O';
    case U'ü': return U'u';
    case U'Ü': return U'U';
    case U'ç': return U'c';
    case U'Ç': return U'C';
    case U'ş': return U's';
    case U'Ş': return U'S';
    case U'ğ': return U'g';
    case U'Ğ': return U'G';
    default: return c;
  }
}

// The length is not limited here, so a caller has to bound it before converting to a number.
bool _digits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string latin_name(const std::string& name) {
  std::string out;
  for (char32_t c : u8_decode(name)) {
    // Letters are mapped before the range test, which would otherwise blank them: "Şəkər" becomes
    // "Seker".
    c = _tr(c);
    out.push_back(c < 32 || c > 126 ? ' ' : static_cast<char>(c));
  }
  const size_t a = out.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return out.substr(a, out.find_last_not_of(' ') - a + 1);
}

bool ipv4_text(const std::string& ip) {
  // inet_aton's grammar, but the whole text must be the address.
  std::vector<uint64_t> parts;
  size_t i = 0;
  // Each round reads one part, then ends with the text or steps over a point. A text ending in a
  // point comes back here with nothing left and is refused.
  while (true) {
    if (i >= ip.size()) return false;
    uint64_t v = 0;
    int base = 10;
    // A leading 0 means octal and 0x means hex: "010" is 8 and "0x10" is 16. "09" fails, since 9
    // stops the digit loop and is not a point. A lone "0" stays 0.
    if (ip[i] == '0') {
      base = 8;
      ++i;
      if (i < ip.size() && (ip[i] == 'x' || ip[i] == 'X')) {
        base = 16;
        ++i;
      }
    } else if (ip[i] < '1' || ip[i] > '9') {
      return false;
    }
    size_t start = i;
    while (i < ip.size()) {
      char c = ip[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
      if (d >= base) break;
      v = v * base + d;
      // Tested after every digit, so v never exceeds 32 bits before the next multiplication, and
      // the 64-bit value cannot overflow however long the text is.
      if (v > 0xFFFFFFFFull) return false;
      ++i;
    }
    if (base == 16 && i == start) return false;  // "0x" alone
    parts.push_back(v);
    if (i == ip.size()) break;
    if (ip[i] != '.' || parts.size() == 4) return false;
    ++i;
  }
  const size_t n = parts.size();
  for (size_t k = 0; k + 1 < n; ++k)
    if (parts[k] > 255) return false;
  // The last part fills all the bytes the earlier ones leave: 32 bits when it stands alone, 24
  // after one part, 16 after two, 8 after three.
  const uint64_t last_max = n == 1 ? 0xFFFFFFFFull : n == 2 ? 0xFFFFFF : n == 3 ? 0xFFFF : 0xFF;
  return parts.back() <= last_max;
}

std::string _app_dir() {
  std::filesystem::path p = platform::program_path();
  return std::filesystem::absolute(p).parent_path().string();
}

Scale::Scale(DataStore& store_, const std::string& app_dir_, ScaleTools tools_)
    : store(store_), app_dir(app_dir_.empty() ? _app_dir() : app_dir_), tools(std::move(tools_)) {}

std::string Scale::_hosts() const { return tools.hosts.empty() ? platform::hosts_path() : tools.hosts; }

std::string Scale::prefix() const { return scale_fmt(store).prefix; }

std::string Scale::brand() const {
  const std::string b = store.meta("scale_brand", "rongta");
  for (const auto& [k, name] : BRANDS)
    if (k == b) return b;
  return "rongta";
}

std::pair<Rec, Rec> Scale::items() const {
  std::vector<Rec> rows;
  {
    Conn c = store.db();
    rows = c.query("SELECT code, name, price FROM products WHERE weighted = 1 AND active = 1");
  }
  std::vector<Rec> items;
  Rec bad = Rec::array();
  for (const Rec& r : rows) {
    const std::string code = strip(r["code"].is_null() ? "" : py_str(r["code"]));
    const Rec name = r["name"].is_null() ? Rec("") : r["name"];
    // Zero means no usable PLU; it stays for an empty code or one with other characters than
    // digits, and the range test below rejects it.
    int64_t plu = 0;
    if (_digits(code)) {
      // Leading zeros go before the length is tested: "0000123" gives 123, while "1234567" is too
      // long and gives 0. The cap also keeps std::stoll from throwing on a very long code.
      const size_t nz = code.find_first_not_of('0');
      const std::string t = nz == std::string::npos ? "0" : code.substr(nz);
      plu = t.size() > 6 ? 0 : std::stoll(t);
    }
    if (plu < 1 || plu > 99999) {
      bad.push_back(name);
      continue;
    }
    // The till's own rounding, so the scale sells at the price the till charges.
    const double price = r2(r["price"].is_null() ? 0.0 : to_float(r["price"]));
    // code is rebuilt from the number, so "00123" leaves as "123". llround is needed because 19.99
    // * 100 falls just below 1999 in floating point, and a plain cast would give 1998.
    items.push_back(Rec{{"plu", plu},
                        {"code", std::to_string(plu)},
                        {"name", name},
                        {"ascii", latin_name(name.is_string() ? name.get<std::string>() : py_str(name))},
                        {"price", price},
                        {"price_qepik", static_cast<int64_t>(std::llround(price * 100))}});
  }
  // Equal PLUs are not merged; the stable sort leaves them in the order the query returned.
  std::stable_sort(items.begin(), items.end(),
                   [](const Rec& a, const Rec& b) { return a["plu"].get<int64_t>() < b["plu"].get<int64_t>(); });
  Rec list = Rec::array();
  for (Rec& it : items) list.push_back(std::move(it));
  return {list, bad};
}

Rec Scale::info() const {
  auto [list, bad] = items();
  Rec brands = Rec::object();
  for (const auto& [k, name] : BRANDS) brands[k] = name;
  Rec first_bad = Rec::array(), sample = Rec::array();
  // Only the first 20 names and 6 items are passed on, while bad_n and count carry the full
  // numbers.
  for (size_t i = 0; i < bad.size() && i < 20; ++i) first_bad.push_back(bad[i]);
  for (size_t i = 0; i < list.size() && i < 6; ++i) sample.push_back(list[i]);
  const Rec ip = store.get_meta("scale_ip", "");
  const Rec sdk = store.get_meta("scale_sdk_dir", "");
  return Rec{{"brand", brand()},
             {"brands", brands},
             {"ip", ip.is_null() ? Rec("") : ip},
             {"count", list.size()},
             {"bad", first_bad},
             {"bad_n", bad.size()},
             {"prefix", prefix()},
             {"sdk_dir", sdk.is_null() ? Rec("") : sdk},
             {"sample", sample}};
}

std::string Scale::_sdk_dir() const {
  const std::string d = strip(store.meta("scale_sdk_dir", ""));
  std::error_code ec;
  // With ec, a path that cannot be examined counts as no folder instead of throwing. The fallback
  // below is returned without a check that it exists.
  if (!d.empty() && std::filesystem::is_directory(d, ec)) return d;
  return (std::filesystem::path(app_dir) / "terezi_sdk").string();
}

std::string Scale::_ean(const Rec& plu) const { return weight_barcode(store, plu); }

}  // namespace zp
