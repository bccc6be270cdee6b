// A stand-in program for tests: a script that records the exact arguments it
// was started with (NUL-separated, written whole when complete), then
// optionally sleeps and exits with a chosen status.
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/testutil.h"

namespace zp::testing {

class FakeProgram {
 public:
  FakeProgram(const std::filesystem::path& dir, const std::string& name, double sleep_s = 0, int status = 0)
      : path_((dir / name).string()), out_((dir / (name + ".args")).string()) {
    std::ofstream f(path_);
    f << "#!/bin/sh\n"
      << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " << sh_quote(out_ + ".tmp") << "\n"
      << "mv " << sh_quote(out_ + ".tmp") << " " << sh_quote(out_) << "\n";
    if (sleep_s > 0) f << "sleep " << sleep_s << "\n";
    f << "exit " << status << "\n";
    f.close();
    ::chmod(path_.c_str(), 0755);
  }
  const std::string& path() const { return path_; }
  bool started() const { return std::filesystem::exists(out_); }
  // The recorded arguments; waits up to `timeout` s for a program not waited for.
  std::vector<std::string> args(double timeout = 30) const {
    wait_until([this] { return started(); }, std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000)));
    std::vector<std::string> out;
    std::ifstream f(out_, std::ios::binary);
    std::string item;
    while (std::getline(f, item, '\0')) out.push_back(item);
    return out;
  }

 private:
  std::string path_, out_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

}  // namespace zp::testing
