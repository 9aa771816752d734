// In-process lock used throughout the server, and its scope guard.
#pragma once

#include <mutex>

#include "platform/thread_annotations.h"

namespace zb {

// SectionLock: a re-entrant in-process lock with an initialised flag. The owning thread may enter
// it again (each Enter needs its Leave). Enter and Leave act only while the flag is set: the
// constructor sets it, the destructor clears it. Any thread may call Enter/Leave; the object must
// outlive every thread that uses it (process-wide locks are therefore never destroyed).
class CAPABILITY("mutex") SectionLock {
 public:
  SectionLock();
  ~SectionLock();
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

  // Blocks until the calling thread owns the lock. No effect when not initialised.
  void Enter() ACQUIRE();
  // Releases one level of ownership. No effect when not initialised.
  void Leave() RELEASE();
  // True between construction and destruction.
  bool IsInitialized() const { return initialized_; }

 private:
  bool initialized_;
  std::recursive_mutex section_;
};

// SectionLockGuard: enters the lock (may be null: then nothing happens) when made and leaves it when
// it goes out of scope, also when an exception unwinds the scope. Used by one thread. (The lock
// checker treats a null lock as held, which is what a caller without a web server relies on.)
class SCOPED_CAPABILITY SectionLockGuard {
 public:
  explicit SectionLockGuard(SectionLock* lock) ACQUIRE(lock);
  ~SectionLockGuard() RELEASE();
  SectionLockGuard(const SectionLockGuard&) = delete;
  SectionLockGuard& operator=(const SectionLockGuard&) = delete;

 private:
  SectionLock* lock_;
};

}  // namespace zb
