// Threads an object starts and joins before it goes: ended ones are joined
// as new ones start, so the list stays short; once closed, nothing starts.
// Only another thread can end the set: a thread of the set that closes it
// joins the others and stays itself, to be joined when the owner goes, and
// the owner destroyed on one of its own threads stops the program, as its
// thread would go on in freed memory.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "remote/dvdesk_log.h"

namespace zp::dvdesk {

class OwnedThreads {
 public:
  OwnedThreads() = default;
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;
  ~OwnedThreads() {
    if (close_and_join()) return;
    log("OwnedThreads öz axınında silinir, proqram dayanır");
    std::abort();
  }

  // Runs fn on a new thread; what it throws ends that thread only, and goes
  // to the log. False once closed.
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
      } catch (const std::exception& e) {
        log("axın xətası:", _err_text(e));
      } catch (...) {
        log("axın xətası: naməlum");
      }
      std::lock_guard g2(mu_);
      finished_.push_back(std::this_thread::get_id());
    });
    return true;
  }

  // Refuses new threads and joins the running ones. Called from one of them
  // it joins the others, keeps the caller's own and returns false.
  bool close_and_join() {
    std::list<std::thread> all;
    {
      std::lock_guard g(mu_);
      closed_ = true;
      all.swap(threads_);
    }
    bool own = false;
    for (auto it = all.begin(); it != all.end();) {
      if (it->get_id() == std::this_thread::get_id()) {
        own = true;
        ++it;
        continue;
      }
      if (it->joinable()) it->join();
      it = all.erase(it);
    }
    if (own) {
      std::lock_guard g(mu_);
      threads_.splice(threads_.end(), all);
    }
    return !own;
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
};

}  // namespace zp::dvdesk
