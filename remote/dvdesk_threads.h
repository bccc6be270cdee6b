// Threads an object starts and joins before it goes: ended ones are joined
// as new ones start, so the list stays short; once closed, nothing starts.
#pragma once
#include <algorithm>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace zp::dvdesk {

class OwnedThreads {
 public:
  OwnedThreads() = default;
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;
  ~OwnedThreads() { close_and_join(); }

  // Runs fn on a new thread; its exception ends that thread only. False once closed.
  bool spawn(std::function<void()> fn) {
    std::lock_guard g(mu_);
    if (closed_) return false;
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (std::find(finished_.begin(), finished_.end(), it->get_id()) != finished_.end()) {
        it->join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    finished_.clear();
    threads_.emplace_back([this, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
      }
      std::lock_guard g2(mu_);
      finished_.push_back(std::this_thread::get_id());
    });
    return true;
  }

  // Refuses new threads and joins the running ones; a call from one of them
  // detaches that one instead.
  void close_and_join() {
    std::list<std::thread> all;
    {
      std::lock_guard g(mu_);
      closed_ = true;
      all.swap(threads_);
    }
    for (std::thread& t : all) {
      if (t.get_id() == std::this_thread::get_id()) t.detach();
      else if (t.joinable()) t.join();
    }
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
};

}  // namespace zp::dvdesk
