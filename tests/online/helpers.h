// Small tools the online tests share: files, hex and the openssl command
// line (the temporary folder and the poll come from tests/testutil.h).
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/testutil.h"

namespace zp::testing {

inline std::string hex_decode(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string hex_encode(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs a shell command inside dir (output to dir/cmd.log); true on exit 0.
inline bool sh(const std::filesystem::path& dir, const std::string& cmd) {
  const std::string full = "cd '" + dir.string() + "' && (" + cmd + ") >>cmd.log 2>&1";
  return std::system(full.c_str()) == 0;
}

}  // namespace zp::testing
