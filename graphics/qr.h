// QR codes at error correction level M in the smallest version that holds the text.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "graphics/picture.h"

namespace zp::pic {

// Module matrix without quiet zone, rows top to bottom, true = dark; nothing when the text does not fit.
using QrMatrix = std::vector<std::vector<bool>>;
std::optional<QrMatrix> qr_matrix(std::string_view text);
// The matrix as a one-bit picture: `border` light modules round it, `module` pixels a module.
Picture qr_picture(const QrMatrix& m, int module, int border);

}  // namespace zp::pic
