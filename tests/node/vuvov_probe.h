// The extra till's internals, for the tests that pin them down.
#pragma once
#include <string>

#include "node/zp_vuvov.h"

namespace zp::zp_node {

struct VuvovProbe {
  static void _fail(Vuvov& v, const std::string& msg) { v._fail(msg); }
};

}  // namespace zp::zp_node
