// An in-process mutex the lock checker understands (see thread_annotations.h), its scope guard,
// and a condition variable that waits on that guard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace zb {

// Mutex: a plain (not re-entrant) std::mutex marked as a lock, so that fields can be GUARDED_BY it.
// Any thread may call Lock/Unlock; the thread that locked it unlocks it.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the calling thread owns the mutex.
  void Lock() ACQUIRE() { mutex_.lock(); }
  // Releases it; the calling thread must own it.
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// MutexLock: owns `mutex` from construction to the end of its scope (also when an exception
// unwinds it), or until Unlock. Used by one thread.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Releases the mutex before the end of the scope; Lock takes it again (the scope then owns it
  // again until its end or the next Unlock).
  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// CondVar: a std::condition_variable for a MutexLock. A wait releases the guard's mutex while it
// waits and owns it again when it returns, also after a spurious wake-up, so a caller waits in a
// loop on its condition: `while (!ready) changed.Wait(lock);` (the condition is read under the lock,
// where the checker sees it). Any thread may notify.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Waits for a notification (or a spurious wake-up). The guard must own its mutex.
  void Wait(MutexLock& lock) { changed_.wait(lock.lock_); }
  // As Wait, but returns false once `deadline` has passed without a notification.
  template <class Clock, class Duration>
  bool WaitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    return changed_.wait_until(lock.lock_, deadline) == std::cv_status::no_timeout;
  }
  void NotifyOne() { changed_.notify_one(); }
  void NotifyAll() { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

// GuardedValue: one value and the mutex that guards it, read and replaced whole (a copy in, a copy
// out), for process-wide settings such as hook tables. Any thread.
template <class T>
class GuardedValue {
 public:
  T Get() const {
    MutexLock hold(lock_);
    return value_;
  }
  void Set(const T& value) {
    MutexLock hold(lock_);
    value_ = value;
  }

 private:
  mutable Mutex lock_;
  T value_ GUARDED_BY(lock_){};
};

}  // namespace zb
