// MobileBridge's internals, for the tests that pin them down.
#pragma once
#include <string>

#include "mobile/zp_mobile.h"

namespace zp::mobile {

struct MobileBridgeProbe {
  static Rec _pc(MobileBridge& b, const std::string& op, const Rec& fields = Rec::object()) { return b._pc(op, fields); }
};

}  // namespace zp::mobile
