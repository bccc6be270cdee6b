// The X11 CLIPBOARD for the desktop layer: a thread with a connection and a
// hidden window of its own serves what we put there (UTF-8 text, or files as
// text/uri-list and x-special/gnome-copied-files), fetches what others put
// there and counts every change of owner, ours included. Data too large for
// one property goes both ways in pieces (the INCR protocol). When the
// display goes away the thread ends, and every call fails from then on.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/desk_x11_conn.h"

namespace zp::desk {

class X11Clipboard {
 public:
  // Destroyed on its own thread it stops the program: that thread would go
  // on in freed memory.
  ~X11Clipboard();
  // Starts the thread on `display` (empty: $DISPLAY), its change count at
  // `first_seq`; false when it does not open. Called once.
  bool start(const std::string& display, int64_t first_seq = 0);
  // Ends the thread and waits for it. On the thread itself it only tells the
  // thread to end, and a later stop from another thread waits for it.
  void stop();
  // The thread serves calls: started, and its display still there.
  bool running() const { return running_; }

  int64_t seq() const { return seq_; }
  std::optional<std::string> get();
  bool set_text(const std::string& text);
  std::vector<std::string> files();
  bool set_files(const std::vector<std::string>& paths);

  struct Owned {
    bool files = false;
    std::string text;
    std::vector<std::string> paths;
  };
  struct State;  // the thread's connection, window, atoms and transfers

 private:
  friend struct X11ClipboardProbe;  // the tests run jobs of their own on the thread
  // Runs `job` on the clipboard thread and waits for it; false when the thread is not running.
  bool _run(const std::function<void(State&)>& job);
  void _loop(std::string display, std::promise<bool>* opened);

  std::atomic<int64_t> seq_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::mutex mu_;  // jobs_ and the end of running_
  std::deque<std::function<void(State&)>*> jobs_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace zp::desk
