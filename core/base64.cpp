#include "core/base64.h"

namespace zp {

namespace {
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::string_view bytes) {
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
  if (const size_t rest = bytes.size() - i; rest > 0) {
    const unsigned v = unsigned(uint8_t(bytes[i])) << 16 | (rest == 2 ? unsigned(uint8_t(bytes[i + 1])) << 8 : 0u);
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned acc = 0;
  int bits = 0, quads = 0, pads = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      // Padding ends the data once the group is complete.
      if (quads == 0 && bits == 0) return out;
      ++pads;
      if (quads + pads == 4) return quads >= 2 ? std::optional<std::string>(out) : std::nullopt;
      continue;
    }
    const int v = value_of(c);
    if (v < 0) continue;
    if (pads) return std::nullopt;
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    quads = (quads + 1) % 4;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
    if (quads == 0) bits = 0;
  }
  if (quads != 0) return std::nullopt;
  return out;
}

}  // namespace zp
