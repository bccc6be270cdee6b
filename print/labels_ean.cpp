/*
 * Turns a code into a string of dark and light modules and draws that string as one SVG picture.
 * The tables _EAN_R and _EAN_G are computed from _EAN_L at program start, so the three definitions
 * must keep their order. barcode_svg trims the value, takes the modules from _ean13_bits or
 * code128_modules as is_ean13 decides, and draws both kinds with the same loop.
 */
#include "print/labels_ean.h"

#include <charconv>

#include "core/errors.h"
#include "core/pyvalue.h"
#include "core/text.h"
#include "print/code128.h"
#include "print/labels_layout.h"

namespace zp {

const std::array<std::string, 10> _EAN_L = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                            "0110001", "0101111", "0111011", "0110111", "0001011"};
const std::array<std::string, 10> _EAN_R = [] {
  std::array<std::string, 10> r;
  // Each module is inverted: digit 0 goes from 0001101 to 1110010.
  for (size_t d = 0; d < 10; ++d)
    for (char c : _EAN_L[d]) r[d] += c == '1' ? '0' : '1';
  return r;
}();
const std::array<std::string, 10> _EAN_G = [] {
  std::array<std::string, 10> g;
  // The inverted pattern is read backwards: digit 0 goes from 1110010 to 0100111.
  for (size_t d = 0; d < 10; ++d) g[d] = std::string(_EAN_R[d].rbegin(), _EAN_R[d].rend());
  return g;
}();
const std::array<std::string, 10> _EAN_P = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                            "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

std::string _ean13_bits(std::string_view code) {
  std::u32string u = u8_decode(code);
  if (u.size() > 13) u.resize(13);
  std::vector<size_t> d;
  for (char32_t c : u) {
    int v = digit_value(c);
    if (v < 0) throw ValueError("invalid literal for int() with base 10: '" + u8_encode(c) + "'");
    d.push_back(static_cast<size_t>(v));
  }
  std::string bits = "101";
  // The first digit has no bars of its own; it only picks the parity row for the next six. A
  // leading 4 gives LGLLGG, so d[2] and d[5] come from _EAN_G. The size test lets a short code
  // through with fewer modules.
  for (size_t k = 1; k <= 6 && k < d.size(); ++k)
    bits += _EAN_P[d[0]][k - 1] == 'L' ? _EAN_L[d[k]] : _EAN_G[d[k]];
  bits += "01010";
  for (size_t k = 7; k < d.size(); ++k) bits += _EAN_R[d[k]];
  return bits + "101";
}

namespace {

std::string fixed(double v, int places) {
  char buf[64];
  // to_chars ignores the locale, so the decimal mark is a point, as SVG requires.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places);
  return std::string(buf, r.ptr);
}

// As Python's html.escape: the apostrophe too.
std::string escape(std::string_view s) { return replace_all(xml_escaped(s), "'", "&#x27;"); }

}  // namespace

std::string barcode_svg(const Rec& code_in, int64_t height, double mod, bool text) {
  const std::string code =
      strip(code_in.is_null() ? std::string() : code_in.is_string() ? code_in.get<std::string>() : py_str(code_in));
  if (code.empty()) return "";
  const std::string bits = is_ean13(code) ? _ean13_bits(code) : code128_modules(code);
  const int64_t q = 10;
  const double W = static_cast<double>(static_cast<int64_t>(bits.size()) + 2 * q) * mod;
  const int64_t th = text ? 11 : 0;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + fixed(W, 1) + " " +
                    std::to_string(height + th) + "\" preserveAspectRatio=\"xMidYMid meet\">";
  // A run of dark modules becomes one rectangle, so no seams show inside a wide bar. The guard
  // "101" gives two, at modules 10 and 12 after the quiet zone.
  for (size_t i = 0; i < bits.size();) {
    if (bits[i] != '1') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < bits.size() && bits[j] == '1') ++j;
    svg += "<rect x=\"" + fixed(static_cast<double>(q + static_cast<int64_t>(i)) * mod, 2) + "\" y=\"0\" width=\"" +
           fixed(static_cast<double>(j - i) * mod, 2) + "\" height=\"" + std::to_string(height) + "\"/>";
    i = j;
  }
  if (text)
    svg += "<text x=\"" + fixed(W / 2, 1) + "\" y=\"" + std::to_string(height + 10) +
           "\" text-anchor=\"middle\" font-family=\"Arial\" font-size=\"10\">" + escape(code) + "</text>";
  return svg + "</svg>";
}

}  // namespace zp
