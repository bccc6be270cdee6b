// The update's system layer on Windows: the shell's elevated start, the
// installed build's place, and files locked against writing.
#include "platform/installer.h"

#include "platform/durable.h"

#include "platform/win32/wide.h"

#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <system_error>

#include "platform/processes.h"

namespace zp::platform {

namespace {

[[noreturn]] void _fail(DWORD err, const std::string& what) {
  throw std::system_error(static_cast<int>(err), std::system_category(), what);
}

std::filesystem::path _known(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p)) && p) out = p;
  CoTaskMemFree(p);
  return out;
}

// `inner` lies inside `outer`, both compared without letter case.
bool _inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  if (outer.empty()) return false;
  const std::wstring a = inner.lexically_normal().wstring(), b = outer.lexically_normal().wstring();
  return a.size() > b.size() && (a[b.size()] == L'\\' || a[b.size()] == L'/') &&
         CompareStringOrdinal(a.data(), static_cast<int>(b.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
             CSTR_EQUAL;
}

}  // namespace

void make_download_dir(const std::string& dir) {
  // The user's own temporary folder: only its owner and the system may write there.
  make_dirs_durable(dir);
}

PinnedFile::PinnedFile(const std::string& path) {
  HANDLE h = CreateFileW(_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) _fail(GetLastError(), path);
  h_ = reinterpret_cast<intptr_t>(h);
}

PinnedFile::~PinnedFile() { CloseHandle(reinterpret_cast<HANDLE>(h_)); }

size_t PinnedFile::read(char* buf, size_t n) {
  DWORD got = 0;
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!ReadFile(reinterpret_cast<HANDLE>(h_), buf, want, &got, nullptr)) _fail(GetLastError(), "read");
  return got;
}

int shell_run_as_admin(const std::string& file, const std::string& params, const std::string& dir) {
  const std::wstring f = _wide(file), p = _wide(params), d = _wide(dir);
  HINSTANCE r = ShellExecuteW(nullptr, L"runas", f.c_str(), p.c_str(), d.c_str(), SW_SHOWNORMAL);
  return static_cast<int>(reinterpret_cast<INT_PTR>(r));
}

bool installed_build() {
  const std::filesystem::path exe(_wide(program_path()));
  const std::filesystem::path dir = exe.parent_path();
  if (!_inside(exe, _known(FOLDERID_ProgramFiles)) && !_inside(exe, _known(FOLDERID_ProgramFilesX86))) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(dir / L"unins000.exe", ec);
}

}  // namespace zp::platform
