// The file-pick dialog's helper run: our program started with PICK_FILES_ARG
// (platform/desk_forms.h) followed by the display, the title and the folder
// to open shows the dialog and prints the choice as the dialog buffer.
#pragma once
#include <string>
#include <vector>

namespace zp::desk {

// Exit status 0 whether or not anything was chosen; 1 when no dialog could be shown.
int pick_files_main(const std::vector<std::string>& args);

}  // namespace zp::desk
