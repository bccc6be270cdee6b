// Local time as the program writes it.
#pragma once
#include <ctime>
#include <optional>
#include <string>

namespace zp {

// Local wall-clock time to the second: 2024-05-01T14:03:09.
std::string now();

// strftime of local time for a time_t.
std::string local_time_text(std::time_t t, const char* fmt);

// Local calendar date `days` days from today (2024-05-01), and its weekday
// (Monday 0) when asked.
std::string local_date(int days = 0, int* weekday = nullptr);

// Seconds since 1970 of an ISO date with optional time, fraction and offset
// ("Z" or +hh[:mm]); without an offset the time is local. Nothing when the
// text is not one.
std::optional<double> iso_epoch(const std::string& text);

}  // namespace zp
