/*
 * Queues callers by ticket and, once failures pile up, delays the one whose turn it is before
 * running its check and recording the result.
 */
#include "app/pin_throttle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace zp {

PinThrottle::PinThrottle(Clock clock) : clock_(std::move(clock)) {
  if (!clock_.now)
    clock_.now = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
  if (!clock_.sleep) clock_.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
}

bool PinThrottle::check(const std::function<bool()>& check) {
  std::unique_lock lk(mu_);
  const uint64_t ticket = next_++;
  turn_.wait(lk, [&] { return serving_ == ticket; });
  // Only this check runs from here until the turn passes on.
  struct Pass {
    PinThrottle& t;
    // Runs on a throw as well, so a failing check cannot block the queue. mu_ is free again by
    // then.
    ~Pass() {
      std::lock_guard g(t.mu_);
      ++t.serving_;
      t.turn_.notify_all();
    }
  } pass{*this};
  const int failures = failures_;
  const double last = last_failure_;
  lk.unlock();

  if (failures >= FREE_FAILURES) {
    // 5 failures give 1 s, 7 give 4 s, and 10 give 32 s, cut to 30. The inner cap bounds the
    // exponent.
    const double delay = std::min(std::ldexp(1.0, std::min(failures - FREE_FAILURES, 16)), MAX_WAIT);
    const double left = last + delay - clock_.now();
    if (left > 0) clock_.sleep(left);
  }
  const bool ok = check();
  if (ok) {
    // Written without mu_: only the holder of the turn touches the count.
    failures_ = 0;
  } else {
    ++failures_;
    last_failure_ = clock_.now();
    if (failures_ == FREE_FAILURES && on_slowdown) on_slowdown();
  }
  return ok;
}

}  // namespace zp
