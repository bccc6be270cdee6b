// Durable writes on Windows: CreateFileW(CREATE_NEW), WriteFile,
// FlushFileBuffers, MoveFileExW with MOVEFILE_WRITE_THROUGH, which returns
// only once the move is on disk; a new folder's entry is flushed through a
// handle to its parent.
#include "platform/durable.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <system_error>

#include "platform/durable_hook.h"
#include "platform/files.h"
#include "platform/win32/owner_acl.h"
#include "platform/win32/wide.h"

namespace zp::platform {

namespace {

[[noreturn]] void fail(DWORD err, const std::string& what) {
  throw std::system_error(static_cast<int>(err), std::system_category(), what);
}

void hooked(const FsCall& call, const std::string& what) {
  if (int err = _fs_call(call)) throw std::system_error(err, std::generic_category(), what);
}

HANDLE create_new(const std::string& path, bool owner_only) {
  std::optional<OwnerOnlyAcl> acl;
  if (owner_only && !acl.emplace().ok) fail(GetLastError(), "owner-only security descriptor");
  // Shared, so that the writer's own lock (a second handle) can be taken
  // and the held file still be moved into place.
  HANDLE h = CreateFileW(_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         acl ? acl->attributes() : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD err = GetLastError();
  acl.reset();
  SetLastError(err);
  return h;
}

void write_all(HANDLE h, std::string_view bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) fail(GetLastError(), "write '" + path + "'");
    done += n;
  }
}

void move_into_place(const std::string& from, const std::string& to, bool replace) {
  const std::string what = "rename '" + from + "' -> '" + to + "'";
  if (!replace) {
    // The hook sees it there.
    if (const std::error_code ec = rename_noreplace(from, to)) throw std::system_error(ec, what);
    return;
  }
  hooked({FsCall::rename, from, to}, what);
  platform::rename(from, to);
}

}  // namespace

namespace {

// What a share or a FAT volume answers when it cannot open or flush a
// folder at all: nothing failed, the names are as safe as that disk keeps
// them.
bool cannot_sync(DWORD err) {
  return err == ERROR_ACCESS_DENIED || err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED ||
         err == ERROR_INVALID_PARAMETER || err == ERROR_SHARING_VIOLATION;
}

}  // namespace

bool sync_dir(const std::string& dir, std::string_view step) {
  // The hook's EACCES or EPERM stands for a folder that cannot be opened.
  if (int err = _fs_call({FsCall::sync_dir, dir})) {
    if (err != EACCES && err != EPERM) throw std::system_error(err, std::generic_category(), "sync '" + dir + "'");
    _not_synced(dir, step, err);
    return false;
  }
  // A folder opens only with backup semantics; flushing it needs write
  // access, which a user who may only add files to it lacks.
  HANDLE h = CreateFileW(_wide(dir).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (!cannot_sync(err)) fail(err, "open '" + dir + "'");
    _not_synced(dir, step, EACCES);
    return false;
  }
  const bool flushed = FlushFileBuffers(h);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (flushed) return true;
  if (!cannot_sync(err)) fail(err, "flush '" + dir + "'");
  _not_synced(dir, step, ENOTSUP);
  return false;
}

bool _make_dir(const std::string& dir, bool owner_only) {
  (void)owner_only;  // the parent's permissions apply here, as to the data folder
  hooked({FsCall::make_dir, dir}, "mkdir '" + dir + "'");
  if (CreateDirectoryW(_wide(dir).c_str(), nullptr)) return true;
  const DWORD err = GetLastError();
  const DWORD attrs = GetFileAttributesW(_wide(dir).c_str());
  if (err == ERROR_ALREADY_EXISTS && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
    return false;  // made meanwhile
  fail(err, "mkdir '" + dir + "'");
}

intptr_t _create_new(const std::string& path, bool owner_only) {
  HANDLE h = create_new(path, owner_only);
  if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<intptr_t>(h);
  const DWORD err = GetLastError();
  if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return -1;
  fail(err, "open '" + path + "'");
}

void _close(intptr_t h) noexcept { CloseHandle(reinterpret_cast<HANDLE>(h)); }

void _write_handle(intptr_t h, std::string_view bytes, const std::string& path) {
  write_all(reinterpret_cast<HANDLE>(h), bytes, path);
}

void _write_handle_at(intptr_t h, uint64_t at, std::string_view bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED o{};
    const uint64_t where = at + done;
    o.Offset = static_cast<DWORD>(where);
    o.OffsetHigh = static_cast<DWORD>(where >> 32);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(h), bytes.data() + done, want, &n, &o)) fail(GetLastError(), "write '" + path + "'");
    done += n;
  }
}

void _resize_handle(intptr_t h, uint64_t size, const std::string& path) {
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(h), FileEndOfFileInfo, &eof, sizeof eof))
    fail(GetLastError(), "truncate '" + path + "'");
}

void _place(const std::string& temp, intptr_t h, const std::string& target, const DurableOptions& opt, bool record) {
  (void)opt.owner_only;  // a file another writer made keeps the folder's permissions here
  (void)record;          // the power-cut tests run on POSIX only
  HANDLE own = INVALID_HANDLE_VALUE;
  if (h == -1) {
    // Shared with the handle of the temporary's lock.
    own = CreateFileW(_wide(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (own == INVALID_HANDLE_VALUE) fail(GetLastError(), "open '" + temp + "'");
  }
  hooked({FsCall::sync, temp}, "flush '" + temp + "'");
  const bool flushed = FlushFileBuffers(h == -1 ? own : reinterpret_cast<HANDLE>(h));
  const DWORD err = GetLastError();
  if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
  if (!flushed) fail(err, "flush '" + temp + "'");
  move_into_place(temp, target, opt.replace);
}

// Read here and written through the handle the temporary is held by: a copy
// call of the system's own would open the file again, and its open need not
// share with ours.
void copy_into(const std::string& from, DurableTemp& to, const std::function<void()>& between) {
  HANDLE in = CreateFileW(_wide(from).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) fail(GetLastError(), "open '" + from + "'");
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{in};
  std::string buf(4u << 20, '\0');
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
      fail(GetLastError(), "read '" + from + "'");
    if (n == 0) return;
    to.write(std::string_view(buf.data(), n));
    if (between) between();
  }
}

void copy_times(const std::string& from, DurableTemp& to) {
  HANDLE in = CreateFileW(_wide(from).c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) fail(GetLastError(), "open '" + from + "'");
  FILETIME access{}, write{};
  const bool got = GetFileTime(in, nullptr, &access, &write);
  const DWORD err = GetLastError();
  CloseHandle(in);
  if (!got) fail(err, "times of '" + from + "'");
  if (!SetFileTime(reinterpret_cast<HANDLE>(to.handle()), nullptr, &access, &write))
    fail(GetLastError(), "set times of '" + to.path() + "'");
}

}  // namespace zp::platform
