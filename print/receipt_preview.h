// The sample receipt drawn as the settings screen shows it: logo, text runs,
// bonus block, barcode and QR codes on a white page with a 20-dot margin.
#pragma once
#include <string>
#include <vector>

#include "print/picture.h"
#include "print/qr.h"
#include "print/receipt_lines.h"

namespace zp {

// Tallest page drawn; a longer receipt is refused rather than allocated.
constexpr long PREVIEW_MAX_HEIGHT = 30000;

// The one-bit pieces of a laid-out receipt at `width_dots`, in page order (logo first when `meta` has one).
std::vector<pic::Picture> receipt_pieces(const ReceiptLayout& r, int width_dots, const MetaView& meta);
// The 25 x 25 stand-in QR pattern of a link: random cells from the link, three finder squares.
pic::QrMatrix lookalike_qr(const std::string& url);
// The sample sale laid out with `meta` and drawn: "data:image/png;base64,..." of the page.
std::string receipt_preview(const MetaView& meta, FiscalLink& fm, const BonusInfo& receipt_info);

}  // namespace zp
