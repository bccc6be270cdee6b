// The last 1C export before the process ends, bounded: the end never waits
// on a folder that does not answer.
#include <iostream>

#include "onec/zp_1c.h"
#include "platform/threads.h"

namespace zp {

bool OneCSync::EndExport::go_on(bool name) {
  std::lock_guard lk(mu);
  if (given_up) return false;
  if (name) naming = true;
  return true;
}

Outcome OneCSync::export_at_end(std::chrono::milliseconds bound, std::chrono::milliseconds naming) {
  auto st = std::make_shared<EndExport>();
  if (end_export_.joinable()) end_export_.join();  // a test's second end
  end_export_ = std::thread([this, st] {
    platform::name_this_thread("1C end");
    Outcome r;
    try {
      r = _export(st.get());
    } catch (const std::exception& e) {
      r = {false, e.what()};
    }
    std::lock_guard lk(st->mu);
    st->done = std::move(r);
    st->cv.notify_all();
  });
  std::unique_lock lk(st->mu);
  const auto finished = [&] { return st->done.has_value(); };
  if (st->cv.wait_for(lk, bound, finished)) return *st->done;
  st->given_up = true;
  if (!st->naming) {
    std::cerr << "1C: the last export gave up after " << bound.count()
              << " ms (the exchange folder does not answer); the next start exports these sales" << std::endl;
    return {false, "1C: mübadilə qovluğu cavab vermir"};
  }
  if (st->cv.wait_for(lk, naming, finished)) return *st->done;
  std::cerr << "1C: the last export's file is still being put in place; the end leaves it, and its sales go "
               "again with the next export unless it was marked"
            << std::endl;
  return {false, "1C: mübadilə qovluğu cavab vermir"};
}

}  // namespace zp
