// Fails file calls of the durable writes (platform/durable.h) while it lives:
// the tests of a writer see that a call failing leaves the old whole file.
// One at a time per process (it sets the process's hook).
#pragma once
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/durable.h"

namespace zp::testing {

class FsFault {
 public:
  // `fails` sees each call and its number (1 for the first); a call it picks
  // fails with `err` (a full disk unless told).
  using Pick = std::function<bool(const platform::FsCall&, size_t n)>;
  explicit FsFault(Pick fails, int err = ENOSPC) : fails_(std::move(fails)) {
    platform::set_fs_call_hook([this, err](const platform::FsCall& c) {
      const size_t n = ++calls_;
      if (!fails_(c, n)) return 0;
      ++failed_;
      return err;
    });
  }
  ~FsFault() { platform::set_fs_call_hook(nullptr); }
  FsFault(const FsFault&) = delete;
  FsFault& operator=(const FsFault&) = delete;

  // The n-th call alone.
  static Pick nth(size_t n) {
    return [n](const platform::FsCall&, size_t i) { return i == n; };
  }
  // Every call of `kind` on a path that holds `part`.
  static Pick of(platform::FsCall::Kind kind, std::string part = "") {
    return [kind, part](const platform::FsCall& c, size_t) {
      return c.kind == kind && c.path.find(part) != std::string::npos;
    };
  }

  size_t calls() const { return calls_; }
  size_t failed() const { return failed_; }

 private:
  Pick fails_;
  std::atomic<size_t> calls_{0}, failed_{0};
};

// While it lives, the file system is one without an exclusive rename or
// hard links (exFAT through FUSE, some network shares): the system's flag
// is refused as Linux refuses it there (EINVAL), and so is a hard link
// (EPERM). `checked` counts the renames that took the last way (over the
// name's reservation).
class NoExclusiveRename {
 public:
  NoExclusiveRename() {
    platform::set_fs_call_hook([this](const platform::FsCall& c) {
      if (c.kind != platform::FsCall::rename) return 0;
      if (c.way == platform::FsCall::flag) return EINVAL;
      if (c.way == platform::FsCall::link) return EPERM;
      checked += c.way == platform::FsCall::reserved;
      if (c.way == platform::FsCall::reserved && at_reserved) at_reserved(c);
      return 0;
    });
  }
  ~NoExclusiveRename() { platform::set_fs_call_hook(nullptr); }
  NoExclusiveRename(const NoExclusiveRename&) = delete;
  NoExclusiveRename& operator=(const NoExclusiveRename&) = delete;
  std::atomic<size_t> checked{0};
  // Called at each rename over a reservation, before it is made.
  std::function<void(const platform::FsCall&)> at_reserved;
};

// The durable writes' temporaries under `dir`, its subfolders included.
inline size_t durable_temps(const std::filesystem::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    n += it->path().extension() == std::string(platform::DURABLE_SUFFIX);
  return n;
}

}  // namespace zp::testing
