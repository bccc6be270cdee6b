// The fuzzer's bytes as a file of this process, for readers that open paths,
// and a folder of this process for harnesses that need one.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/errors.h"

namespace zp::fuzz {

// A new empty folder, removed with everything in it when the process ends.
inline std::filesystem::path work_dir() {
  struct Dir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zp-fuzz-dir-" + std::to_string(::getpid()));
    Dir() {
      std::filesystem::remove_all(path);
      std::filesystem::create_directories(path);
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

// The input as the file "input<suffix>" of work_dir(), written anew each time.
inline std::string as_file(const uint8_t* data, size_t size, const std::string& suffix) {
  const std::string path = (work_dir() / ("input" + suffix)).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  return path;
}

}  // namespace zp::fuzz
