// Login throttling per peer address: after a few failed logins from one address, further attempts
// from it are refused for a short time that grows with every further failure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// LoginThrottle: the first kFreeFailures failures of a peer cost nothing; each failure after them
// blocks the peer for kFirstBlockMs, doubled for every further failure up to kMaxBlockMs. A success
// forgets the peer; a peer not seen for kForgetMs is forgotten too. The table holds at most
// kMaxPeers peers (the one seen longest ago makes room).
//
// Nothing waits here: a blocked attempt is refused at once, so no lock of the web front is held
// while a client is slowed down. The internal mutex is held only while the table is read or
// changed. Any thread may call any operation.
class LoginThrottle {
 public:
  static constexpr int kFreeFailures = 5;
  static constexpr int64_t kFirstBlockMs = 1000;
  static constexpr int64_t kMaxBlockMs = 60000;
  static constexpr int64_t kForgetMs = 15 * 60 * 1000;
  static constexpr size_t kMaxPeers = 1024;

  // Milliseconds of a monotonic clock; null: the steady clock.
  using Clock = std::function<int64_t()>;
  explicit LoginThrottle(Clock clock = nullptr);

  // True when a login from `peer` may be tried now; false while the peer is blocked.
  bool Allowed(const std::string& peer);
  // Counts one failed login of `peer` (and starts or lengthens its block).
  void RecordFailure(const std::string& peer);
  // Forgets `peer` after a successful login.
  void RecordSuccess(const std::string& peer);
  // Milliseconds `peer` is still blocked (0 when it is not).
  int64_t BlockedForMs(const std::string& peer);

 private:
  struct Entry {
    int failures = 0;
    int64_t blockedUntil = 0;
    int64_t lastSeen = 0;
  };
  int64_t Now() const;
  void Forget(int64_t now);

  Clock clock_;
  std::mutex lock_;
  std::map<std::string, Entry> peers_;
};
