// Thread names on Linux.
#include "platform/threads.h"

#include <pthread.h>

namespace zp::platform {

void name_this_thread(const std::string& name) {
  // The kernel keeps 15 bytes of a thread's name.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace zp::platform
