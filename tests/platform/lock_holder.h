// Another process that holds file locks, as a second program writing in a
// shared folder does, until it is killed or told to finish its write.
#pragma once
#include <signal.h>
#include <stdio.h>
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
    int ready[2], told[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(told) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    child_ = ::fork();
    if (child_ == 0) {
      ::close(told[1]);
      std::vector<platform::FileLock> locks;
      char c = 'y';
      for (const std::string& p : paths) {
        auto l = take ? take(p) : platform::FileLock::try_lock(p);
        if (l) locks.push_back(std::move(*l));
        else c = 'n';
      }
      (void)!::write(ready[1], &c, 1);
      // Told "<from>\0<to>\0": renames, lets every lock go and says so.
      std::string msg;
      char b;
      while (::read(told[0], &b, 1) == 1) {
        msg += b;
        if (b != '\0' || msg.find('\0') == msg.size() - 1) continue;
        const size_t cut = msg.find('\0');
        const std::string from = msg.substr(0, cut), to = msg.substr(cut + 1, msg.size() - cut - 2);
        c = ::rename(from.c_str(), to.c_str()) == 0 ? 'y' : 'n';
        locks.clear();
        (void)!::write(ready[1], &c, 1);
        msg.clear();
      }
      _exit(0);
    }
    ::close(told[0]);
    told_ = told[1];
    done_ = ready[0];
    ::close(ready[1]);
    char c = 0;
    held_ = child_ > 0 && ::read(done_, &c, 1) == 1 && c == 'y';
  }
  ~LockHolder() {
    kill();
    if (told_ >= 0) ::close(told_);
    if (done_ >= 0) ::close(done_);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // The child finishes its write as a writer does: renames `from` to `to`
  // and lets its locks go. True once done.
  bool rename_and_let_go(const std::string& from, const std::string& to) {
    const std::string msg = from + '\0' + to + '\0';
    char c = 0;
    return child_ > 0 && ::write(told_, msg.data(), msg.size()) == static_cast<ssize_t>(msg.size()) &&
           ::read(done_, &c, 1) == 1 && c == 'y';
  }
  // Ends the child as a crash would; its locks go with it.
  void kill() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int told_ = -1, done_ = -1;
  bool held_ = false;
};

}  // namespace zp::testing
