// An in-process mutex the lock checker understands (see thread_annotations.h), and its scope guard.
#pragma once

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

  // Releases the mutex before the end of the scope (once; the scope then no longer owns it).
  void Unlock() RELEASE() { lock_.unlock(); }


 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace zb
