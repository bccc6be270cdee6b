// A zero money figure that keeps its sign (-0.0), or a text written "-0.00".
#pragma once
#include <cmath>
#include <string>

#include "core/rec.h"

namespace zp::testing {

// The first such value in `v` as "path = value", "" when there is none.
inline std::string negative_zero(const Rec& v, const std::string& path = "") {
  if (v.is_number_float() && v.get<double>() == 0 && std::signbit(v.get<double>())) return path + " = -0.0";
  if (v.is_string() && v.get<std::string>().find("-0.00") != std::string::npos) return path + " = " + v.dump();
  if (v.is_object())
    for (const auto& [k, x] : v.items())
      if (auto f = negative_zero(x, path + "." + k); !f.empty()) return f;
  if (v.is_array())
    for (size_t i = 0; i < v.size(); ++i)
      if (auto f = negative_zero(v[i], path + "[" + std::to_string(i) + "]"); !f.empty()) return f;
  return "";
}

}  // namespace zp::testing
