// Thread names on Windows.
#include "platform/threads.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/win32/wide.h"

namespace zp::platform {

void name_this_thread(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Present from Windows 10 1607 on; older systems simply keep no name.
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  if (!k) return;
  auto fn = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(k, "SetThreadDescription")));
  if (fn) fn(GetCurrentThread(), _wide(name).c_str());
}

}  // namespace zp::platform
