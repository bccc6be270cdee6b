// Work that a deliberate end of the process must not cut short: a sale, a
// refund, a shift close (tax register and printer included). Each holds the
// gate while it runs; an end shuts the gate, so no new work begins, and
// waits for the work already under way, a bounded time.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/errors.h"

namespace zp {

// Work asked for once the gate is shut: refused at once, nothing begun.
ZP_DEFINE_ERROR(EndingError);
inline constexpr const char* ENDING_TEXT = "Proqram bağlanır — proqram yenidən açılandan sonra təkrar edin";

class InFlight {
 public:
  // One piece of work, counted while it lives. On a shut gate it raises
  // EndingError (ENDING_TEXT) at once: a caller that waited would wait for
  // the very end that waits for nothing new.
  class Hold {
   public:
    explicit Hold(InFlight& gate);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    InFlight& gate_;
  };

  // Shuts the gate and waits until no work is under way, at most `limit` or
  // until `stop` gives true (asked every 50 ms). True when none is left.
  // A zero `limit` only shuts it.
  bool shut(std::chrono::milliseconds limit, const std::function<bool()>& stop = {});
  // Lets work begin again (the end did not come).
  void open();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
  bool shut_ = false;
};

}  // namespace zp
