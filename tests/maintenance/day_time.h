// The backup tests' clock: a day of May 2024.
#pragma once
#include <ctime>

namespace zp::testing {

// 2024-05-<day> <hour>:00 local time; days past the month's ends roll over.
inline std::time_t day_time(int day, int hour = 12) {
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 4;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace zp::testing
