#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/folders.h"

namespace zp::platform {

std::string desktop_dir() {
  const std::string home = home_dir();
  const std::string desk = home + (home.empty() || home.back() == '/' || home.back() == '\\' ? "" : "/") + "Desktop";
  std::error_code ec;
  return std::filesystem::is_directory(u8_path(desk), ec) ? desk : home;
}

}  // namespace zp::platform
