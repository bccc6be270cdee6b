// The system's printers and raw print jobs: the spooler's own language of a
// printer (ESC/POS, TSPL, ZPL) passes through untouched.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace zp::platform {

// Document name of every raw job, as the print queue shows it.
inline constexpr const char* RAW_JOB_NAME = "Dorvane";

// Local and connected printers, in the system's order; empty when none or on failure.
std::vector<std::string> list_printers();
// The default printer's name, or "" when there is none.
std::string default_printer();
// `data` as one raw job of one page on printer `name`. LabelError for no name
// or a printer that cannot be opened; a failure after that cancels the job and
// raises the system's error.
void send_raw(const std::string& name, std::string_view data);

// True when raw printing can work here.
bool has_win32print();
// True when printing with the system's fonts can work as well.
bool has_win32();
// Why printing cannot work here, or "" when it can.
std::string win32_problem();

// Test seam: called before each piece of a raw job is written; a throw there
// fails the job as a failing write would. Empty by default.
extern std::function<void(size_t offset)> raw_write_hook;

}  // namespace zp::platform
