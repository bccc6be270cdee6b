// Local time as the program writes it.
#pragma once
#include <ctime>
#include <string>

namespace zp {

// Local wall-clock time to the second: 2024-05-01T14:03:09.
std::string now();

// strftime of local time for a time_t.
std::string local_time_text(std::time_t t, const char* fmt);

}  // namespace zp
