// The picture fonts of receipts, labels and price tags by size and weight.
// Missing font files never fail: the last resort is the built-in 10-pixel face.
#pragma once
#include <functional>
#include <string>

#include "graphics/font.h"

namespace zp {

// Monospaced face at the whole part of `px` (at least 6); falls back on _tag_font.
pic::Font _mono_font(double px, bool bold = false);
// The first monospaced file that opens at exactly `px` pixels, else the
// built-in face; label previews draw the printer's fonts with it.
pic::Font _mono_face(int px);
// Proportional face at the whole part of `px` (at least 6); falls back on the built-in face.
pic::Font _tag_font(double px, bool bold = false);

// Where a bare font file name is found ("" when absent); tests replace it, an empty function restores the system's.
void set_font_finder(std::function<std::string(const std::string&)> finder);

}  // namespace zp
