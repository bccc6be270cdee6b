// The A4 receipt and delivery invoice of a stored sale or refund, drawn at
// 150 dpi: shop block, title, customer, item table, totals, signature lines
// and footer. Rows that do not fit go on continuation sheets.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/pyvalue.h"
#include "graphics/picture.h"
#include "store/meta_view.h"

namespace zp {

namespace a4 {
inline constexpr double MM = 150 / 25.4;
// A length of k millimetres in whole pixels, cut toward zero.
inline int px(double k) { return static_cast<int>(k * MM); }
inline const int PW = px(210), PH = px(297);
inline const int X0 = px(15), X1 = PW - px(15), TOP = px(15);
inline const int LAST_ROW = PH - px(40), FOOTER = PH - px(18);
}  // namespace a4

// The sheets of sale `s`, grey; `customer` is the customer its code finds, if any.
std::vector<pic::Picture> a4_pages(const Rec& s, const MetaView& meta, const std::optional<Rec>& customer);

// Prints them on `printer` under the title "Zelmo + çek " and the stored number.
void print_a4_pages(const std::string& printer, const Rec& s, const MetaView& meta, const std::optional<Rec>& customer);

}  // namespace zp
