// The forms of the desktop layer that only platform/ makes.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace zp::desk {

// The argument that makes our program the file-pick dialog's helper: it
// shows the dialog and prints the chosen files as the dialog buffer.
inline constexpr const char* PICK_FILES_ARG = "--pick-files";

struct X11Options {
  std::string display;                   // empty: $DISPLAY
  std::vector<std::string> pick_helper;  // empty: our own program with PICK_FILES_ARG
};

// The X11 form on a display of its own; nothing when the display does not open.
std::unique_ptr<Desk> open_x11_desk(const X11Options& opts = {});
// The Windows form (Windows builds only).
std::unique_ptr<Desk> make_windows_desk();

// The simple form's test picture after `n` grabs.
pic::Picture test_picture(int n);

}  // namespace zp::desk
