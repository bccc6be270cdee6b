// Approval by PIN: the shop's approval PIN, an admin's PIN, or an entitled
// operator's PIN lets a guarded cash-desk action go ahead for one call.
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>

#include "app/zp_app.h"
#include "rights/zp_rights.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "sale/zp_logic.h"
#include "store/zp_store.h"

namespace zp {

namespace {

// Fixed for every installation: the stored approval PIN depends on it.
constexpr const char* PIN_SALT = "tz-reback:";

// CRYPTO_memcmp takes the same time wherever the first difference lies, but it needs equal
// lengths, hence the size test first.
bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The PIN's text exactly as the request sent it.
Rec pin_as_sent(const Rec& pin) { return pin.is_string() ? pin : Rec(py_str(pin)); }

std::string name_of(const Rec& user) { return user.is_object() ? py_str(user.value("name", Rec(""))) : ""; }

}  // namespace

// The salt goes in front of the PIN and the digest is returned as hex text. The PIN is hashed as
// given, so blanks must be stripped by the caller, as _approver does.
std::string _pin_hash(const std::string& pin) {
  const std::string text = std::string(PIN_SALT) + pin;
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  return to_hex(md, sizeof md);
}

// With no PIN, a required approval throws the text "ADMIN_PIN", and an optional one returns the
// user unchanged. A PIN that was sent but matches nobody is refused even when approval was
// optional.
User App::_elevate(const User& user, const Rec& pin, const std::string& perm, bool required) {
  if (!is_empty(pin)) {
    User approver;
    // The lambda hands the approver out through the captured variable; its result tells pins.check
    // whether the PIN matched.
    pins.check([&] {
      approver = _approver(pin, perm);
      return approver != nullptr;
    });
    if (approver) return approver;
    throw VuvovError("Bu PIN ilə təsdiq olunmur (admin və ya icazəli operator lazımdır)");
  }
  if (required) throw VuvovError("ADMIN_PIN");
  return user;
}

User App::_approver(const Rec& pin, const std::string& perm) {
  // The shared PIN counts only for the listed actions; for other permissions the PIN must belong
  // to a user.
  if (std::find(zp_rights::PIN_ACTIONS.begin(), zp_rights::PIN_ACTIONS.end(), perm) != zp_rights::PIN_ACTIONS.end()) {
    const std::string stored = store.meta("refund_pin", "");
    // An empty stored value means no shared PIN is set, so nothing is compared.
    if (!stored.empty() && same_secret(stored, _pin_hash(strip(py_str(pin)))))
      return std::make_shared<const Rec>(Rec{{"id", 0}, {"name", "Təsdiq PIN-i"}, {"role", "admin"}});
  }
  if (auto a = store.user_by_pin(pin_as_sent(pin))) {
    const Rec role = a->value("role", Rec());
    // An empty perm leaves admins as the only approvers.
    if (role == "admin" || (role == "operator" && !perm.empty() && zp_rights::right(store, "operator", perm) == "1"))
      return std::make_shared<const Rec>(std::move(*a));
  }
  return nullptr;
}

// Three outcomes by right: "1" returns the user as is, "0" refuses without offering a PIN, and any
// other value demands an approver.
User App::_need(const User& user, const std::string& key, const Rec& pin, const std::string& what) {
  const Rec role = user && user->is_object() ? user->value("role", Rec()) : Rec();
  const std::string v = zp_rights::right(store, role, key);
  if (v == "1") return user;
  if (v == "0") throw VuvovError(what + " üçün icazəniz yoxdur");
  User a = _elevate(user, pin, key, true);
  store.log(user ? name_of(*user) : "", what + " — təsdiq: " + name_of(*a));
  // The user record is shared and const, so "approved_by" goes into a copy that serves this call
  // alone.
  auto copy = std::make_shared<Rec>(user ? *user : Rec::object());
  (*copy)["approved_by"] = a->value("name", Rec(""));
  return copy;
}

}  // namespace zp
