// Slows PIN guessing down. Every PIN check of the program passes here, one at
// a time in arrival order, so parallel connections gain nothing. After
// FREE_FAILURES wrong PINs in a row each check first waits: 1 s after the
// latest failure, doubling with each further failure up to MAX_WAIT. A
// correct PIN resets the count. The wait holds no lock but the turn itself.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zp {

class PinThrottle {
 public:
  struct Clock {
    std::function<double()> now;        // monotonic seconds
    std::function<void(double)> sleep;  // seconds
  };
  static constexpr int FREE_FAILURES = 5;
  static constexpr double MAX_WAIT = 30;

  // An empty clock is the steady clock with a real sleep.
  explicit PinThrottle(Clock clock = {});

  // Runs `check` (true for a right PIN) in its turn, after the wait the
  // failures so far ask for, and gives its result. A check that raises
  // counts as neither right nor wrong.
  bool check(const std::function<bool()>& check);

  // Called once per run of failures, when checks begin to wait.
  std::function<void()> on_slowdown;

 private:
  Clock clock_;
  std::mutex mu_;
  std::condition_variable turn_;
  uint64_t next_ = 0, serving_ = 0;
  int failures_ = 0;
  double last_failure_ = 0;
};

}  // namespace zp
