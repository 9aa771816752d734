// Machine-wide auto-reset events over POSIX named semaphores.
#include "platform/named_event.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>

#include <algorithm>

namespace zb::platform {
namespace {

// "/<name>" for a name of letters, digits, '_', '-' and '.', else the empty text.
std::string SemName(const std::string& name) {
  if (name.empty() || name.size() > 200) return std::string();
  bool ok = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
  return ok ? "/" + name : std::string();
}

// Posts unless the semaphore is already set, so that signals do not add up. Only plain reads and
// sem_post: callable from a signal handler.
bool PostOnce(sem_t* sem) {
  int value = 0;
  if (sem_getvalue(sem, &value) == 0 && value > 0) return true;
  return sem_post(sem) == 0;
}

// After a wake: a signal that raced past the check in PostOnce belongs to the same setting of the
// event, so it is consumed too.
void Drain(sem_t* sem) {
  while (sem_trywait(sem) == 0) {
  }
}

}  // namespace

NamedEvent::~NamedEvent() {
  if (sem_ != nullptr) sem_close(sem_);
  if (creator_) sem_unlink(name_.c_str());
}

bool NamedEvent::Create(const std::string& name) {
  if (sem_ != nullptr) return false;
  std::string sem_name = SemName(name);
  if (sem_name.empty()) return false;
  sem_unlink(sem_name.c_str());  // a stale event of a dead process
  sem_t* s = sem_open(sem_name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (s == SEM_FAILED) return false;
  sem_ = s;
  name_ = sem_name;
  creator_ = true;
  return true;
}

bool NamedEvent::Open(const std::string& name) {
  if (sem_ != nullptr) return false;
  std::string sem_name = SemName(name);
  if (sem_name.empty()) return false;
  sem_t* s = sem_open(sem_name.c_str(), 0);
  if (s == SEM_FAILED) return false;
  sem_ = s;
  name_ = sem_name;
  creator_ = false;
  return true;
}

bool NamedEvent::Signal() { return sem_ != nullptr && PostOnce(sem_); }

bool NamedEvent::Wait(int timeout_ms) {
  if (sem_ == nullptr) return false;
  if (timeout_ms < 0) {
    while (sem_wait(sem_) != 0) {
      if (errno != EINTR) return false;
    }
    Drain(sem_);
    return true;
  }
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (sem_clockwait(sem_, CLOCK_MONOTONIC, &deadline) != 0) {
    if (errno != EINTR) return false;  // ETIMEDOUT or an error
  }
  Drain(sem_);
  return true;
}

void NamedEvent::Remove() {
  if (creator_) {
    sem_unlink(name_.c_str());
    creator_ = false;
  }
}

bool SignalNamedEvent(const std::string& name) {
  std::string sem_name = SemName(name);
  if (sem_name.empty()) return false;
  sem_t* s = sem_open(sem_name.c_str(), 0);
  if (s == SEM_FAILED) return false;
  bool ok = PostOnce(s);
  sem_close(s);
  return ok;
}

}  // namespace zb::platform
