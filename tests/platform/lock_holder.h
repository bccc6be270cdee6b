// Another process that holds file locks, as a second program writing in a
// shared folder does, until it is killed.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.h"

namespace zp::testing {

class LockHolder {
 public:
  using Take = std::function<std::optional<platform::FileLock>(const std::string& path)>;
  // Forks a child that takes a lock on each path (by `take`, in the child);
  // held() says whether it got them all.
  explicit LockHolder(const std::vector<std::string>& paths, const Take& take = {}) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      std::vector<platform::FileLock> locks;
      char c = 'y';
      for (const std::string& p : paths) {
        auto l = take ? take(p) : platform::FileLock::try_lock(p);
        if (l) locks.push_back(std::move(*l));
        else c = 'n';
      }
      (void)!::write(ready[1], &c, 1);
      ::pause();
      _exit(0);
    }
    char c = 0;
    held_ = child_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~LockHolder() { kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // Ends the child as a crash would; its locks go with it.
  void kill() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  bool held_ = false;
};

}  // namespace zp::testing
