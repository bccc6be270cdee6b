// Errors for people carry a ready Azerbaijani message; every subsystem's error
// class derives from ZpError so the API boundary catches them in one place.
#pragma once
#include <stdexcept>
#include <exception>
#include <string>
#include <string_view>

namespace zp {

// The class name of an error without its namespaces ("ValueError"), as logs
// and messages name the kind of a failure.
std::string error_kind(const std::exception& e);

// "Kind: message" of the exception being handled; call it inside a catch.
// "unknown failure" for one that is no std::exception.
std::string caught_text();

// Writes "where: Kind: message" of the exception being handled to the program
// log (std::cerr, which the launcher sends to zelmoplus.log) in one write;
// never throws. For a failure the work around it goes on past, which
// must not pass unseen.
void log_caught(std::string_view where) noexcept;

struct ZpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A value that cannot be read as the type asked for (the program's value error).
struct ValueError : ZpError {
  using ZpError::ZpError;
};

// A request field of the wrong kind (a list where a number belongs, ...).
inline ValueError field_type_error(const std::string& name) {
  return ValueError("Sahənin növü düzgün deyil: " + name);
}

#define ZP_DEFINE_ERROR(Name)   \
  struct Name : ::zp::ZpError { \
    using ZpError::ZpError;     \
  }

// Label and receipt printing failures (printers, label layouts); not a till
// error, so the API answers them as "Xəta: ...".
ZP_DEFINE_ERROR(LabelError);

}  // namespace zp
