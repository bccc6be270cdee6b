// LockFileEx on a byte past any file's end: byte-range locks are mandatory on
// Windows, so one on the data would stop the holder's own writes through
// another handle. The lock belongs to the handle and goes with it.
#include "platform/file_lock.h"

#include "platform/win32/wide.h"

#include <system_error>

namespace zp::platform {

namespace {

// Takes the exclusive lock on an open handle (LockFileEx takes it on a
// handle opened for reading alone too); false, the handle closed, when
// another holds it.
bool _locked(HANDLE h, const std::string& path) {
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000;  // byte 2^62
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return false;
  throw std::system_error(static_cast<int>(err), std::system_category(), path);
}

HANDLE _open(const std::string& path, DWORD access, DWORD how) {
  return CreateFileW(_wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     how, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::optional<FileLock> FileLock::try_lock(const std::string& path, bool create) {
  HANDLE h = _open(path, GENERIC_READ | GENERIC_WRITE, create ? OPEN_ALWAYS : OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED && !create)
    h = _open(path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw std::system_error(static_cast<int>(err), std::system_category(), path);
  }
  if (!_locked(h, path)) return std::nullopt;
  return FileLock(reinterpret_cast<intptr_t>(h));
}

std::optional<FileLock> FileLock::try_hold(const std::string& path) {
  HANDLE h = _open(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) h = _open(path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), path);
  if (!_locked(h, path)) return std::nullopt;
  return FileLock(reinterpret_cast<intptr_t>(h));
}

std::optional<FileLock> FileLock::try_lock_folder(const std::string& path, bool) {
  // LockFileEx takes no folder handle: the marker alone tells the starts
  // that cannot open the lock file what holds the folder.
  throw std::system_error(static_cast<int>(ERROR_NOT_SUPPORTED), std::system_category(), path);
}

FileLock::Facts FileLock::facts() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(h_), &info))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "GetFileInformationByHandle");
  // 100 ns steps since 1601 to seconds since 1970.
  const FILETIME& w = info.ftLastWriteTime;
  const uint64_t at = (static_cast<uint64_t>(w.dwHighDateTime) << 32) | w.dwLowDateTime;
  return {{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow},
          (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
          static_cast<std::time_t>(static_cast<int64_t>(at / 10000000) - 11644473600LL)};
}

void FileLock::release() {
  if (h_ != -1) CloseHandle(reinterpret_cast<HANDLE>(h_));
  h_ = -1;
}

}  // namespace zp::platform
