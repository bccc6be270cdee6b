// The web bonus: phone hash, shop key, bonus code, the receipt's pair and the
// list of balances.
#include "online/zp_bonus.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "core/numtext.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "online/addresses.h"
#include "store/sqlite.h"
#include "store/states.h"
#include "store/zp_store.h"

namespace zp::zp_bonus {

namespace {

// Each pair of digits gives one byte, high digit first, so "1aF0" becomes the two bytes 0x1a and
// 0xf0. Both letter cases are read; an odd length or a foreign character raises ValueError, and an
// empty text gives an empty result. Both cloud_secret() and code() get their raw key bytes here.
std::string _from_hex(const std::string& hex) {
  if (hex.size() % 2) throw ValueError("Bonus açarı onaltılıq mətn deyil");
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const auto d = [&](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw ValueError("Bonus açarı onaltılıq mətn deyil");
    };
    out.push_back(static_cast<char>(d(hex[i]) * 16 + d(hex[i + 1])));
  }
  return out;
}

std::string _text(const Rec& v) { return v.is_string() ? v.get<std::string>() : py_str(v); }

// A money amount of the list: zero or missing is the integer 0, anything
// else rounded to cents, ties to even on the exact value.
Rec _amount(const Rec& v) {
  if (!truthy(v)) return 0;
  return py_round(to_float(v), 2);
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return to_hex(md, n);
}

std::string qr_base() { return ZP_BONUS_QR_BASE; }

std::string cloud_secret() { return _from_hex(ZP_BONUS_SECRET); }

std::string phone9(const Rec& phone) {
  if (phone.is_null() || !truthy(phone)) return "";
  std::u32string digits;
  // Signs and blanks drop out before the length is tested: "+994 (50) 123-45-67" has twelve digits
  // and leaves "501234567". The same number written "0501234567" ends in the same nine, so both
  // spellings share one phone_hash().
  for (char32_t c : u8_decode(_text(phone)))
    if (digit_value(c) >= 0) digits.push_back(c);
  if (digits.size() < 9) return "";
  return u8_encode(std::u32string_view(digits).substr(digits.size() - 9));
}

std::string phone_hash(const Rec& phone) {
  const std::string nine = phone9(phone);
  return nine.empty() ? "" : sha256_hex("DVB1|" + nine);
}

bool is_on(const DataStore& store) {
  const std::string sw = store.meta("bonus_web", "");
  // A stored bonus_web decides alone: a text other than "1" means off, even with bonus_pct above
  // 0. Only when it is empty does the percentage count, and one that cannot be read as a number
  // means off.
  if (!sw.empty()) return sw == "1";
  std::string pct = store.meta("bonus_pct", "0");
  if (pct.empty()) pct = "0";
  const auto v = parse_float(pct);
  return v && *v > 0;
}

std::string web_key(DataStore& store, bool create) {
  std::string key = store.meta("bonus_web_key", "");
  // With `create` false the stored text comes back as it is, be it short or empty, and nothing is
  // written.
  if (key.size() >= 32 || !create) return key;
  // Read again in the transaction that stores it, so two first callers end with one key.
  return store.write([&](Conn& c) {
    std::string k = store.meta("bonus_web_key", "", &c);
    if (k.size() >= 32) return k;
    // Sixteen random bytes make 32 hex digits, exactly the shortest length accepted above, so the
    // key is not made anew on the next call.
    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("RAND_bytes failed");
    k = to_hex(raw, sizeof raw);
    DataStore::put_meta(c, "bonus_web_key", k);
    return k;
  });
}

std::string code(DataStore& store, const Rec& customer_code) {
  // The codes depend on the key, so a vuvov node only uses a key already stored: one made there
  // would give the same customer a different code.
  const bool create = role(store) != NodeRole::vuvov;
  const std::string key = web_key(store, create);
  if (key.empty()) return "";
  const std::string k = _from_hex(key), msg = _text(customer_code);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), k.data(), static_cast<int>(k.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), md, &n);
  // Ten hex digits are 40 bits, which fit the integer; the code is the last four decimal digits of
  // that number. A head of "0000003039" is 12345 and gives "2345", while a remainder of 7 is
  // padded to "0007".
  const unsigned long long head = std::stoull(to_hex(md, n).substr(0, 10), nullptr, 16);
  char out[8];
  std::snprintf(out, sizeof out, "%04llu", head % 10000);
  return out;
}

std::pair<std::string, std::string> receipt_info(DataStore& store, const Rec& cu) {
  // Tested before code() is called, because code() may create and store the shop key; with the
  // bonus off, printing a receipt makes none.
  if (!cu.is_object() || cu.empty() || !is_on(store)) return {};
  const std::string h = phone_hash(cu.value("phone", Rec()));
  if (h.empty()) return {};
  const std::string c = code(store, cu.at("code"));
  if (c.empty()) return {};
  // The link ends in 24 characters: the first 20 hex digits of the phone hash, then the 4-digit
  // code.
  return {c, qr_base() + h.substr(0, 20) + c};
}

Rec payload(DataStore& store) {
  std::map<std::string, Rec> last;  // customer code -> [date, total, bonus]
  std::vector<Rec> customers;
  {
    Conn c = store.db();
    c.each(
        with_syn("SELECT customer_code, created_at, total, bonus_earned FROM sales WHERE customer_code <> '' AND "
                 "kind = 'sale' AND syn <> {history} ORDER BY created_at"),
        {}, [&](const Rec& r) {
          // Sales arrive oldest first and each one overwrites the customer's earlier entry, so the
          // map ends with the newest sale. The ORDER BY above is what makes this true.
          last[_text(r["customer_code"])] = Rec::array(
              {u8_prefix(r["created_at"].is_string() ? r["created_at"].get<std::string>() : "", 10),
               _amount(r["total"]), _amount(r["bonus_earned"])});
        });
    // By code, so a phone shared by several customers gives the same one's row every time.
    customers = c.query(
        "SELECT k.code AS code, k.phone AS phone, COALESCE(b.balance, 0) AS balance FROM customers k"
        " LEFT JOIN bonus b ON b.code = k.code WHERE COALESCE(k.phone, '') <> '' ORDER BY k.code");
  }
  Rec rows = Rec::array();
  std::set<std::string> seen;
  for (const Rec& cu : customers) {
    const std::string h = phone_hash(cu["phone"]);
    // Customers with fewer than nine phone digits are left out, and of several with one hash only
    // the first, by code, gets a row.
    if (h.empty() || !seen.insert(h).second) continue;
    const std::string bc = code(store, cu["code"]);
    const auto it = last.find(_text(cu["code"]));
    // A customer without a matching sale still gets a row, with an empty date and zero amounts.
    const Rec t = it != last.end() ? it->second : Rec::array({"", 0, 0});
    rows.push_back(Rec{{"h", h},
                       {"c", sha256_hex("DVC1|" + h + "|" + bc)},
                       {"b", _amount(cu["balance"])},
                       {"ld", t[0]},
                       {"ls", t[1]},
                       {"lb", t[2]}});
  }
  const std::string shop = store.meta("shop_name", ""), pct = store.meta("bonus_pct", ""),
                    msg = store.meta("bonus_web_msg", ""), tel = store.meta("shop_phone", ""),
                    addr = store.meta("shop_address", ""), list = store.meta("bonus_list", "");
  return Rec{{"shop", u8_prefix(shop, 150)},      {"rows", std::move(rows)},       {"pct", pct},
             {"msg", u8_prefix(msg, 120)},        {"tel", u8_prefix(tel, 40)},     {"addr", u8_prefix(addr, 150)},
             {"list", list == "0" ? "0" : "1"}};
}

std::string change_signature(const Rec& list) {
  // Sorted keys make the text independent of the order in which members were added, so equal lists
  // give equal signatures for send() to compare. The order of array elements still counts, which
  // is why payload() must build its rows in a steady order.
  JsonStyle style;
  style.sort_keys = true;
  style.ensure_ascii = true;
  return sha256_hex(to_json(list, style));
}

}  // namespace zp::zp_bonus
