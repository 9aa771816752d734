// A machine-wide named mutex: flock(LOCK_EX) on "<run folder>/<name>.lock".
//
// The lock is recursive for its owning thread (ownership inside the process is taken first, per
// name, and the file lock is taken on the first level only). All objects of one name in a process
// share that state, so a thread that owns the mutex through one object also owns it through
// another of the same name. When the owning process dies the kernel releases the file lock, so an
// abandoned mutex is simply acquired by the next waiter. The lock file is not inherited by programs
// started with exec; a child made with fork must open its own object.
// One object may be used by many threads of a process. Names may contain only letters, digits,
// '_', '-' and '.'; Open fails on anything else. Close (and the destructor) must not be called while
// a thread holds the mutex through the object.
#pragma once

#include <memory>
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
  bool IsOpen() const { return state_ != nullptr; }
  void Close();

  // Waits for ownership. timeout_ms < 0 waits without a limit. Returns true when owned (one more
  // level when the caller already owns it), false on time-out or error.
  bool Lock(int timeout_ms = -1);
  // Releases one level; the file lock is dropped when the last level is released.
  void Unlock();

  struct State;  // internal: per process and name, the owning thread, its depth and the lock file

 private:
  std::shared_ptr<State> state_;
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
