// Folders of the user the program runs for.
#pragma once
#include <string>

namespace zp::platform {

// The user's home folder: $HOME here, the user's profile folder on Windows.
// Empty when the system names none.
std::string home_dir();

// The UTF-8 value of an environment variable; empty when it is unset.
std::string env_text(const std::string& name);

// The home folder's "Desktop" folder, or the home folder itself when it has none.
std::string desktop_dir();

}  // namespace zp::platform
