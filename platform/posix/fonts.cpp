// Font folders of a Linux desktop: the user's, then the system's, each
// searched with its sub-folders (Debian keeps DejaVu in truetype/dejavu).
#include "platform/fonts.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zp::platform {

namespace fs = std::filesystem;

std::vector<std::string> font_dirs() {
  std::vector<std::string> dirs;
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A set XDG_DATA_HOME takes the place of ~/.local/share: with /d only /d/fonts is listed for it,
  // while ~/.fonts still follows from HOME.
  if (data && *data) dirs.push_back(std::string(data) + "/fonts");
  else if (home && *home) dirs.push_back(std::string(home) + "/.local/share/fonts");
  if (home && *home) dirs.push_back(std::string(home) + "/.fonts");
  dirs.push_back("/usr/local/share/fonts");
  dirs.push_back("/usr/share/fonts");
  return dirs;
}

std::string find_font(const std::string& name) {
  // The name must be one plain path component, since a slash or ".." would let the lookup leave
  // the font folders.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return "";
  for (const std::string& d : font_dirs()) {
    std::error_code ec;
    if (!fs::is_directory(d, ec)) continue;
    const fs::path direct = fs::path(d) / name;
    // A file lying directly in the folder is found without walking the whole tree.
    if (fs::is_regular_file(direct, ec)) return direct.string();
    fs::recursive_directory_iterator it(d, fs::directory_options::skip_permission_denied, ec), end;
    // An error during the walk ends the search of this folder only; the next one is still tried.
    for (; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() == name && it->is_regular_file(ec)) return it->path().string();
    }
  }
  return "";
}

}  // namespace zp::platform
