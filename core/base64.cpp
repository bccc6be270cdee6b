/*
 * Turns bytes into Base64 text and back. Encoding takes three bytes at a time and pads the last
 * group. Decoding goes through Base64Reader, which carries an unfinished group from one feed() to
 * the next, so a text may be split at any character. finish() has to follow the last feed(),
 * because only it notices a text that stops inside a group; the b64decode functions make both
 * calls.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

#include "core/errors.h"

namespace zp {

namespace {

// Filled at compile time; -1 marks an ASCII character outside the alphabet. With 128 entries, an
// index must be below 0x80.
constexpr std::array<signed char, 128> TABLE = [] {
  std::array<signed char, 128> t{};
  for (auto& v : t) v = -1;
  const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(a[i])] = static_cast<signed char>(i);
  return t;
}();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = unsigned(uint8_t(bytes[i])) << 16 | unsigned(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three and "=". "M" (77) becomes 19
  // and 16, so "TQ==".
  if (const size_t rest = bytes.size() - i; rest > 0) {
    const unsigned v = unsigned(uint8_t(bytes[i])) << 16 | (rest == 2 ? unsigned(uint8_t(bytes[i + 1])) << 8 : 0u);
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void Base64Reader::feed(std::string_view text, std::string& out) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Tested before done_, so a non-ASCII character fails even after the closing pad, and TABLE is
    // never indexed past its end.
    if (c >= 0x80) throw ValueError("string argument should contain only ASCII characters");
    if (done_) continue;
    if (c == '=') {
      // A pad after two or three data characters may close the group; any
      // other pad is noise.
      if (quad_ >= 2 && quad_ + ++pads_ >= 4) done_ = true;
      continue;
    }
    const int v = TABLE[c];
    if (v < 0) continue;
    pads_ = 0;
    ++count_;
    // left_ keeps the bits not yet written: six, then four, then two. For "TQ", 19 << 2 | 16 >> 4
    // gives 77, "M".
    switch (quad_) {
      case 0: left_ = static_cast<unsigned>(v); quad_ = 1; break;
      case 1:
        out.push_back(static_cast<char>((left_ << 2) | (static_cast<unsigned>(v) >> 4)));
        left_ = static_cast<unsigned>(v) & 0x0f;
        quad_ = 2;
        break;
      case 2:
        out.push_back(static_cast<char>((left_ << 4) | (static_cast<unsigned>(v) >> 2)));
        left_ = static_cast<unsigned>(v) & 0x03;
        quad_ = 3;
        break;
      default:
        out.push_back(static_cast<char>((left_ << 6) | static_cast<unsigned>(v)));
        left_ = 0;
        quad_ = 0;
    }
  }
}

void Base64Reader::finish() {
  if (done_ || quad_ == 0) return;
  // A lone character holds six bits, too few for a byte.
  if (quad_ == 1)
    throw ValueError("Invalid base64-encoded string: number of data characters (" + std::to_string(count_) +
                     ") cannot be 1 more than a multiple of 4");
  throw ValueError("Incorrect padding");
}

std::string b64decode(std::string_view text) {
  Base64Reader r;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  r.feed(text, out);
  r.finish();
  return out;
}

std::string b64decode_tail(std::string_view text) {
  const size_t comma = text.rfind(',');
  return b64decode(comma == std::string_view::npos ? text : text.substr(comma + 1));
}

std::optional<std::string> base64_decode(std::string_view text) {
  try {
    return b64decode(text);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

}  // namespace zp
