// The remote-help engine's own log (dvdesk.log), the one-line text of its
// errors, and the display form of host IDs. Logging never fails and may be
// called from any thread.
#pragma once
#include <concepts>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/errors.h"
#include "core/rec.h"

namespace zp::dvdesk {

// The log file moves to dvdesk.log.1 (replacing it) once it has reached this
// size, so refused requests cannot fill the disk.
inline constexpr uintmax_t LOG_MAX_BYTES = 5u << 20;

// LOG_DIR: the log's folder; empty means <LOCALAPPDATA or home>/Dorvane/Radud.
// Read anew for every line.
void set_log_dir(const std::string& dir);
std::string log_dir();
// Full path of dvdesk.log for the current setting.
std::string log_path();

// Text form of one log argument: strings as they are, numbers and records in
// the program's value forms, errors by their message.
inline std::string log_text(std::string_view s) { return std::string(s); }
inline std::string log_text(const char* s) { return s ? s : "None"; }
inline std::string log_text(const std::string& s) { return s; }
std::string log_text(const Rec& v);
inline std::string log_text(const std::exception& e) { return e.what(); }
template <class T>
  requires(std::is_arithmetic_v<T>)
std::string log_text(T v) { return log_text(Rec(v)); }

// Appends the time, the parts joined by blanks and a line end, in one write.
void log_line(const std::vector<std::string>& parts) noexcept;

template <class... A>
void log(const A&... args) noexcept {
  try {
    log_line({log_text(args)...});
  } catch (...) {
    // a log that cannot be written is lost: logging never fails its caller
  }
}

// An engine error that remembers the function and line that raised it.
struct DvError : ZpError {
  explicit DvError(const std::string& msg, std::source_location where = std::source_location::current())
      : ZpError(msg), where(where) {}
  std::source_location where;
};

// "Kind: message" with the message cut to 200 characters, then " [function:line]"
// when the error knows where it was raised.
std::string _err_text(const std::exception& e);
// The same for the exception being handled; call it inside a catch.
std::string _err_text();

// The digits of an ID in groups of three from the left: "123 456 789".
std::string pretty_id(std::string_view id);
std::string pretty_id(const Rec& id);  // text, number or null
inline std::string pretty_id(const char* id) { return pretty_id(std::string_view(id ? id : "")); }
inline std::string pretty_id(const std::string& id) { return pretty_id(std::string_view(id)); }

}  // namespace zp::dvdesk
