// The sale engine's internals, for the tests that pin them down.
#pragma once
#include <string>

#include "sale/zp_logic.h"

namespace zp {

struct VuvovProbe {
  static std::string _receipt_feed(const Vuvov& v) { return v._receipt_feed(); }
};

}  // namespace zp
