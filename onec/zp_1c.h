// The 1C exchange: the folder shared with the 1C accounting system, its
// settings and status, the catalogue import, the sales export and the
// exchange thread "1C". One object per process; the database must outlive
// it, and the object must outlive the sale engine and the application object
// that hold it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/mutex.h"
#include "core/rec.h"
#include "onec/zp_1c_reader.h"
#include "onec/zp_1c_writers.h"
#include "sale/collaborators.h"
#include "store/zp_store.h"

namespace zp {

// The files of one exchange mode; `sales` holds "{ts}" for the time stamp.
struct ExchangeNames {
  std::string upload, run, sales, sales_glob;
};
// By mode: "vexa" and "zelmoplus".
extern const std::map<std::string, ExchangeNames> FILES;

// The clocks the exchange reads, replaceable in tests.
struct OneCClock {
  std::function<double()> wall;      // seconds since the epoch: stamps, file ages
  std::function<double()> steady;    // seconds, for the export period
  std::chrono::milliseconds pass{5000};  // the thread's wait between passes
};

class OneCSync : public OneCLink {
 public:
  explicit OneCSync(DataStore& store, std::function<void()> on_change = {}, OneCClock clock = {});
  // Stops the thread (a running pass ends first).
  ~OneCSync() override;
  OneCSync(const OneCSync&) = delete;
  OneCSync& operator=(const OneCSync&) = delete;

  // The settings are read anew at every call.
  std::string mode();
  const ExchangeNames& names();
  // The exchange folder while the exchange is on; empty otherwise.
  std::string folder() override;
  // {level: off|err|warn|ok, text} for the screen.
  Rec status();

  // Loads 1C's upload; without `force` only when 1C left the trigger file.
  // Refusals and a failed load come back as the pair; so does a load whose
  // upload could not be archived (false, with last_error kept). Failures
  // after the load (settings, log) are raised.
  Outcome import_goods(bool force = false);
  // Writes the unexported sales into one new file and marks them.
  Outcome export_sales() override;
  // The last export before the process ends, on a thread of its own: a
  // folder that does not answer (a share that hangs, a pass of the exchange
  // thread held up in it) keeps the end `bound` at most. Given up before
  // its file is being put in place, it names nothing, marks nothing, and
  // the next export takes the same sales. Once the file is being put in
  // place it gets `naming` more for that and the marks; past that too the
  // end leaves it, and the log says its sales may come again. The object
  // must stay until the process ends (its destructor joins the thread).
  Outcome export_at_end(std::chrono::milliseconds bound = std::chrono::seconds(4),
                        std::chrono::milliseconds naming = std::chrono::seconds(4));

  // The exchange thread: a pass every `pass`, until stop().
  void start();
  void stop();

  // Seconds between automatic exports: whole minutes of `onec_auto_min`
  // (10 when unreadable), at least 1.
  double export_period();

  std::string last_error() const;
  void set_last_error(const std::string& text);

  DataStore& store;

 private:
  // The last export's state, shared by its thread and the end that waits.
  struct EndExport {
    std::mutex mu;
    std::condition_variable cv;
    bool given_up = false;  // the end waits no more: nothing is put in place after it
    bool naming = false;    // the file is being put in place; its marks follow
    bool joining = false;   // the thread may end: it is joined now
    std::optional<Outcome> done;
    // False once given up; else true, and with `name` the naming begins.
    bool go_on(bool name);
  };

  void loop(double last_export);
  void _pass(double& last_export);
  std::string _local(const char* fmt);
  // export_sales, asking `end` (when set) whether to go on.
  Outcome _export(EndExport* end);
  std::string _write_sales(const std::string& folder, const std::string& doc, std::string& name, EndExport* end);

  std::function<void()> on_change_;
  OneCClock clock_;
  // One import or export at a time; taken before the database's lock.
  Mutex _lock ACQUIRED_BEFORE(store.writer_lock());
  mutable std::mutex err_mu_;
  std::string last_error_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread thread_;
  // The last export's thread and its state, joined by the destructor.
  std::thread end_export_;
  std::shared_ptr<EndExport> end_state_;
  void _join_end_export();
};

}  // namespace zp
