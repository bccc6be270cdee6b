// Receipt content as one-bit pictures: runs of styled text lines, the shop
// logo and the customer's bonus card block, at the paper's width in dots.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/picture.h"
#include "graphics/qr.h"
#include "sale/collaborators.h"

namespace zp {

// Paper width in dots for a column count: 384 (58 mm) up to 34 columns, else 576 (80 mm).
int receipt_dots(int cols);
// The base font size that fits `cols` monospaced "M"s across `width_dots` (10..60).
int _base_size(int cols, int width_dots);
// Height in dots that text_lines_image gives for these lines.
long text_lines_height(const std::vector<ReceiptLine>& items, int cols, int width_dots);
// Styled text lines (letters C R B H W S I) drawn one below the other, cut at 140.
pic::Picture text_lines_image(const std::vector<ReceiptLine>& items, int cols, int width_dots);
// A PNG or JPEG logo in black and white, 8..576 dots wide, transparency white, cut at 180.
pic::Picture logo_image(std::string_view file, int width_dots);
// The bonus card block; nothing when no QR code can be made of `url` (and no `qr` is given).
std::optional<pic::Picture> bonus_block_image(int width_dots, const std::string& name, double earned, double balance,
                                              const std::string& code, const std::string& url,
                                              const pic::QrMatrix* qr = nullptr);
// "<host>/bonus": the bonus page's address as the block prints it.
std::string bonus_page_text();

}  // namespace zp
