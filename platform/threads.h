// Thread names, for debuggers and process lists.
#pragma once
#include <string>

namespace zp::platform {

// Names the calling thread (best effort; a system without names keeps none).
void name_this_thread(const std::string& name);

}  // namespace zp::platform
