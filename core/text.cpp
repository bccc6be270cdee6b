/*
 * Converts, compares and cuts UTF-8 text. Work that depends on what a character is goes through
 * u8_decode() into code points, asks ICU about each, and returns through u8_encode(); work on
 * ASCII or on byte patterns stays on the bytes. The folding functions build on lower(), upper()
 * and replace_all() to bring spellings of a word to one form. No function keeps state, and each
 * returns new text.
 */
#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zp {

// The root locale keeps the result the same on every computer: under a Turkish or Azerbaijani
// locale "I" would become "ı", here it becomes "i".
std::string lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string upper(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Every U+0307 goes, not only one that follows an I.
std::string heading_caps(std::string_view s) {
  // upper() keeps İ, and turns the lower i + combining dot into I + dot
  return replace_all(replace_all(upper(s), "\u0130", "I"), "\u0307", "");
}

std::string fold_search(std::string_view s) {
  if (s.empty()) return "";
  // İ is replaced before lower(), which would turn it into i plus U+0307 and leave the dot behind.
  // "QİYMƏT" goes through "QiYMƏT" and "qiymət" to "qiymet".
  std::string t = replace_all(std::string(s), "İ", "i");
  t = replace_all(std::move(t), "I", "ı");
  std::u32string u = u8_decode(lower(t));
  static const std::u32string from = U"əçşğıöü", to = U"ecsgiou";
  for (char32_t& c : u) {
    size_t i = from.find(c);
    if (i != std::u32string::npos) c = to[i];
  }
  return u8_encode(u);
}

std::string fold_heading(std::string_view s) { return replace_all(fold_search(s), "\u0307", ""); }

std::u32string u8_decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i past what it read, also on a bad sequence, where it sets c negative; the
    // loop therefore always ends.
    U8_NEXT(p, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string u8_encode(char32_t c) {
  std::string out;
  uint8_t buf[4];
  int32_t i = 0;
  UBool err = false;
  U8_APPEND(buf, i, 4, static_cast<UChar32>(c), err);
  // Surrogates and values past U+10FFFF have no UTF-8 form; they become the three bytes of U+FFFD.
  if (err) return "\xEF\xBF\xBD";
  out.assign(reinterpret_cast<char*>(buf), i);
  return out;
}

std::string u8_encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) out += u8_encode(c);
  return out;
}

bool is_alnum(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      // The numeric type also takes in fractions and Roman numeral signs such as ½ and Ⅷ, which
      // are not letters by category.
      return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  }
}

// The separators 0x1c to 0x1f lack the Unicode White_Space property and are added by hand.
bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) || (c >= 0x1c && c <= 0x1f); }

int digit_value(char32_t c) {
  // Stricter than is_alnum(): "²" passes there but gives -1 here, while an Arabic-Indic three
  // gives 3.
  if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

std::string squeeze_spaces(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char32_t c : u8_decode(s)) {
    if (is_unicode_space(c)) {
      gap = true;
      continue;
    }
    // The blank is written only once another character follows, so leading and trailing runs leave
    // nothing.
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += u8_encode(c);
  }
  return out;
}

std::string strip(std::string_view s) {
  std::u32string u = u8_decode(s);
  size_t a = 0, b = u.size();
  while (a < b && is_unicode_space(u[a])) ++a;
  while (b > a && is_unicode_space(u[b - 1])) --b;
  // Text with nothing to trim is returned byte for byte, without a trip through the decoder.
  if (a == 0 && b == u.size()) return std::string(s);
  return u8_encode(std::u32string_view(u).substr(a, b - a));
}

size_t u8_len(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx), one per character in valid UTF-8.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string u8_prefix(std::string_view s, size_t n) {
  size_t count = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the lead byte of character n + 1, so no sequence is cut in half: "Cəmi" with n =
      // 2 stops at byte 3 and gives "Cə".
      if (count == n) break;
      ++count;
    }
  }
  return std::string(s.substr(0, i));
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (low(a[i]) != low(b[i])) return false;
  return true;
}

std::string to_hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  // The size test comes first; without it the subtraction would wrap and substr() would throw.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Empty pieces are kept: "a,,b" gives three parts, and an empty text gives one empty part.
// split_spaces() gives none in such places.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t i = s.find(sep, start);
    if (i == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      break;
    }
    out.emplace_back(s.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

std::vector<std::string> split_spaces(std::string_view s) {
  std::vector<std::string> out;
  std::u32string cur;
  for (char32_t c : u8_decode(s)) {
    if (is_unicode_space(c)) {
      if (!cur.empty()) out.push_back(u8_encode(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(u8_encode(cur));
  return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern matches everywhere, and the loop would never end.
  if (from.empty()) return s;
  size_t i = 0;
  while ((i = s.find(from, i)) != std::string::npos) {
    s.replace(i, from.size(), to);
    // Steps over the inserted text, so a replacement that contains the pattern is not replaced
    // again.
    i += to.size();
  }
  return s;
}

std::string percent_escaped(std::string_view s, std::string_view kept) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const unsigned char c : s) {
    // Escaping is per byte, so "ə" becomes "%C9%99". A NUL is escaped even when `kept` holds one.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || (c && kept.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::string xml_escaped(std::string_view s) {
  if (s.find_first_of("&<>\"") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  // A single pass, so the "&" of an entity just written is not escaped again.
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace zp
