// The browser layer on Windows: Edge in application mode for the window;
// Chrome, Opera or Opera GX (App Paths and their usual folders) for outside
// links; the shell's open action for the rest. No web-view component is
// linked into this build: a caller may hand one in through BrowserSetup.
#include "platform/browser_common.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#ifdef _MSC_VER
#pragma comment(lib, "shell32.lib")
#pragma comment(lib, "advapi32.lib")
#endif

namespace zp::platform {
namespace {

std::wstring _w(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string _u8(const std::wstring& s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// An environment variable's value; empty when unset.
std::wstring _env(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring out(n, L'\0');
  n = GetEnvironmentVariableW(name, out.data(), n);
  out.resize(n);
  return out;
}

// %NAME% references expanded; a reference to an unset variable stays as it is.
std::wstring _expand(const wchar_t* text) {
  DWORD n = ExpandEnvironmentStringsW(text, nullptr, 0);
  if (n == 0) return text;
  std::wstring out(n, L'\0');
  n = ExpandEnvironmentStringsW(text, out.data(), n);
  if (n == 0) return text;
  out.resize(n - 1);
  return out;
}

// The default value of an App Paths key, double quotes at either end
// removed; empty when the key cannot be opened or read or holds no text.
std::wstring _app_path(HKEY root, const wchar_t* exe) {
  std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  DWORD bytes = 0;
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return {};
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS) return {};
  value.resize(wcsnlen(value.c_str(), value.size()));
  while (!value.empty() && value.front() == L'"') value.erase(value.begin());
  while (!value.empty() && value.back() == L'"') value.pop_back();
  return value;
}

bool _shell_open(const std::string& url, const wchar_t* verb) {
  auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, verb, _w(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return rc > 32;
}

void _start_opener(const std::vector<std::string>& opener, const std::string& url) {
  std::vector<std::string> argv = opener;
  argv.push_back(url);
  try {
    start_process(argv, {});
  } catch (const ProcessError&) {
    log_caught("browser: opener");
  }
}

}  // namespace

std::vector<std::string> _default_app_browsers() {
  std::wstring forced = _env(L"ZP_BROWSER");
  if (!forced.empty()) return {_u8(forced)};
  return {_u8(_expand(L"%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe")),
          _u8(_expand(L"%ProgramFiles%\\Microsoft\\Edge\\Application\\msedge.exe"))};
}

// A desktop session always has its screen, and Edge starts for any user.
std::string app_window_obstacle(const BrowserSetup&) { return ""; }

std::vector<std::string> _default_link_browsers() {
  std::vector<std::wstring> roots;
  for (const wchar_t* name : {L"ProgramFiles", L"ProgramFiles(x86)", L"LOCALAPPDATA"}) {
    std::wstring v = _env(name);
    if (!v.empty()) roots.push_back(v);
  }
  std::vector<std::wstring> list;
  for (const auto& r : roots) list.push_back(r + L"\\Google\\Chrome\\Application\\chrome.exe");
  for (const auto& r : roots) list.push_back(r + L"\\Programs\\Opera\\opera.exe");
  for (const auto& r : roots) list.push_back(r + L"\\Opera\\opera.exe");
  for (const auto& r : roots) list.push_back(r + L"\\Programs\\Opera GX\\opera.exe");
  try {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      std::wstring p = _app_path(root, L"chrome.exe");
      if (!p.empty()) list.insert(list.begin(), p);
    }
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      std::wstring p = _app_path(root, L"opera.exe");
      if (!p.empty()) list.push_back(p);
    }
  } catch (const std::exception&) {
    // keep what the list holds
  }
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(_u8(p));
  return out;
}

void _open_default_browser(const std::string& url, const BrowserSetup& setup) {
  if (!setup.opener.empty()) {
    _start_opener(setup.opener, url);
    return;
  }
  if (_shell_open(url, nullptr)) return;
  _open_with_system(url, setup);
}

void _open_with_system(const std::string& url, const BrowserSetup& setup) {
  if (!setup.opener.empty()) {
    _start_opener(setup.opener, url);
    return;
  }
  // The URL protocol handler, as the default-browser facility reaches it.
  wchar_t sys[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::string rundll = _u8(std::wstring(sys, n) + L"\\rundll32.exe");
  _start_opener({rundll, "url.dll,FileProtocolHandler"}, url);
}

}  // namespace zp::platform
