// Font folders of Windows: the Fonts folder of the Windows directory, then
// the per-user fonts folder. Windows keeps no sub-folders there.
#include "platform/fonts.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>

namespace zp::platform {
namespace {

std::string _narrow(const wchar_t* s, int len) {
  if (len <= 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, len, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring _wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

}  // namespace

std::vector<std::string> font_dirs() {
  std::vector<std::string> dirs;
  wchar_t buf[MAX_PATH];
  UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
  if (n > 0 && n < MAX_PATH) dirs.push_back(_narrow(buf, static_cast<int>(n)) + "\\Fonts");
  DWORD m = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, MAX_PATH);
  if (m > 0 && m < MAX_PATH) dirs.push_back(_narrow(buf, static_cast<int>(m)) + "\\Microsoft\\Windows\\Fonts");
  return dirs;
}

std::string find_font(const std::string& name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") return "";
  for (const std::string& d : font_dirs()) {
    const std::string path = d + "\\" + name;
    DWORD attr = GetFileAttributesW(_wide(path).c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY)) return path;
  }
  return "";
}

}  // namespace zp::platform
