#include "remote/dvdesk_init.h"

#include <mutex>

#include "platform/screen.h"
#include "remote/dvdesk_log.h"

namespace zp::dvdesk {

void init_engine() {
  static std::once_flag once;
  std::call_once(once, [] {
    desk::set_desk_log(&log_line);
    desk::desk();
  });
}

}  // namespace zp::dvdesk
