// One program per folder: the lock of a file there for the program's whole
// life, and, where the folder's file system answers no lock call (a share
// without its lock service), a marker file naming the running process, which
// a later start takes over only once that process has ended.
#pragma once
#include <optional>
#include <string>

#include "platform/file_lock.h"

namespace zp::platform {

struct RunLock {
  std::optional<FileLock> lock;  // the lock file's; empty when the marker holds the folder
  int lock_error = 0;            // the system's error number of the lock, when the marker holds it
};

// Takes the folder for this process: the lock on `lock_path` (FileLock::
// try_hold), or, when that cannot be taken at all, the marker `mark_path`.
// Nothing when another program holds either. Raises std::system_error when
// neither can be had (a folder where no file can be made).
std::optional<RunLock> take_run_lock(const std::string& lock_path, const std::string& mark_path);

}  // namespace zp::platform
