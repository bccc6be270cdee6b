// The user's profile folder through the shell's known-folder call.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "platform/folders.h"

namespace zp::platform {

namespace {

std::string _narrow(const wchar_t* s) {
  const int len = static_cast<int>(wcslen(s));
  if (len == 0) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, s, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, len, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string home_dir() {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path)) && path) out = _narrow(path);
  CoTaskMemFree(path);
  if (out.empty())
    if (const wchar_t* p = _wgetenv(L"USERPROFILE"); p && *p) out = _narrow(p);
  return out;
}

std::string env_text(const std::string& name) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  if (n <= 0) return "";
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), n);
  const wchar_t* v = _wgetenv(wide.c_str());
  return v ? _narrow(v) : "";
}

}  // namespace zp::platform
