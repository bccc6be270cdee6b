#include "core/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <typeinfo>

namespace zp {

std::string error_kind(const std::exception& e) {
  int st = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &st);
  std::string kind = st == 0 && name ? name : typeid(e).name();
  std::free(name);
  const size_t colon = kind.rfind("::");
  return colon == std::string::npos ? kind : kind.substr(colon + 2);
}

std::string caught_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return error_kind(e) + ": " + e.what();
  } catch (...) {
    return "unknown failure";
  }
}

void log_caught(std::string_view where) noexcept {
  try {
    // One write of the whole line, so lines of other threads never cut in.
    std::cerr << (std::string(where) + ": " + caught_text() + "\n") << std::flush;
  } catch (...) {  // out of memory for the line: the log is all that is lost
  }
}

}  // namespace zp
