// gzip bodies of the sync protocol, both ways.
#pragma once
#include <cstddef>
#include <string>

namespace zp {

// Inflates step by step; NodeError "Çox böyük sorğu" once past `cap`, and
// std::runtime_error for a damaged stream.
std::string gunzip(const std::string& in, size_t cap);
std::string gzip(const std::string& in, int level);

}  // namespace zp
