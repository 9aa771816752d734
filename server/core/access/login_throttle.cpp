#include "server/core/access/login_throttle.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace zb {

LoginThrottle::LoginThrottle(Clock clock) : clock_(std::move(clock)) {}

int64_t LoginThrottle::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string LoginThrottle::PeerGroup(const std::string& address) {
  std::string v4 = address;
  if (v4.size() > 7 && strncasecmp(v4.c_str(), "::ffff:", 7) == 0) v4 = v4.substr(7);
  in_addr addr4;
  if (inet_pton(AF_INET, v4.c_str(), &addr4) == 1) {
    if ((ntohl(addr4.s_addr) >> 24) == 127) return "loopback";
    return v4;
  }
  in6_addr addr6;
  if (inet_pton(AF_INET6, address.c_str(), &addr6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&addr6)) return "loopback";
    char text[40];
    std::snprintf(text, sizeof text, "%x:%x:%x:%x::/64", (addr6.s6_addr[0] << 8) | addr6.s6_addr[1],
                  (addr6.s6_addr[2] << 8) | addr6.s6_addr[3], (addr6.s6_addr[4] << 8) | addr6.s6_addr[5],
                  (addr6.s6_addr[6] << 8) | addr6.s6_addr[7]);
    return text;
  }
  return address;
}

int64_t LoginThrottle::TurnOf(const Budget& budget, int64_t now, int64_t intervalMs, int burst) {
  const int64_t paid = std::max(budget.next, now);
  return std::max(now, paid - (burst - 1) * intervalMs);
}

void LoginThrottle::MakeRoom(int64_t now) {
  if (budgets_.size() + 2 <= kMaxEntries) return;
  for (auto at = budgets_.begin(); at != budgets_.end();) {
    at = at->second.next <= now ? budgets_.erase(at) : std::next(at);
  }
  while (budgets_.size() + 2 > kMaxEntries) {
    auto earliest = budgets_.begin();
    for (auto at = budgets_.begin(); at != budgets_.end(); ++at) {
      if (at->second.next < earliest->second.next) earliest = at;
    }
    budgets_.erase(earliest);
  }
}

int64_t LoginThrottle::Reserve(const std::string& peer, const std::string& account, int64_t maxWaitMs, bool known) {
  const int64_t now = Now();
  const std::string group = PeerGroup(peer);
  zb::MutexLock guard(lock_);
  MakeRoom(now);
  if (!known) {
    Budget& unknown = budgets_["u:" + group];
    const int64_t turn = TurnOf(unknown, now, kUnknownIntervalMs, kUnknownBurst);
    if (turn - now > maxWaitMs) return kRefused;
    unknown.next = std::max(unknown.next, now) + kUnknownIntervalMs;
    return turn - now;
  }
  Budget& byPeer = budgets_["p:" + group];
  Budget& byAccount = budgets_["a:" + account.substr(0, 64)];
  const int64_t turn = std::max(TurnOf(byPeer, now, kPeerIntervalMs, kPeerBurst),
                                TurnOf(byAccount, now, kAccountIntervalMs, kAccountBurst));
  if (turn - now > maxWaitMs) return kRefused;
  byPeer.next = std::max(byPeer.next, now) + kPeerIntervalMs;
  byAccount.next = std::max(byAccount.next, now) + kAccountIntervalMs;
  return turn - now;
}

void LoginThrottle::Refund(const std::string& peer, const std::string& account, bool known) {
  const int64_t now = Now();
  zb::MutexLock guard(lock_);
  auto give = [&](const std::string& key, int64_t interval) REQUIRES(lock_) {
    auto it = budgets_.find(key);
    if (it != budgets_.end()) it->second.next = std::max(now, it->second.next - interval);
  };
  if (!known) {
    give("u:" + PeerGroup(peer), kUnknownIntervalMs);
    return;
  }
  give("p:" + PeerGroup(peer), kPeerIntervalMs);
  give("a:" + account.substr(0, 64), kAccountIntervalMs);
}

}  // namespace zb
