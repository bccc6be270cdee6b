// Main's internals, for the tests that pin them down.
#pragma once
#include <cstdint>

#include "node/zp_node.h"

namespace zp {

struct MainProbe {
  static void _prune(Main& m, int64_t top) { m._prune(top); }
  static void _handle(Main& m, net::HttpExchange& ex) { m._handle(ex); }
};

}  // namespace zp
