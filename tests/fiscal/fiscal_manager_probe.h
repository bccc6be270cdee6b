// FiscalManager's internals, for the tests that pin them down.
#pragma once
#include <utility>

#include "fiscal/fiscal_manager.h"

namespace zp {

struct FiscalManagerProbe {
  static Conn _db(const FiscalManager& m) { return m._db(); }
  template <class... A>
  static void _log(FiscalManager& m, A&&... args) {
    m._log(std::forward<A>(args)...);
  }
};

}  // namespace zp
