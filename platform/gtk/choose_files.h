// GTK's start and its open dialog for several files, shared by the file-pick
// helper and the viewer window.
#pragma once
#include <string>
#include <vector>

namespace zp::desk {

// Starts GTK (false without a display) under the user's locale, or C.UTF-8
// when that has no UTF-8 character set: GTK writes window titles in the
// locale's, and would leave them out under a plain one.
bool gtk_start();

// Needs gtk_start; runs modal on the calling thread. `parent` is the owning
// GtkWindow or null; empty when cancelled.
std::vector<std::string> gtk_choose_files(void* parent, const std::string& title, const std::string& folder = "");

}  // namespace zp::desk
