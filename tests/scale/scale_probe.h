// Scale's internals, for the tests that pin them down.
#pragma once
#include <string>

#include "scale/zp_scale.h"

namespace zp {

struct ScaleProbe {
  static std::string _sdk_dir(const Scale& s) { return s._sdk_dir(); }
};

}  // namespace zp
