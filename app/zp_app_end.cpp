// The work every orderly end of the process lets finish before it ends: a
// copy or its mirror under way, the calls at the register, the refund the
// register has in hand.
#include <chrono>
#include <iostream>
#include <mutex>

#include "app/zp_app.h"
#include "maintenance/zp_backup.h"
#include "sale/zp_logic.h"

namespace zp {

namespace {

// How long an end waits for a copy or its mirror under way: a small
// database's on a share that answers. A longer one is left to the next
// start, which mirrors the copy then.
constexpr auto COPY_GRACE = std::chrono::seconds(5);

// How long an end waits for a sale, a refund or a shift close under way on
// a call: the register's time-out and the receipt's printing.
constexpr auto CALL_GRACE = std::chrono::seconds(15);

}  // namespace

void App::before_end() {
  if (bk && !bk->settle(COPY_GRACE))
    std::cerr << "backup: the program ends during a copy or its mirror; the next start mirrors it" << std::endl;
  end_sends();
}

void App::end_sends() {
  // One end does this; another that comes meanwhile (a signal during an
  // update's end) waits for it, and the first to end the process ends it.
  std::lock_guard lk(end_mu_);
  if (sends_ended_) return;
  sends_ended_ = true;
  // A close still waiting for the register takes no Z now; one whose Z is
  // out is a call in flight.
  if (vuvov.fm) vuvov.fm->ending();
  if (!in_flight.shut(CALL_GRACE))
    std::cerr << "end: a sale, refund or shift close is still at the register; the next start lists it" << std::endl;
  if (vuvov.fm) vuvov.fm->end();
}

}  // namespace zp
