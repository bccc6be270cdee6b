// Receipt and label text for printers that know no Azerbaijani letters: one
// output byte per input character, so a cut of the bytes is a cut of the text.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zp {

// The fifteen letters (and the middle dot) written with plain Latin letters.
extern const std::vector<std::pair<char32_t, char32_t>> TRANSLIT;
// The receipt character modes of `receipt_charset` with their descriptions, in order.
extern const std::vector<std::pair<std::string, std::string>> CHARSETS;

// TRANSLIT applied, every other character above 127 dropped; control characters stay.
std::string ascii_text(std::string_view text);
// Printer bytes of one receipt text: code page 857 for "cp857" (ə as e, "?" for the rest), else ascii_text.
std::string _encode_receipt(std::string_view text, std::string_view charset);

}  // namespace zp
