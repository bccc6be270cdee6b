// The loop of automatic copies: the start's copy after a delay, and the
// copies or mirrors of shift closes, one at a time on one thread.
#include "maintenance/zp_backup.h"

namespace zp {

BackupLoop::BackupLoop(Backup& bk, std::chrono::milliseconds delay) : bk_(bk), delay_(delay) {}

BackupLoop::~BackupLoop() { stop(); }

void BackupLoop::start() {
  std::lock_guard lk(mu_);
  if (th_.joinable()) return;
  stop_ = false;
  th_ = std::thread([this] { _run(); });
}

void BackupLoop::stop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (th_.joinable()) th_.join();
}

void BackupLoop::shift() {
  {
    std::lock_guard lk(mu_);
    if (stop_ || !th_.joinable()) return;
    ++shifts_;
  }
  cv_.notify_all();
}

void BackupLoop::_run() {
  const auto due = std::chrono::steady_clock::now() + delay_;
  bool started = false;
  std::unique_lock lk(mu_);
  for (;;) {
    auto woken = [&] { return stop_ || shifts_ > 0; };
    if (started) cv_.wait(lk, woken);
    else cv_.wait_until(lk, due, woken);
    if (stop_) return;
    if (!started && std::chrono::steady_clock::now() >= due) {
      started = true;
      lk.unlock();
      try {
        if (!bk_.auto_("auto")) bk_.mirror_due();
      } catch (...) {
        // Nobody to report to; the mirror keeps its own error.
      }
      lk.lock();
      continue;
    }
    if (shifts_ > 0) {
      --shifts_;
      lk.unlock();
      try {
        if (!bk_.auto_("shift")) bk_.copy_extra();
      } catch (...) {
        // A shift close has nobody to report to; the mirror keeps its own error.
      }
      lk.lock();
    }
  }
}

}  // namespace zp
