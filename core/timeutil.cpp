#include "core/timeutil.h"

namespace zp {

std::string local_time_text(std::time_t t, const char* fmt) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

std::string now() { return local_time_text(std::time(nullptr), "%Y-%m-%dT%H:%M:%S"); }

}  // namespace zp
