// MoneyMixin's internals, for the tests that pin them down.
#pragma once
#include <string>
#include <vector>

#include "backoffice/zp_money.h"

namespace zp {

struct MoneyMixinProbe {
  static std::vector<std::string> _cats(MoneyMixin& m) { return m._cats(); }
};

}  // namespace zp
