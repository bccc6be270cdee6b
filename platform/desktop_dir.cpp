#include <filesystem>
#include <system_error>

#include "platform/folders.h"

namespace zp::platform {

std::string desktop_dir() {
  const std::string home = home_dir();
  const std::string desk = home + (home.empty() || home.back() == '/' || home.back() == '\\' ? "" : "/") + "Desktop";
  std::error_code ec;
  const std::u8string u(desk.begin(), desk.end());
  return std::filesystem::is_directory(std::filesystem::path(u), ec) ? desk : home;
}

}  // namespace zp::platform
