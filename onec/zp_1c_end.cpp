// The last 1C export before the process ends, bounded: the end never waits
// on a folder that does not answer.
#include <iostream>

#include "onec/zp_1c.h"
#include "platform/threads.h"

namespace zp {

namespace {

constexpr const char* NO_ANSWER = "1C: mübadilə qovluğu cavab vermir";

}  // namespace

bool OneCSync::EndExport::go_on(bool name) {
  std::lock_guard lk(mu);
  if (given_up) return false;
  if (name) naming = true;
  return true;
}

void OneCSync::_join_end_export() {
  if (!end_export_.joinable()) return;
  {
    std::lock_guard lk(end_state_->mu);
    end_state_->joining = true;
  }
  end_state_->cv.notify_all();
  end_export_.join();
}

Outcome OneCSync::export_at_end(std::chrono::milliseconds bound, std::chrono::milliseconds naming) {
  _join_end_export();  // a test's second end
  auto st = std::make_shared<EndExport>();
  end_state_ = st;
  end_export_ = std::thread([this, st] {
    platform::name_this_thread("1C end");
    Outcome r;
    try {
      r = _export(st.get());
    } catch (const std::exception& e) {
      r = {false, e.what()};
    }
    std::unique_lock lk(st->mu);
    st->done = std::move(r);
    st->cv.notify_all();
    // One the end left ends with the process: a thread that ended
    // unjoined is a leak to the checkers.
    st->cv.wait(lk, [&] { return st->joining; });
  });
  std::unique_lock lk(st->mu);
  const auto finished = [&] { return st->done.has_value(); };
  bool in_time = st->cv.wait_for(lk, bound, finished);
  if (!in_time) {
    st->given_up = true;
    if (!st->naming) {
      std::cerr << "1C: the last export gave up after " << bound.count()
                << " ms (the exchange folder does not answer); the next start exports these sales" << std::endl;
      return {false, NO_ANSWER};
    }
    in_time = st->cv.wait_for(lk, naming, finished);
  }
  if (!in_time) {
    std::cerr << "1C: the last export's file is still being put in place; the end leaves it, and its sales go "
                 "again with the next export unless it was marked"
              << std::endl;
    return {false, NO_ANSWER};
  }
  const Outcome r = *st->done;
  lk.unlock();
  _join_end_export();
  return r;
}

}  // namespace zp
