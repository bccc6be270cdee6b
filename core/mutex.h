// Locks the thread-safety analysis can see: libstdc++'s mutexes carry no
// capability, so the locks whose order matters are these thin wrappers.
// They stay BasicLockable for std::condition_variable_any.
#pragma once
#include <mutex>

#include "core/thread_annotations.h"

namespace zp {

// Over std::mutex as Mutex; over std::recursive_mutex as RecursiveMutex,
// which the thread that holds it may take again.
template <class Std>
class CAPABILITY("mutex") BasicMutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  Std m_;
};
using Mutex = BasicMutex<std::mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds `m` from construction to destruction, or to an earlier unlock().
// `m` must outlive it.
template <class M>
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) m_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  void unlock() RELEASE() {
    m_.unlock();
    held_ = false;
  }

 private:
  M& m_;
  bool held_ = true;
};

}  // namespace zp
