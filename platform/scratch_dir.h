// A folder of the program's own for a library that writes temporaries of its
// own beside a file (the workbook writer's): "<target>.<tag>.scratch",
// hidden, in the target's folder, so a person's folder never holds the
// library's loose names. While the folder lives its maker holds a lock on
// the file LOCK_NAME inside it; the start's clean-up takes a folder only
// when it can take that lock, so never one a running program writes in.
// A new folder is made each time, never an existing one entered, so a
// folder a clean-up holds is never written again.
#pragma once
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/durable.h"
#include "platform/file_lock.h"

namespace zp::platform {

inline constexpr std::string_view SCRATCH_SUFFIX = ".scratch";

class ScratchDir {
 public:
  // Makes the folder for `target` (std::system_error when it cannot be made).
  explicit ScratchDir(const std::string& target);
  // Removes it and all it holds.
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // The bytes the files in it hold now (those the library keeps by name).
  uint64_t bytes() const;

  static constexpr std::string_view LOCK_NAME = ".lock";

 private:
  std::string path_;
  std::optional<FileLock> lock_;
};

// The target's name (no folder) whose scratch folder `name` is; nothing
// for any other name.
std::optional<std::string> scratch_target(std::string_view name);

// Removes from `dir` the scratch folders of names `ours` accepts that no
// program holds, with what they hold; a folder whose lock cannot be tried
// stays. Gives how many went.
size_t remove_leftover_scratch(const std::string& dir, const NameTest& ours, std::stop_token stop = {});

}  // namespace zp::platform
