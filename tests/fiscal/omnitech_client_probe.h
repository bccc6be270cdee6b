// OmnitechClient's internals, for the tests that pin them down.
#pragma once
#include <string>

#include "fiscal/omnitech.h"

namespace zp::fiscal {

struct OmnitechClientProbe {
  static bool _token_problem(const std::string& msg) { return OmnitechClient::_token_problem(msg); }
  static bool _shift_problem(const std::string& msg) { return OmnitechClient::_shift_problem(msg); }
};

}  // namespace zp::fiscal
