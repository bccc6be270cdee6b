// Small helpers shared by the till's operation files.
#pragma once
#include <exception>
#include <string>

#include "app/zp_app.h"
#include "core/errors.h"
#include "core/pyvalue.h"
#include "core/text.h"

namespace zp::ops_util {

// A field of the session user's record, null when missing.
inline Rec user_field(const ApiCall& c, const char* key) {
  return c.user && c.user->is_object() ? c.user->value(key, Rec()) : Rec();
}
inline std::string user_name(const ApiCall& c) {
  const Rec n = user_field(c, "name");
  return n.is_null() ? std::string() : py_str(n);
}
inline bool is_admin(const ApiCall& c) { return user_field(c, "role") == "admin"; }
// A field of the request as text, "" when missing or empty.
inline std::string text_field(const Rec& data, const char* key) {
  const Rec v = field(data, key);
  return truthy(v) ? py_str(v) : std::string();
}
inline std::string text_field(const ApiCall& c, const char* key) { return text_field(c.data, key); }
inline const Rec& user_rec(const ApiCall& c) {
  static const Rec none = Rec::object();
  return c.user ? *c.user : none;
}

// Limits of what a request may leave stored: a held or saved cart, a
// customer's texts, the quick list.
inline constexpr size_t MAX_CART_LINES = 1000;
inline constexpr size_t MAX_CART_BYTES = 1u << 20;
inline constexpr size_t MAX_TEXT_CHARS = 500;
inline constexpr size_t MAX_QUICK = 1000;

// The JSON text a cart is kept as; ValueError when it is too big to keep.
inline std::string cart_text(const Rec& cart) {
  const Rec* lines = cart.is_object() && cart.contains("lines") ? &cart["lines"] : nullptr;
  if (lines && lines->is_array() && lines->size() > MAX_CART_LINES)
    throw ValueError("Səbətdə ən çox " + std::to_string(MAX_CART_LINES) + " sətir ola bilər");
  std::string text = to_json(cart);
  if (text.size() > MAX_CART_BYTES) throw ValueError("Səbət saxlanmaq üçün çox böyükdür");
  return text;
}

// Refuses a text field longer than MAX_TEXT_CHARS characters.
inline void check_text_size(const std::string& text, const char* name) {
  if (text.size() > MAX_TEXT_CHARS && u8_len(text) > MAX_TEXT_CHARS)
    throw ValueError("Mətn çox uzundur (ən çox " + std::to_string(MAX_TEXT_CHARS) + " simvol): " + name);
}

// Runs a follow-up step whose failure must not turn a stored result into an
// error; the failure goes to the program log.
template <class F>
void best_effort(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception&) {
    log_caught(what);
  }
}

}  // namespace zp::ops_util
