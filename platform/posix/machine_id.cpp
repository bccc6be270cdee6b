// The system's identifier on Linux: systemd's machine id, else D-Bus's copy,
// else the host name.
#include <unistd.h>

#include <fstream>

#include "platform/machine_id.h"

namespace zp::platform {

std::string system_machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream f(path);
    std::string id;
    if (f && std::getline(f, id)) {
      while (!id.empty() && (id.back() == ' ' || id.back() == '\r')) id.pop_back();
      if (!id.empty()) return id;
    }
  }
  return computer_name();
}

std::string computer_name() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) return host;
  return "";
}

}  // namespace zp::platform
