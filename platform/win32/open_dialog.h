// The Windows open dialog for several files, shared by the desktop layer
// and the viewer window.
#pragma once
#include <string>
#include <vector>

namespace zp::desk {

// Modal over `owner` (an HWND, or null); `start` empty: the system's choice
// of folder. Full paths of the chosen files, empty when cancelled.
std::vector<std::string> open_files_dialog(void* owner, const std::string& title, const std::string& start);

}  // namespace zp::desk
