// Local time as the program writes it.
#pragma once
#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace zp {

// Local wall-clock time to the second: 2024-05-01T14:03:09.
std::string now();

// Seconds since 1970 on the wall clock: for moments that are stored, shown
// or compared with another computer's.
double wall_seconds();
// Seconds on the steady clock, which no setting of the computer's clock
// moves: for spans (a keep-alive, a time-out, a code's life, a throttle).
double steady_seconds();

// The two clocks a part reads; tests give their own to move either.
struct Clocks {
  std::function<double()> wall = wall_seconds;
  std::function<double()> steady = steady_seconds;
};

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
