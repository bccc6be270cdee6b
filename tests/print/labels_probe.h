// Labels' internals, for the tests that pin them down.
#pragma once
#include <vector>

#include "print/labels.h"

namespace zp {

struct LabelsProbe {
  static std::vector<ReceiptLine> _bonus_raw(const std::vector<ReceiptLine>& lines, int cols) {
    return Labels::_bonus_raw(lines, cols);
  }
};

}  // namespace zp
