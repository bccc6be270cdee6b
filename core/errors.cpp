#include "core/errors.h"

#include <cxxabi.h>

#include <cstdlib>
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

}  // namespace zp
