// Small helpers shared by the till's operation files.
#pragma once
#include <cstdio>
#include <exception>
#include <string>

#include "app/zp_app.h"
#include "core/pyvalue.h"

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
inline const Rec& user_rec(const ApiCall& c) {
  static const Rec none = Rec::object();
  return c.user ? *c.user : none;
}

// Runs a follow-up step whose failure must not turn a stored result into an
// error; the failure goes to the program log.
template <class F>
void best_effort(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.what());
  }
}

}  // namespace zp::ops_util
