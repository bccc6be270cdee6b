// The operator's program: connects to one host through the relay and shows
// its screen in the viewer window until the operator closes it.
#pragma once
#include <string>
#include <vector>

#include "remote/dvdesk_viewer.h"

namespace zp::dvdesk {

// args: host ID, then the operator's ID and display name (both optional).
// Returns the exit status: 0 after the window closed, 1 when the session did
// not start (the reason on standard error), 2 for wrong arguments.
int dvviewer_main(const std::vector<std::string>& args, const ViewerOptions& opt = {});

}  // namespace zp::dvdesk
