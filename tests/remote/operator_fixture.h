// The operator's side of the end-to-end tests: a Viewer on the pairing
// relay whose callbacks are recorded.
#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "remote/dvdesk_viewer.h"
#include "tests/remote/pair_relay.h"

namespace zp::dvdesk::testing {

using namespace std::chrono_literals;

struct Operator {
  explicit Operator(const PairRelay& relay, const std::string& files_dir)
      : v(Rec("123 456 789"), "777", "Operator", [&] {
          ViewerOptions o;
          o.relay = relay.config();
          o.op_key = PAIR_KEY;
          o.files_dir = files_dir;
          o.open_folder = [this](const std::string& d) { _add(opened, d); };
          return o;
        }()) {
    v.on_frame = [this] {
      std::lock_guard g(mu);
      if (want_shot) {
        shot = v.snapshot();
        want_shot = false;
      }
      cv.notify_all();
    };
    v.on_info = [this](const Rec&) { cv.notify_all(); };
    v.on_note = [this](const std::string& n) { _add(notes, n); };
    v.on_hostfiles = [this](const Rec& r) { _add(listings, r); };
    v.on_end = [this](const std::string& why) { _add(ended, why); };
    v.on_clip = [this](const std::string& text) { _add(clips, text); };
  }
  ~Operator() {
    v.close();
    if (loop.joinable()) loop.join();
  }
  void start() {
    v.connect();
    loop = std::thread([this] { v.run(); });
  }
  bool wait(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, pred);
  }
  bool wait_frame_size(int fw, int fh) {
    return wait([&] { return v.info().value("fw", 0) == fw && v.info().value("fh", 0) == fh; });
  }
  // The buffer right after a frame that follows a whole new one.
  std::optional<pic::Picture> fresh_picture() {
    v.refresh();
    const int64_t f0 = v.frames;
    if (!wait([&] { return v.frames >= f0 + 2; })) return std::nullopt;
    std::unique_lock lk(mu);
    want_shot = true;
    cv.wait_for(lk, 20s, [&] { return !want_shot; });
    return shot;
  }
  // Waits for `n` notes that begin with `start`.
  bool wait_notes(const std::string& start, long n) {
    return wait([&] {
      return std::count_if(notes.begin(), notes.end(), [&](const std::string& t) { return t.rfind(start, 0) == 0; }) == n;
    });
  }
  template <class T>
  std::vector<T> copy(const std::vector<T>& list) {
    std::lock_guard g(mu);
    return list;
  }

  template <class T>
  void _add(std::vector<T>& to, const T& v) {
    std::lock_guard g(mu);
    to.push_back(v);
    cv.notify_all();
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> notes, opened, ended, clips;
  std::vector<Rec> listings;
  bool want_shot = false;
  std::optional<pic::Picture> shot;
  Viewer v;
  std::thread loop;
};

}  // namespace zp::dvdesk::testing
