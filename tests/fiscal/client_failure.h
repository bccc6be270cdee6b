// The failure of a register client's call as a test compares it.
#pragma once
#include <functional>
#include <string>

#include "fiscal/register_http.h"

namespace zp::testing {

// The FiscalError's text, "lost: " before it when the answer was lost;
// "(no FiscalError)" when the call went through.
inline std::string fails(const std::function<void()>& f) {
  try {
    f();
  } catch (const fiscal::LostAnswerError& e) {
    return std::string("lost: ") + e.what();
  } catch (const fiscal::FiscalError& e) {
    return e.what();
  }
  return "(no FiscalError)";
}

}  // namespace zp::testing
