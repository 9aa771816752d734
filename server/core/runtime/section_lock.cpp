/*
 * Forwards Enter and Leave to a recursive mutex; both test the same flag, so the calls pair up
 * only while it stays unchanged between them.
 */
#include "server/core/runtime/section_lock.h"

namespace zb {

SectionLock::SectionLock() : initialized_(true) {}

SectionLock::~SectionLock() { initialized_ = false; }

void SectionLock::Enter() {
  if (initialized_) section_.lock();
}

void SectionLock::Leave() {
  if (initialized_) section_.unlock();
}

SectionLockGuard::SectionLockGuard(SectionLock* lock) : lock_(lock) {
  if (lock_ != nullptr) lock_->Enter();
}

SectionLockGuard::~SectionLockGuard() {
  if (lock_ != nullptr) lock_->Leave();
}

}  // namespace zb
