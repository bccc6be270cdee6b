// An advisory lock held by one open of a file: while it is held, no other
// open of that file takes it, in this process or another (and on another PC
// where the file system passes locks on, as NFS and SMB shares do). It goes
// when its holder releases it, closes, or ends, a killed process included.
//
// The lock covers one byte far past any file's end, so on Windows, where a
// byte-range lock is mandatory, the holder and others still read and write
// the file's data.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "platform/files.h"

namespace zp::platform {

class FileLock {
 public:
  // Takes the lock on `path` without waiting. Nothing when another open
  // holds it, or when the file is missing and `create` is false. With
  // `create` a missing file is made empty and owner-only. Raises
  // std::system_error when the file cannot be opened for another reason.
  static std::optional<FileLock> try_lock(const std::string& path, bool create = false);
  // The lock that keeps every other open off `path`, for a file one program
  // at a time may hold: made (owner-only) when missing; one this user may
  // only read (another user's) is held all the same, against writers and
  // readers alike. Nothing when another open holds it; std::system_error
  // when the file cannot be opened or the file system answers no lock.
  static std::optional<FileLock> try_hold(const std::string& path);
  // A lock on the folder `path` itself, which every user who may list the
  // folder takes without writing a byte (a full disk, a lock file in it
  // that this user may not open): `shared` ones stand together, an
  // exclusive one alone. Nothing when a lock in its way is held;
  // std::system_error where folders take no locks (Windows, a share).
  static std::optional<FileLock> try_lock_folder(const std::string& path, bool shared);

  FileLock(FileLock&& o) noexcept : h_(o.h_) { o.h_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept {
    if (this != &o) {
      release();
      h_ = o.h_;
      o.h_ = -1;
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  void release();

  // The locked file as its open sees it, whatever name it bears now: its
  // identity (as file_id gives it), size and last write. Raises
  // std::system_error.
  struct Facts {
    FileId id;
    uint64_t size = 0;
    std::time_t written = 0;
  };
  Facts facts() const;

 private:
  explicit FileLock(intptr_t h) : h_(h) {}
  intptr_t h_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace zp::platform
