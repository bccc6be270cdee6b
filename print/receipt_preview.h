// The sample receipt drawn as the settings screen shows it: logo, text runs,
// bonus block, barcode and QR codes on a white page with a 20-dot margin.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "graphics/picture.h"
#include "graphics/qr.h"
#include "print/receipt_lines.h"

namespace zp {

// Tallest page drawn; a longer receipt is refused rather than allocated,
// and the receipt printer is given nothing the preview refuses.
constexpr long PREVIEW_MAX_HEIGHT = 30000;

// The shop logo of `meta` for paper `width_dots` wide, as preview and receipt
// both carry it; nothing when there is none, it cannot be read, it holds more
// than 16 megapixels or it alone would be taller than PREVIEW_MAX_HEIGHT.
std::optional<pic::Picture> receipt_logo(int width_dots, const MetaView& meta);
// The one-bit pieces of a laid-out receipt at `width_dots`, in page order (logo
// first when `meta` has one); ZpError "Çekin şəkli çox uzundur" past PREVIEW_MAX_HEIGHT.
std::vector<pic::Picture> receipt_pieces(const ReceiptLayout& r, int width_dots, const MetaView& meta);
// The same refusal for a receipt about to print with `logo`, decided as the
// preview decides but without drawing its text.
void check_receipt_height(const ReceiptLayout& r, int width_dots, const std::optional<pic::Picture>& logo);
// The 25 x 25 stand-in QR pattern of a link: random cells from the link, three finder squares.
pic::QrMatrix lookalike_qr(const std::string& url);
// The sample sale laid out with `meta` and drawn: "data:image/png;base64,..." of the page.
std::string receipt_preview(const MetaView& meta, FiscalLink& fm, const BonusInfo& receipt_info);

}  // namespace zp
