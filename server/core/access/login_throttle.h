// Login throttling: a budget of password checks per account and per peer, which slows guessing
// down without locking the right password out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/mutex.h"

namespace zb {

// LoginThrottle: every password check (a login, or the current password of a password change)
// takes a turn from two budgets: the account's (kAccountBurst checks at once, then one every
// kAccountIntervalMs) and the peer's (kPeerBurst at once, then one every kPeerIntervalMs). Peers
// are grouped by PeerGroup: every loopback address is one peer, IPv6 addresses count by their /64
// network, so rotating source addresses buys nothing. A name that no account has is charged to a
// budget of its peer group for such names alone (kUnknownBurst, kUnknownIntervalMs): guessing
// made-up names uses up neither an account's budget nor the peer's, so it keeps no real user out.
//
// A check whose turn comes within the caller's wait limit gets it reserved, and the caller waits
// until then before checking (outside every lock of the web front); a check whose turn would come
// later is refused at once and reserves nothing. A check that found the password right gives its
// turn back (Refund), so failures alone use the budget. Against one account a guesser gets about
// kAccountBurst checks and then one per second, however many addresses it uses, as long as its
// guesses fit the queue; each of its connections has one request waiting at most.
//
// Entries whose turns are all in the past are worth nothing and are dropped when the table is
// full (kMaxEntries); failing that, the entry with the earliest turn goes. The internal mutex is
// held only while the table is read or changed. Any thread may call any operation.
class LoginThrottle {
 public:
  static constexpr int64_t kAccountIntervalMs = 1000;
  static constexpr int kAccountBurst = 5;
  static constexpr int64_t kPeerIntervalMs = 250;
  static constexpr int kPeerBurst = 10;
  static constexpr int64_t kUnknownIntervalMs = 250;
  static constexpr int kUnknownBurst = 10;
  static constexpr int64_t kMaxWaitMs = 4000;
  // A login of a known account that finds the queue full is not turned away unchecked (that would
  // keep the owner out while enough connections guess): it is held this long and then checked
  // without a turn, so each connection guessing that way gets one check per hold at most.
  static constexpr int64_t kOverflowHoldMs = 3000;
  static constexpr size_t kMaxEntries = 1024;
  static constexpr int64_t kRefused = -1;

  // Milliseconds of a monotonic clock; null: the steady clock.
  using Clock = std::function<int64_t()>;
  explicit LoginThrottle(Clock clock = nullptr);

  // Reserves a check of `account`'s password asked by `peer` (an address as GetPeerAddress gives
  // it): the milliseconds to wait before checking (0: now), or kRefused when the turn would come
  // later than `maxWaitMs` from now (nothing is reserved then). `known` false: no account has that
  // name, and the turn comes from the peer group's budget for such names.
  int64_t Reserve(const std::string& peer, const std::string& account, int64_t maxWaitMs = kMaxWaitMs,
                  bool known = true);
  // Gives back one reserved turn of `peer` and `account` (the password was right, or no password
  // was checked after all); `known` as it was given to Reserve.
  void Refund(const std::string& peer, const std::string& account, bool known = true);

  // The key a peer address counts under: "loopback" for 127.0.0.0/8, "::1" and "::ffff:127.x.x.x";
  // the first four groups of an IPv6 address followed by "::/64"; any other text as it is.
  static std::string PeerGroup(const std::string& address);

 private:
  struct Budget {
    int64_t next = 0;  // when the budget is fully paid back (the turn after the burst)
  };
  int64_t Now() const;
  // The turn a new check would get from `budget`.
  static int64_t TurnOf(const Budget& budget, int64_t now, int64_t intervalMs, int burst);
  // Drops entries until two new ones fit.
  void MakeRoom(int64_t now) REQUIRES(lock_);

  Clock clock_;
  zb::Mutex lock_;
  std::map<std::string, Budget> budgets_ GUARDED_BY(lock_);  // "a:<account>", "p:<peer group>", "u:<peer group>"
};

}  // namespace zb
