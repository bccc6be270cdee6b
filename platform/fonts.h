// Font files by bare file name ("DejaVuSans.ttf") in the system's font folders.
#pragma once
#include <string>
#include <vector>

namespace zp::platform {

// The font folders searched, in order (they may not exist).
std::vector<std::string> font_dirs();

// Full path of the first file named `name` in the font folders (searched
// recursively where the system keeps fonts in sub-folders), or "" when none.
// Names with a folder part are not looked up.
std::string find_font(const std::string& name);

}  // namespace zp::platform
