#include "server/core/runtime/locks_left_for_device_waits.h"

#include <vector>

#include "platform/thread_annotations.h"
#include "server/core/runtime/section_lock.h"

namespace zb {

namespace {

// This thread's named locks, in the order they were taken.
thread_local std::vector<SectionLock*> t_named;

// Enters the named locks again in order when it ends.
class EnterAgain {
 public:
  EnterAgain() = default;
  EnterAgain(const EnterAgain&) = delete;
  EnterAgain& operator=(const EnterAgain&) = delete;
  ~EnterAgain() NO_THREAD_SAFETY_ANALYSIS {
    for (SectionLock* lock : t_named) lock->Enter();
  }
};

}  // namespace

LeftDuringDeviceWaits::LeftDuringDeviceWaits(SectionLock* lock) : lock_(lock) {
  if (lock_ != nullptr) t_named.push_back(lock_);
}

LeftDuringDeviceWaits::~LeftDuringDeviceWaits() {
  if (lock_ != nullptr && !t_named.empty() && t_named.back() == lock_) t_named.pop_back();
}

void WithLocksLeft(const std::function<void()>& wait) NO_THREAD_SAFETY_ANALYSIS {
  // Left in the reverse order they were taken, entered again in that order.
  for (auto it = t_named.rbegin(); it != t_named.rend(); ++it) (*it)->Leave();
  const EnterAgain again;
  wait();
}

}  // namespace zb
