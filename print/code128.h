// Code 128 (code sets B and C) as a module string: "1" a bar module, "0" a
// space module, start to stop, no quiet zone.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace zp {

// Element widths of the 107 symbols by value, bar first (106 is the stop).
extern const std::array<const char*, 107> _C128;

// The module string of one symbol: set C for 4+ ASCII digits of even count, else set B.
std::string code128_modules(std::string_view code);

}  // namespace zp
