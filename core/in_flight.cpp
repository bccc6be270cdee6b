/*
 * The count and the shut flag change under one mutex, so a Hold is either counted before shut()
 * reads n_ or finds the gate shut and throws.
 */
#include "core/in_flight.h"

namespace zp {

InFlight::Hold::Hold(InFlight& gate) : gate_(gate) {
  std::lock_guard lk(gate_.mu_);
  if (gate_.shut_) throw EndingError(ENDING_TEXT);
  ++gate_.n_;
}

InFlight::Hold::~Hold() {
  {
    std::lock_guard lk(gate_.mu_);
    --gate_.n_;
  }
  gate_.cv_.notify_all();
}

bool InFlight::shut(std::chrono::milliseconds limit, const std::function<bool()>& stop) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock lk(mu_);
  shut_ = true;
  while (n_ > 0 && !(stop && stop())) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    // Waiting releases mu_, without which no Hold could end and lower n_.
    cv_.wait_until(lk, std::min(until, now + std::chrono::milliseconds(50)));
  }
  return n_ == 0;
}

void InFlight::open() {
  std::lock_guard lk(mu_);
  shut_ = false;
}

}  // namespace zp
