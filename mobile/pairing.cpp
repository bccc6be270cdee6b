// Pairing a phone by a one-time code shown as a QR code, and unpairing.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <exception>

#include "core/base64.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "graphics/picture_io.h"
#include "graphics/qr.h"
#include "mobile/phone_users.h"
#include "mobile/snapshots.h"
#include "mobile/zp_mobile.h"
#include "store/zp_store.h"

namespace zp::mobile {

namespace {

// Ten decimal digits, each uniform (bytes of 250 and more are drawn again).
std::string pairing_code() {
  // Bytes 0 to 249 hold each last digit exactly 25 times, which is why the rest are redrawn: 137
  // gives '7', 252 is thrown away. Keeping 250 to 255 would favour the digits 0 to 5.
  std::string code;
  while (code.size() < 10) {
    unsigned char b;
    if (RAND_bytes(&b, 1) != 1) throw std::runtime_error("no random bytes");
    if (b < 250) code.push_back(static_cast<char>('0' + b % 10));
  }
  return code;
}

std::string sha256_hex(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  return to_hex(md, n);
}

}  // namespace

// The plain code leaves here only inside the returned JSON text; what is stored and passed to _pc
// is its SHA-256 hash. The checks come first, so a refused request changes nothing.
std::string MobileBridge::new_pair(const Rec& uid) {
  if (!enabled()) throw BridgeError("Bu kompüter əlavə kassadır — telefonu mərkəz kompüterdə qoşun");
  const auto user = _user(store, uid);
  if (!user) throw BridgeError("İstifadəçi tapılmadı");
  if (devices(store).size() >= static_cast<size_t>(PHONES))
    throw BridgeError("Telefon həddi dolub (" + std::to_string(PHONES) + ") — köhnə telefonu ayırın");
  const std::string code = pairing_code();
  const std::string hash = sha256_hex(code);
  _pc("limit", Rec{{"n", PHONES}});
  _pc("pair", Rec{{"h", hash}});
  const auto [shop, key, k] = creds();
  {
    // The lock spans the read, the change and the write of mb_pairs, so two calls cannot overwrite
    // each other's entry.
    std::lock_guard lk(devs_mu_);
    const double t = _now();
    Rec pairs = Rec::object();
    const Rec old = _mj(store, "mb_pairs", Rec::object());
    for (const auto& [h, e] : old.items()) {
      const Rec exp = e.is_object() ? e.value("exp", Rec()) : Rec();
      // The list is rebuilt rather than extended: entries that have expired, or have no numeric
      // expiry, drop out here.
      if (exp.is_number() && exp.get<double>() > t) pairs[h] = e;
    }
    // The entry runs out 660 seconds, that is eleven minutes, after t.
    pairs[hash] = Rec{{"user", (*user)["id"]}, {"exp", t + 660}};
    _mset(store, "mb_pairs", pairs);
  }
  start();
  push_now();
  const std::string name = strip(store.meta("shop_name", ""));
  Rec qr = Rec::object();
  qr["v"] = 1;
  qr["u"] = url;
  qr["s"] = shop;
  qr["c"] = code;
  qr["k"] = base64_encode(k);
  qr["n"] = u8_prefix(name, 40);
  return to_json(qr, JsonStyle{.compact = true});
}

void MobileBridge::revoke(const std::string& dev) {
  // A failing _pc call is held back until the phone is gone from mb_devs and the push is made,
  // then raised to the caller. Raising it at once would leave the phone paired here.
  std::exception_ptr failed;
  try {
    _pc("revoke", Rec{{"to", dev}});
  } catch (...) {
    failed = std::current_exception();
  }
  {
    std::lock_guard lk(devs_mu_);
    Rec devs = devices(store);
    devs.erase(dev);
    _mset(store, "mb_devs", devs);
  }
  push_now();
  if (failed) std::rethrow_exception(failed);
}

std::string qr_png(const std::string& text, int box) {
  const auto m = pic::qr_matrix(text);
  if (!m) throw ValueError("QR kodu qurulmadı");
  return "data:image/png;base64," + base64_encode(pic::encode_png(pic::qr_picture(*m, box, 2)));
}

}  // namespace zp::mobile
