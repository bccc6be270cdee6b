// The system's own Yes/No question: a box above every window, No as its
// default button, answering No by itself when nobody answers in time.
#pragma once
#include <atomic>
#include <optional>
#include <string>

namespace zp::platform {

class NativeQuestion {
 public:
  // Blocks until the box closes: true for Yes; false for No, the time-out or
  // a failing box; nothing where the system has no such box (the caller
  // asks some other way). One question at a time per object.
  std::optional<bool> ask(const std::string& title, const std::string& text, int seconds);
  // Answers a box that is still open with No; nothing when none is.
  void answer_no();

 private:
  std::atomic<unsigned long> thread_{0};  // the thread showing the box, 0 when none
};

}  // namespace zp::platform
