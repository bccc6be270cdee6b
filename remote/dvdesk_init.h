// The engine's start-up, once per process, before any session: picks the
// desktop form and points the desktop layer's refusals at dvdesk.log. It
// starts no thread, writes no file and opens no connection of the engine's.
#pragma once

namespace zp::dvdesk {

void init_engine();

}  // namespace zp::dvdesk
