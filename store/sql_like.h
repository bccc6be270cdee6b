// SQLite's LIKE without ESCAPE, for matching in memory exactly as the
// database would: "%" any run of characters, "_" one character, ASCII letters
// without regard to case, every other character as it is.
#pragma once
#include <string_view>

namespace zp {

bool sql_like(std::string_view pattern, std::string_view text);

}  // namespace zp
