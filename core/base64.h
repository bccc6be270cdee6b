// Base64 text (standard alphabet) of bytes, and bytes of Base64 text.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zp {

// Standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);
// Characters outside the alphabet (line breaks, blanks) are skipped; nothing when the padding is wrong.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zp
