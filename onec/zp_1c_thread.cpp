// The exchange thread "1C": every pass it loads an upload that 1C marked as
// complete and, once per period, exports the sales.
#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "onec/zp_1c.h"
#include "platform/threads.h"
#include "store/zp_store.h"

namespace zp {

namespace {

// Far beyond any real period, and small enough to stay a number of seconds.
constexpr double MAX_MINUTES = 1e9;

}  // namespace

void OneCSync::start() {
  std::lock_guard lk(stop_mu_);
  if (thread_.joinable()) return;
  stop_ = false;
  // The first automatic export comes one full period after the start.
  thread_ = std::thread([this, started = clock_.steady()] {
    platform::name_this_thread("1C");
    loop(started);
  });
}

void OneCSync::stop() {
  {
    std::lock_guard lk(stop_mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

double OneCSync::export_period() {
  double minutes = _num(store.meta("onec_auto_min", "10"), 10);
  if (!std::isfinite(minutes)) minutes = 10;
  minutes = std::clamp(std::trunc(minutes), 1.0, MAX_MINUTES);
  return minutes * 60;
}

void OneCSync::_pass(double& last_export) {
  // Without its trigger file (or its folder) the import answers at once.
  if (!folder().empty()) import_goods(false);
  if (clock_.steady() - last_export >= export_period()) {
    last_export = clock_.steady();
    export_sales();
  }
}

void OneCSync::loop(double last_export) {
  std::unique_lock lk(stop_mu_);
  while (!stop_cv_.wait_for(lk, clock_.pass, [this] { return stop_; })) {
    lk.unlock();
    try {
      _pass(last_export);
    } catch (const std::exception& e) {
      set_last_error(u8_prefix(e.what(), 60));
    } catch (...) {
      set_last_error("unknown error");
    }
    lk.lock();
  }
}

}  // namespace zp
