#include "server/core/access/login_throttle.h"

#include <chrono>

LoginThrottle::LoginThrottle(Clock clock) : clock_(std::move(clock)) {}

int64_t LoginThrottle::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void LoginThrottle::Forget(int64_t now) {
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (now - it->second.lastSeen > kForgetMs && now >= it->second.blockedUntil) {
      it = peers_.erase(it);
    } else {
      ++it;
    }
  }
  while (peers_.size() >= kMaxPeers) {
    auto oldest = peers_.begin();
    for (auto it = peers_.begin(); it != peers_.end(); ++it) {
      if (it->second.lastSeen < oldest->second.lastSeen) oldest = it;
    }
    peers_.erase(oldest);
  }
}

bool LoginThrottle::Allowed(const std::string& peer) { return BlockedForMs(peer) == 0; }

int64_t LoginThrottle::BlockedForMs(const std::string& peer) {
  const int64_t now = Now();
  std::lock_guard<std::mutex> guard(lock_);
  auto it = peers_.find(peer);
  if (it == peers_.end() || it->second.blockedUntil <= now) return 0;
  return it->second.blockedUntil - now;
}

void LoginThrottle::RecordFailure(const std::string& peer) {
  const int64_t now = Now();
  std::lock_guard<std::mutex> guard(lock_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) {
    Forget(now);
    it = peers_.emplace(peer, Entry{}).first;
  }
  Entry& entry = it->second;
  entry.lastSeen = now;
  if (entry.failures < 1000) ++entry.failures;
  if (entry.failures <= kFreeFailures) return;
  int64_t block = kFirstBlockMs;
  for (int i = kFreeFailures + 1; i < entry.failures && block < kMaxBlockMs; ++i) block *= 2;
  if (block > kMaxBlockMs) block = kMaxBlockMs;
  entry.blockedUntil = now + block;
}

void LoginThrottle::RecordSuccess(const std::string& peer) {
  std::lock_guard<std::mutex> guard(lock_);
  peers_.erase(peer);
}
