// gzip bodies of the sync protocol, both ways.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace zp {

// Inflates step by step; NodeError "Çox böyük sorğu" once past `cap`, and
// std::runtime_error for a damaged stream. `grow`, when given, is told of
// every piece before it is kept, and may refuse it by raising.
std::string gunzip(const std::string& in, size_t cap, const std::function<void(size_t)>& grow = {});
std::string gzip(const std::string& in, int level);

}  // namespace zp
