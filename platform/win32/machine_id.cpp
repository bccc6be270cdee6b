// The system's identifier on Windows: MachineGuid of the cryptography key,
// read from the 64-bit registry view, else the computer name.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/machine_id.h"

namespace zp::platform {

std::string system_machine_id() {
  char buf[128] = {};
  DWORD size = sizeof buf;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buf, &size) == ERROR_SUCCESS)
    return buf;
  return computer_name();
}

std::string computer_name() {
  char buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof buf;
  if (GetComputerNameA(buf, &size)) return std::string(buf, size);
  return "";
}

}  // namespace zp::platform
