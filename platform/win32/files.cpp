// Files on Windows: UTF-8 paths are widened and opened with the W functions;
// MoveFileExW with replace and write-through.
#include "platform/files.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/durable_hook.h"
#include "platform/win32/owner_acl.h"
#include "platform/win32/wide.h"

namespace zp::platform {

namespace {

HANDLE open_shared(const std::string& path) {
  return CreateFileW(_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::optional<std::string> read_file(const std::string& path) {
  HANDLE h = open_shared(path);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      CloseHandle(h);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

std::optional<FileId> file_id(const std::string& path) {
  HANDLE h = open_shared(path);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::string folder_key(const std::string& path) {
  std::wstring w = _wide(path);
  // One separator and no trailing one: C:/Zelmo/ and C:\ZELMO are one folder.
  std::replace(w.begin(), w.end(), L'/', L'\\');
  while (w.size() > 3 && w.back() == L'\\') w.pop_back();
  // A short name (KASSA~1) becomes its long one; a folder that is gone keeps
  // the text it had.
  const DWORD n = GetLongPathNameW(w.c_str(), nullptr, 0);
  if (n > 0) {
    std::wstring full(n, L'\0');
    const DWORD got = GetLongPathNameW(w.c_str(), full.data(), n);
    if (got > 0 && got < n) {
      full.resize(got);
      w = std::move(full);
    }
  }
  // NTFS compares names by an upper-case table of its own, which the
  // invariant locale's mapping follows; a user's Turkic locale would map i
  // to İ, which the file system does not.
  if (!w.empty()) {
    const int len = static_cast<int>(w.size());
    std::wstring up(w.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.c_str(), len, up.data(), len, nullptr, nullptr,
                      0) == len)
      w = std::move(up);
  }
  return _narrow(w);
}

std::error_code rename_noreplace(const std::string& from, const std::string& to, const std::string&) {
  FsCall call{FsCall::rename, from, to};
  call.way = FsCall::flag;
  if (int err = _fs_call(call)) return {err, std::generic_category()};
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail,
  // decided by the volume (or the share's server) itself: exclusive on every
  // volume, FAT and network shares included, so no other way is needed here.
  if (MoveFileExW(_wide(from).c_str(), _wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
  return {static_cast<int>(err), std::system_category()};
}

bool open_with_shell(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(_wide(path)), ec);
  if (ec) return false;
  // Values above 32 mean the shell took the file; the program runs on its own.
  const auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", full.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return rc > 32;
}

void make_private_file(const std::string& path) {
  HANDLE h = CreateFileW(_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), path);
  CloseHandle(h);
}

void write_private_file(const std::string& path, std::string_view bytes) {
  OwnerOnlyAcl acl;
  if (!acl.ok) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), path);
  HANDLE h = CreateFileW(_wide(path).c_str(), GENERIC_WRITE | WRITE_DAC, 0, acl.attributes(), CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), path);
  // A file that was there keeps its old DACL on CREATE_ALWAYS: replace it first.
  DWORD rc = SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, acl.get(), nullptr);
  size_t done = 0;
  while (rc == ERROR_SUCCESS && done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) rc = GetLastError();
    done += n;
  }
  CloseHandle(h);
  if (rc != ERROR_SUCCESS) throw std::system_error(static_cast<int>(rc), std::system_category(), path);
}

bool restrict_to_owner(const std::string& path) {
  return GetFileAttributesW(_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

[[noreturn]] void fail(const std::string& what, DWORD err = GetLastError()) {
  throw std::system_error(static_cast<int>(err), std::system_category(), what);
}

}  // namespace

void rename(const std::string& from, const std::string& to) {
  const std::wstring f = _wide(from), t = _wide(to);
  // A reader that has the target open without delete sharing makes the move
  // fail for as long as it keeps it; such reads end within moments.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
    DWORD err = GetLastError();
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt >= 40)
      fail("rename '" + from + "' -> '" + to + "'", err);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string make_temp_file(const std::string& prefix, const std::string& suffix, const std::string& folder) {
  // The user's own temporary folder is private to the user on Windows.
  const std::wstring dir = folder.empty() ? std::filesystem::temp_directory_path().wstring() : _wide(folder);
  // Only the user's own account may open it, whatever folder it lands in.
  OwnerOnlyAcl acl;
  if (!acl.ok) fail("owner-only security descriptor");
  for (int attempt = 0; attempt < 100; ++attempt) {
    LARGE_INTEGER t{};
    QueryPerformanceCounter(&t);
    const std::string name = prefix + std::to_string(GetCurrentProcessId()) + "_" +
                             std::to_string(static_cast<unsigned long long>(t.QuadPart) + attempt) + suffix;
    const std::string path = _narrow((std::filesystem::path(dir) / _wide(name)).wstring());
    HANDLE h = CreateFileW(_wide(path).c_str(), GENERIC_WRITE, 0, acl.attributes(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD err = GetLastError();
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return path;
    }
    if (err != ERROR_FILE_EXISTS) fail("create '" + path + "'", err);
  }
  fail("create a temporary file", ERROR_FILE_EXISTS);
}

std::optional<uint64_t> free_bytes(const std::string& path) {
  ULARGE_INTEGER avail;
  const std::filesystem::path p = u8_path(path);
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::is_directory(p, ec) ? p : p.parent_path();
  if (!::GetDiskFreeSpaceExW(dir.wstring().c_str(), &avail, nullptr, nullptr)) return std::nullopt;
  return static_cast<uint64_t>(avail.QuadPart);
}

}  // namespace zp::platform
