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
    if (err != ERROR_ACCESS_DENIED) fail(err, "open '" + dir + "'");
    _not_synced(dir, step, EACCES);
    return false;
  }
  const bool flushed = FlushFileBuffers(h);
  const DWORD err = GetLastError();
  CloseHandle(h);
  // FAT volumes and many network shares cannot flush a folder: their names
  // are as safe as they get.
  if (!flushed && err != ERROR_INVALID_FUNCTION && err != ERROR_NOT_SUPPORTED && err != ERROR_ACCESS_DENIED)
    fail(err, "flush '" + dir + "'");
  return true;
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

bool _create_new(const std::string& path) {
  HANDLE h = create_new(path, true);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return true;
  }
  const DWORD err = GetLastError();
  if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return false;
  fail(err, "open '" + path + "'");
}

DurableFile::DurableFile(std::string target, DurableOptions opt) : target_(std::move(target)), opt_(opt) {
  for (;;) {
    temp_ = _temp_name(target_, opt_.temp);
    hooked({FsCall::create, temp_}, "open '" + temp_ + "'");
    HANDLE h = create_new(temp_, opt_.owner_only);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) fail(err, "open '" + temp_ + "'");
      continue;
    }
    if (_hold_new(temp_, lock_)) {
      handle_ = reinterpret_cast<intptr_t>(h);
      break;
    }
    CloseHandle(h);
  }
}

DurableFile::~DurableFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  if (!done_) {
    _fs_call({FsCall::remove, temp_});
    DeleteFileW(_wide(temp_).c_str());
  }
}

void DurableFile::write(std::string_view bytes) {
  buf_.append(bytes);
  if (buf_.size() >= (1u << 20)) _flush();
}

void DurableFile::_flush() {
  if (buf_.empty()) return;
  hooked({FsCall::write, temp_, {}, offset_, buf_}, "write '" + temp_ + "'");
  write_all(reinterpret_cast<HANDLE>(handle_), buf_, temp_);
  offset_ += buf_.size();
  buf_.clear();
}

void DurableFile::commit() {
  _flush();
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  hooked({FsCall::sync, temp_}, "flush '" + temp_ + "'");
  if (!FlushFileBuffers(h)) fail(GetLastError(), "flush '" + temp_ + "'");
  handle_ = -1;
  if (!CloseHandle(h)) fail(GetLastError(), "close '" + temp_ + "'");
  move_into_place(temp_, target_, opt_.replace);
  done_ = true;
  _sync_placed(target_, opt_.replace);
  lock_.reset();
}

void commit_durable(const std::string& temp, const std::string& target, DurableOptions opt) {
  (void)opt.owner_only;  // a file another writer made keeps the folder's permissions here
  // Shared with the handle of the temporary's lock.
  HANDLE h = CreateFileW(_wide(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail(GetLastError(), "open '" + temp + "'");
  hooked({FsCall::sync, temp}, "flush '" + temp + "'");
  const bool flushed = FlushFileBuffers(h);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!flushed) fail(err, "flush '" + temp + "'");
  move_into_place(temp, target, opt.replace);
  struct LetGo {
    const std::string& temp;
    ~LetGo() { _let_go(temp); }
  } let_go{temp};
  _sync_placed(target, opt.replace);
}

}  // namespace zp::platform
