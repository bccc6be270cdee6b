// Folders of the user the program runs for.
#pragma once
#include <string>

namespace zp::platform {

// The user's home folder: $HOME here, the user's profile folder on Windows.
// Empty when the system names none.
std::string home_dir();

}  // namespace zp::platform
