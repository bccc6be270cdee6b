// The X11 CLIPBOARD for the desktop layer: a thread with a connection and a
// hidden window of its own serves what we put there (UTF-8 text, or files as
// text/uri-list and x-special/gnome-copied-files), fetches what others put
// there and counts every change of owner, ours included.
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

namespace zp::desk {

// Error code of the last failed X request (0 when none since it was cleared).
extern std::atomic<int> x_last_error;

class X11Clipboard {
 public:
  ~X11Clipboard() { stop(); }
  // Starts the thread on `display` (empty: $DISPLAY); false when it does not open.
  bool start(const std::string& display);
  void stop();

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
  struct State;  // the thread's connection, window and atoms

 private:
  // Runs `job` on the clipboard thread and waits for it; false when the thread is not running.
  bool _run(const std::function<void(State&)>& job);
  void _loop(std::string display, std::promise<bool>* opened);

  std::atomic<int64_t> seq_{0};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::deque<std::function<void(State&)>*> jobs_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace zp::desk
