// The fuzzer's bytes as a file of this process, for readers that open paths.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/errors.h"

namespace zp::fuzz {

inline std::string as_file(const uint8_t* data, size_t size, const std::string& suffix) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("zp-fuzz-" + std::to_string(::getpid()) + suffix)).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  return path;
}

}  // namespace zp::fuzz
