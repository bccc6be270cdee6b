#include "print/text_encoding.h"

#include <algorithm>

#include "core/text.h"

namespace zp {

const std::vector<std::pair<char32_t, char32_t>> TRANSLIT = {
    {U'ə', U'e'}, {U'Ə', U'E'}, {U'ı', U'i'}, {U'İ', U'I'}, {U'ö', U'o'}, {U'Ö', U'O'}, {U'ü', U'u'}, {U'Ü', U'U'},
    {U'ç', U'c'}, {U'Ç', U'C'}, {U'ş', U's'}, {U'Ş', U'S'}, {U'ğ', U'g'}, {U'Ğ', U'G'}, {U'·', U'-'},
};

const std::vector<std::pair<std::string, std::string>> CHARSETS = {
    {"image", "Azərbaycan hərfləri (ə ş ç ğ ı ö ü) — şəkil kimi, bütün printerlərdə"},
    {"ascii", "Latın hərfləri (ə→e, ş→s ...) — bütün printerlərdə"},
    {"cp857", "Türk kod cədvəli (ç ş ğ ı ö ü; ə→e)"},
};

namespace {

// Code page 857, bytes 0x80..0xFF; 0 marks the three unassigned places.
constexpr char32_t CP857_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x0131, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x0130, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x015E, 0x015F, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x011E,
    0x011F, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00BA, 0x00AA, 0x00CA, 0x00CB, 0x00C8, 0x0000, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x0000,
    0x00D7, 0x00DA, 0x00DB, 0x00D9, 0x00EC, 0x00FF, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x0000, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

char cp857_byte(char32_t c) {
  if (c < 0x80) return static_cast<char>(c);
  for (int i = 0; i < 128; ++i)
    if (CP857_HIGH[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

}  // namespace

std::string ascii_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : u8_decode(text)) {
    auto it = std::find_if(TRANSLIT.begin(), TRANSLIT.end(), [c](const auto& p) { return p.first == c; });
    if (it != TRANSLIT.end()) c = it->second;
    if (c < 0x80) out += static_cast<char>(c);
  }
  return out;
}

std::string _encode_receipt(std::string_view text, std::string_view charset) {
  if (charset != "cp857") return ascii_text(text);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : u8_decode(text)) {
    if (c == U'ə') c = U'e';
    else if (c == U'Ə') c = U'E';
    out += cp857_byte(c);
  }
  return out;
}

}  // namespace zp
