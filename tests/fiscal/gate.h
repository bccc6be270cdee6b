// Holds a fake register's answer to a document until released: hold() runs
// on the register's thread, the test waits for entered() and calls release().
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zp::testing {

class Gate {
 public:
  void hold() {
    std::unique_lock<std::mutex> l(mu_);
    if (used_) return;
    used_ = entered_ = true;
    cv_.notify_all();
    // Bounded: a request that waits for the answer shows as slow, not as a hang.
    cv_.wait_for(l, std::chrono::seconds(30), [&] { return open_; });
    left_ = true;
  }
  // True while the held request waits in hold().
  bool holding() {
    std::lock_guard<std::mutex> l(mu_);
    return entered_ && !left_;
  }
  bool entered() {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool used_ = false, entered_ = false, open_ = false, left_ = false;
};

}  // namespace zp::testing
