// GTK's open dialog for several files, shared by the file-pick helper and
// the viewer window. Needs GTK initialised; runs modal on the calling thread.
#pragma once
#include <string>
#include <vector>

namespace zp::desk {

// `parent` is the owning GtkWindow or null; empty when cancelled.
std::vector<std::string> gtk_choose_files(void* parent, const std::string& title, const std::string& folder = "");

}  // namespace zp::desk
