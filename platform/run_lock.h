// One program per folder: the lock of a file there for the program's whole
// life, and beside it a marker file naming the running process and its
// user. Every start writes the marker and honours both: the lock keeps off
// a start that can open the lock file, the marker one that cannot (another
// user's lock file, a share without its lock service). A marker whose
// process has ended is taken over; one whose writer held the lock is stale
// as soon as the lock can be had again. A start that holds the lock but
// cannot write the marker (a full disk, a folder it may not write) holds
// the folder all the same and writes the marker once it can.
//
// The folder itself is locked too, which takes no byte on the disk: shared
// by the lock file's holders, exclusively by a start the marker alone
// holds. So a start that cannot open the lock file still sees that it is
// held, also while its holder owes the marker.
#pragma once
#include <optional>
#include <string>
#include <system_error>

#include "platform/file_lock.h"

namespace zp::platform {

struct RunLock {
  RunLock() = default;
  RunLock(RunLock&& o) noexcept;
  RunLock& operator=(RunLock&& o) noexcept;
  // Removes this process's marker, then lets go of the lock.
  ~RunLock();

  std::optional<FileLock> lock;  // the lock file's; empty when the marker alone holds the folder
  // The folder's own: shared beside `lock`, else exclusive; empty where
  // folders take no locks.
  std::optional<FileLock> folder;
  int lock_error = 0;            // the system's error number of the lock, when the marker alone holds it
  std::string mark;              // the marker this process placed, or owes
  std::error_code mark_error;    // why the marker is owed, while it is

  // Writes the marker a start that held the lock could not write: `placed`
  // once it stands (at once when none was owed); `another` when a live
  // marker of another program stands there, which no lock kept off (an
  // earlier build, a folder that takes no locks; its user to `holder` when
  // known), also while there is no room for this one; `owed` while it
  // still cannot be written (mark_error tells why), and after the end.
  enum class Owed { placed, another, owed };
  Owed place_owed_marker(std::string* holder = nullptr);
};

// Takes the folder for this process: the lock on `lock_path` (FileLock::
// try_hold) where it can be had, the lock of the folder that holds
// `mark_path`, and the marker `mark_path` in any case. Nothing when another
// program holds any of them; `holder` then gets the user of that program
// when it is known. With the lock held, a marker that cannot be written is
// owed (mark_error), and a dead holder's there goes all the same. Raises
// std::system_error when neither can be had (a folder where no file can be
// made).
std::optional<RunLock> take_run_lock(const std::string& lock_path, const std::string& mark_path,
                                     std::string* holder = nullptr);

// Removes the marker of this process's RunLock, if it still names this
// process, or the dead holder's that stands where it owes its own: at every
// orderly end, also one through end_process (a restore, an update), which
// runs no destructors. No marker is written after it.
void drop_run_marker() noexcept;

}  // namespace zp::platform
