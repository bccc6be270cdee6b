// FiscalManager's internals, for the tests that pin them down.
#pragma once
#include <chrono>
#include <utility>

#include "fiscal/fiscal_manager.h"

namespace zp {

struct FiscalManagerProbe {
  static Conn _db(const FiscalManager& m) { return m._db(); }
  // Waits until the refunds queued behind sales have been sent.
  static void _drain_behind(FiscalManager& m) { m._drain_behind(); }
  // How long a close waits in all for the documents out; before any send.
  static void z_most(FiscalManager& m, std::chrono::seconds s) { m.z_most_ = s; }
  template <class... A>
  static void _log(FiscalManager& m, A&&... args) {
    m._log(std::forward<A>(args)...);
  }
};

}  // namespace zp
