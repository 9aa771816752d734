// A machine-wide named mutex: flock(LOCK_EX) on "<run folder>/<name>.lock".
//
// The lock is recursive for its owning thread (a per-object recursive mutex is taken first, and
// the file lock is taken on the first level only). When the owning process dies the kernel
// releases the file lock, so an abandoned mutex is simply acquired by the next waiter.
// One object may be used by many threads of a process. Names may contain only letters, digits,
// '_', '-' and '.'; Open fails on anything else.
#pragma once

#include <mutex>
#include <string>

namespace zb::platform {

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens (creating it when missing, mode 0600) the lock file of the name. Returns false and leaves
  // the object closed when the name is invalid or the file cannot be opened.
  bool Open(const std::string& name);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Waits for ownership. timeout_ms < 0 waits without a limit. Returns true when owned (one more
  // level when the caller already owns it), false on time-out or error.
  bool Lock(int timeout_ms = -1);
  // Releases one level; the file lock is dropped when the last level is released.
  void Unlock();

 private:
  std::recursive_timed_mutex local_;
  std::mutex count_lock_;
  int fd_ = -1;
  int depth_ = 0;
  std::string name_;
};

// Scope guard: locks in the constructor (without a time limit) and unlocks in the destructor when
// the lock was taken.
class NamedMutexGuard {
 public:
  explicit NamedMutexGuard(NamedMutex& m) : m_(m), owned_(m.Lock(-1)) {}
  ~NamedMutexGuard() { if (owned_) m_.Unlock(); }
  bool Owned() const { return owned_; }
  NamedMutexGuard(const NamedMutexGuard&) = delete;
  NamedMutexGuard& operator=(const NamedMutexGuard&) = delete;

 private:
  NamedMutex& m_;
  bool owned_;
};

}  // namespace zb::platform
