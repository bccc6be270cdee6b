// LockFileEx on a byte past any file's end: byte-range locks are mandatory on
// Windows, so one on the data would stop the holder's own writes through
// another handle. The lock belongs to the handle and goes with it.
#include "platform/file_lock.h"

#include "platform/win32/wide.h"

#include <system_error>

namespace zp::platform {

std::optional<FileLock> FileLock::try_lock(const std::string& path, bool create) {
  HANDLE h = CreateFileW(_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED && !create)
    h = CreateFileW(_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw std::system_error(static_cast<int>(err), std::system_category(), path);
  }
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000;  // byte 2^62
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return FileLock(reinterpret_cast<intptr_t>(h));
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::nullopt;
  throw std::system_error(static_cast<int>(err), std::system_category(), path);
}

void FileLock::release() {
  if (h_ != -1) CloseHandle(reinterpret_cast<HANDLE>(h_));
  h_ = -1;
}

}  // namespace zp::platform
