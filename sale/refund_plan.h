// What a refund by receipt takes back, worked out before anything is
// written: the lines, the money split the way the sale was paid and the
// bonus moved in proportion. The engine stores the plan in one write.
#pragma once
#include "core/rec.h"

namespace zp {

struct RefundPlan {
  Rec lines = Rec::array();  // the sale's lines with the quantity taken back and its share of `net`
  double total = 0, card = 0, debt = 0, cash = 0;
  double used_back = 0;   // bonus the sale used, given back to the customer
  double earned_back = 0;  // bonus the sale earned, taken back
};

// The refund of `lines` ({unit_code, qty}) of `sale` (its stored record with
// `items`), after earlier refunds took back `refunded` (unit_code ->
// quantity) and `bonus` ({used, earned}). Reads and writes nothing; refusals
// raise VuvovError with the cashier's text.
RefundPlan plan_refund(const Rec& sale, const Rec& refunded, const Rec& bonus, const Rec& lines);

}  // namespace zp
