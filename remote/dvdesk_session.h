// One accepted remote-help session on the helped computer: the screen goes
// to the operator's viewer as JPEG strips of what changed, at most two frames
// unacknowledged, scaled to the viewer's window and a quality level that
// follows the acknowledgement delay; the viewer's input, clipboard and files
// come back through the reader. `run` joins the threads it starts before it
// returns; the threads of the operator's file requests end on their own once
// the session is over (an open file dialog is closed then) and are joined
// when the session goes.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/durable.h"
#include "store/disk_room.h"
#include "platform/screen.h"
#include "remote/dvdesk_host.h"
#include "remote/dvdesk_threads.h"

namespace zp::dvdesk {

// (JPEG quality, scale) per level.
inline constexpr std::array<std::pair<int, double>, 5> LEVELS{
    {{30, 0.6}, {42, 0.75}, {55, 0.9}, {68, 1.0}, {82, 1.0}}};
// Manual choice low, medium, high as a level; 3 is automatic.
inline constexpr std::array<int, 3> MANUAL{1, 3, 4};

// Seconds from one monotonic source; every wait of a session goes through it,
// so tests can move time by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() = 0;
  // Waits on `cv` (with `lk` held) until `pred` holds or the clock reaches
  // `deadline`; gives pred's last value.
  virtual bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, double deadline,
                          const std::function<bool()>& pred) = 0;
};
std::shared_ptr<Clock> steady_clock_source();

// What a session takes beyond the host's arguments; the defaults are the real ones.
struct SessionOptions {
  std::shared_ptr<Clock> clock;                                 // steady clock when unset
  desk::Desk* desk = nullptr;                                   // the process's form when unset
  std::function<std::unique_ptr<desk::Desk::Grab>()> grabber;   // desk->grabber() when unset
  std::string recv_dir;    // received files; <Desktop>/FILE_DIR_NAME when empty
  std::string paste_root;  // paste batches; the private folder of _paste_root() when empty
  double clip_poll = 0.6;
  // The till's database: on its disk a received file leaves the reserve for
  // selling free (and where the disks cannot be told apart).
  std::string db_path;
};

// The private folder of paste batches: "Dorvane Radud" in the temporary
// folder when it is a real folder of ours (made 0700 here), else a fresh one.
std::string _paste_root();

class HostSession : public Session {
 public:
  HostSession(std::shared_ptr<Chan> ch, std::string name, OnFile on_file = nullptr, SessionOptions opt = {});
  ~HostSession() override;
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  void run() override;
  void stop() override;

  const std::shared_ptr<Chan> ch;
  const std::string name;

  std::atomic<bool> alive{true};
  std::atomic<int> mode{3};
  std::atomic<int> level{3};
  std::atomic<double> rtt{0.15};
  std::atomic<uint64_t> size{0};   // w << 32 | h, so a pair is read whole
  std::atomic<uint64_t> fsize{0};
  std::atomic<uint64_t> view{0};
  std::atomic<bool> force{false};
  std::atomic<int64_t> rx{0};
  std::atomic<int64_t> frames{0};
  std::atomic<int64_t> bytes{0};
  std::atomic<double> last_input{0.0};

  static uint64_t pair_of(int w, int h) { return (uint64_t(uint32_t(w)) << 32) | uint32_t(h); }
  static std::pair<int, int> split(uint64_t v) { return {int(v >> 32), int(v & 0xffffffffu)}; }

  int inflight() const;
  std::vector<std::string> host_files() const;
  void set_host_files(std::vector<std::string> v);

 private:
  std::pair<int, int> _frame_size(int w, int h) const;
  void _send_info();
  void _on_ack();
  void _stats();
  void _clip_watch();
  void _pick_and_send();
  void _send_host_files();
  void _reader();
  // A file from the viewer, written under a temporary name beside its target
  // until its end arrives.
  struct Incoming {
    std::unique_ptr<std::ofstream> f;
    platform::DurableTemp tmp;  // removed with this unless put in place
    std::optional<DiskRoom> room;
    uint64_t written = 0;
    std::string folder, rel, path, name;
    bool unique = false;  // the final name is a free one in `folder`, else `path` is replaced
    bool paste = false;
  };
  double _now() { return clock_->now(); }
  // Sleeps up to `s` seconds; cut short when the session ends.
  void _nap(double s);
  void _end_reader();
  void _spawn(std::function<void()> fn);
  void _on_put(const std::string& payload);
  bool _room_for(uint64_t next);
  void _on_end();
  void _on_paste(const std::string& payload);
  void _drop_incoming();
  void _send_locked();  // with xfer_mu_ held

  OnFile on_file_;
  SessionOptions opt_;
  std::shared_ptr<Clock> clock_;
  desk::Desk& desk_;

  mutable std::mutex mu_;  // cv's lock: inflight_, sent_at_
  std::condition_variable cv_;
  int inflight_ = 0;
  std::vector<double> sent_at_;

  std::mutex nap_mu_;
  std::condition_variable nap_cv_;

  mutable std::mutex clip_mu_;  // clip_last_, clip_seq_mine_, host_files_
  std::optional<std::string> clip_last_;
  std::optional<int64_t> clip_seq_mine_;
  std::vector<std::string> host_files_;

  std::optional<Incoming> fin_;
  std::map<std::string, std::string> batches_;  // reader's own

  std::mutex xfer_mu_;  // one transfer to the operator at a time
  std::stop_source ended_;  // requested when the session ends: the file dialog closes

  // Last, joined before the fields they use go: the file requests' threads,
  // and the reader, statistics and clipboard threads that run waits for.
  OwnedThreads files_;
  OwnedThreads threads_;

  friend struct HostSessionProbe;

 public:
  std::optional<std::string> clip_last() const;
  std::optional<int64_t> clip_seq_mine() const;
};

// The host's maker of real sessions: each accepted request runs a HostSession
// with these options (HostOptions::make_session).
SessionFactory host_sessions(SessionOptions opt = {});

}  // namespace zp::dvdesk
