// The sales documents 1C reads, one per exchange mode, and their number
// forms. Pure functions; a record value that is not a number where one is
// needed raises ValueError.
#pragma once
#include <string>
#include <vector>

#include "core/rec.h"

namespace zp {

// A number with `nd` places, exact binary value rounded (ties to even), then
// trailing zeros and point dropped: 2.675 -> "2.67", 3.0 -> "3". Null, ""
// and zero give "0"; text holding a number is read as that number.
std::string _f(const Rec& v, int nd = 2);

// The item's discount in percent, 0..100, from price x qty and `net`.
double line_pct(const Rec& item);

// The "vexa" document: one line, no line end. A payment is the total (A),
// the cash given (P, `paid`), the change (R) and the card part (PM, negated
// for a refund).
std::string vexa_xml(const std::vector<Rec>& sales);

// The "zelmoplus" document: lines ended by "\n" (the file takes "\r\n").
std::string zelmoplus_xml(const std::vector<Rec>& sales, const std::string& vuvov_name = "");

// XML attribute quoting, quotes included: double quotes unless the value
// holds a double quote and no apostrophe.
std::string _quoteattr(const std::string& v);

}  // namespace zp
