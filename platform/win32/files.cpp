// Files on Windows: UTF-8 paths are widened and opened with the W functions.
#include "platform/files.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>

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

std::error_code rename_noreplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail.
  if (MoveFileExW(_wide(from).c_str(), _wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
  return {static_cast<int>(err), std::system_category()};
}

void make_private_dirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(_wide(dir)), ec);
  if (ec) throw std::system_error(ec, dir);
}

void make_private_file(const std::string& path) {
  HANDLE h = CreateFileW(_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), path);
  CloseHandle(h);
}

bool restrict_to_owner(const std::string& path) {
  return GetFileAttributesW(_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace zp::platform
