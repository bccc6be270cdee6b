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

InFlight::Hold App::hold_call() {
  try {
    return InFlight::Hold(in_flight);
  } catch (const EndingError& e) {
    throw VuvovError(e.what());
  }
}

void App::end_sends(bool calls_can_finish) {
  // One end does this; another that comes meanwhile (a signal during an
  // update's end) waits for it, and the first to end the process ends it.
  std::lock_guard lk(end_mu_);
  if (sends_ended_) return;
  sends_ended_ = true;
  // From here a call that would begin is refused at once; those under way
  // get their grace, unless what they wait for is this end's own. A close
  // still waiting for the register takes no Z now; one whose Z is out is a
  // call in flight.
  bool idle = in_flight.shut(std::chrono::milliseconds(0));
  if (vuvov.fm) vuvov.fm->ending();
  if (!idle && calls_can_finish) {
    std::cerr << "end: new calls are refused; waiting for those under way, at most "
              << CALL_GRACE.count() << " s" << std::endl;
    idle = in_flight.shut(CALL_GRACE);
  }
  if (!idle)
    std::cerr << "end: a sale, refund or shift close is still at the register; the next start lists it" << std::endl;
  if (vuvov.fm) vuvov.fm->end(calls_can_finish);
}

}  // namespace zp
