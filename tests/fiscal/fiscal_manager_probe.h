// FiscalManager's internals, for the tests that pin them down.
#pragma once
#include <utility>

#include "fiscal/fiscal_manager.h"

namespace zp {

struct FiscalManagerProbe {
  static Conn _db(const FiscalManager& m) { return m._db(); }
  // Waits until the refunds queued behind sales have been sent.
  static void _drain_behind(FiscalManager& m) { m._drain_behind(); }
  template <class... A>
  static void _log(FiscalManager& m, A&&... args) {
    m._log(std::forward<A>(args)...);
  }
};

}  // namespace zp
