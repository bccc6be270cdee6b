// UTF-8 and Unicode helpers (ICU underneath).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zp {

// Unicode default case mapping, no locale (İ lower-cases to i + combining dot).
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Upper case in which the Azerbaijani I letters meet: i, ı, I and İ all
// become I, so "Cəmi", "CƏMİ" and "CƏMI" compare equal. For matching printed
// headings and labels against keywords kept in this form.
std::string heading_caps(std::string_view s);

// Search form of a text: "İ" -> "i" and "I" -> "ı", lower-cased, then
// ə ç ş ğ ı ö ü taken to e c s g i o u.
std::string fold_search(std::string_view s);
// The search form without the combining dot above (U+0307): the one form in
// which headings, labels and the words they are compared with meet, so
// "QİYMƏT", "Qiymət" and "qiymet" are one word.
std::string fold_heading(std::string_view s);

// Strips Unicode white space at both ends (the program's strip()).
std::string strip(std::string_view s);
// Every run of Unicode white space made one blank, none left at the ends.
std::string squeeze_spaces(std::string_view s);

// Number of code points.
size_t u8_len(std::string_view s);

// First n code points.
std::string u8_prefix(std::string_view s, size_t n);

// Code points of a UTF-8 text (invalid bytes become U+FFFD).
std::u32string u8_decode(std::string_view s);
std::string u8_encode(std::u32string_view s);
std::string u8_encode(char32_t c);

bool is_unicode_space(char32_t c);
// str.isalnum() of one character: a letter of any alphabet, or any digit or numeral.
bool is_alnum(char32_t c);
// Decimal digit value of a code point of any script, or -1.
int digit_value(char32_t c);

// ASCII letters lower-cased, every other byte as it is (no locale).
std::string lower_ascii(std::string s);
// Equal but for the case of ASCII letters.
bool iequals_ascii(std::string_view a, std::string_view b);

// Lower-case hex digits of bytes.
std::string to_hex(const unsigned char* p, size_t n);
inline std::string to_hex(std::string_view bytes) {
  return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool starts_with(std::string_view s, std::string_view p);
bool ends_with(std::string_view s, std::string_view p);
std::vector<std::string> split(std::string_view s, char sep);
// Words between runs of Unicode white space (the program's str.split()).
std::vector<std::string> split_spaces(std::string_view s);
std::string replace_all(std::string s, std::string_view from, std::string_view to);
// Bytes but ASCII letters, digits, "-._~" and those in `kept` as "%XX", for
// an address or a form.
std::string percent_escaped(std::string_view s, std::string_view kept = "");
// The four characters that break XML or HTML text or an attribute in
// quotes, as entities.
std::string xml_escaped(std::string_view s);

}  // namespace zp
