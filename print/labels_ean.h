// EAN-13 module strings and barcodes as SVG pictures for the browser.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "core/rec.h"

namespace zp {

// Number sets A, B and C by digit, seven modules each ("1" dark).
extern const std::array<std::string, 10> _EAN_L, _EAN_G, _EAN_R;
// Left-half parity by the first digit: "L" from set A, "G" from set B.
extern const std::array<std::string, 10> _EAN_P;

// The 95 modules of an EAN-13 code (check digit not verified). Characters past
// the thirteenth are ignored; a character that is not a digit throws ValueError.
std::string _ean13_bits(std::string_view code);

// One-line SVG of the code: EAN-13 for 13 digits, Code 128 otherwise, with a
// quiet zone of 10 modules and the code written under the bars when `text`.
// "" for a missing or blank code; any other value is taken by its text form.
std::string barcode_svg(const Rec& code, int64_t height = 40, double mod = 1.0, bool text = true);

}  // namespace zp
