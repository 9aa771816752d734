/*
 * Keeps one table of records for pairs of group and name, for groups and for names, and answers
 * from it when a password check may run. Admit books each check as wrong in advance, and Passed
 * takes that booking back, so callers must report each right password.
 */
#include "server/core/access/login_throttle.h"

#include <algorithm>
#include <chrono>

namespace zb {

namespace {

// Names longer than any account name count as their first 64 characters.
std::string NameKey(const std::string& name) { return "n:" + name.substr(0, 64); }
std::string PairKey(const std::string& group, const std::string& name) {
  return "p:" + group + "\n" + name.substr(0, 64);
}

}  // namespace

LoginThrottle::LoginThrottle(Clock clock) : clock_(std::move(clock)) {}

int64_t LoginThrottle::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// With two free failures, the third wrong check waits 1000 ms, the fourth 2000, the fifth 4000 and
// from the sixth on 8000.
int64_t LoginThrottle::BackOffMs(int failures) {
  if (failures <= kFreeFailures) return 0;
  int64_t wait = kFirstBackOffMs;
  for (int i = kFreeFailures + 1; i < failures && wait < kMaxBackOffMs; ++i) wait *= 2;
  return std::min(wait, kMaxBackOffMs);
}

// With a burst of 5 and 1000 ms, five checks at one moment move next to now + 5000; the sixth gets
// now + 5000 - 4000, a wait of one second.
int64_t LoginThrottle::TurnOf(const Record& budget, int64_t now, int64_t intervalMs, int burst) {
  const int64_t paid = std::max(budget.next, now);
  return std::max(now, paid - (burst - 1) * intervalMs);
}

void LoginThrottle::MakeRoom(int64_t now) {
  // Three is the most that one Admit can add: the pair, the group and the name.
  if (records_.size() + 3 <= kMaxEntries) return;
  for (auto at = records_.begin(); at != records_.end();) {
    at = now - std::max(at->second.last, at->second.next) > kForgetMs ? records_.erase(at) : std::next(at);
  }
  while (records_.size() + 3 > kMaxEntries) {
    auto quietest = records_.begin();
    for (auto at = records_.begin(); at != records_.end(); ++at) {
      if (at->second.last < quietest->second.last) quietest = at;
    }
    records_.erase(quietest);
  }
}

int64_t LoginThrottle::Admit(const std::string& group, const std::string& name) {
  const int64_t now = Now();
  zb::MutexLock guard(lock_);
  MakeRoom(now);
  const std::string pairKey = PairKey(group, name);
  auto found = records_.find(pairKey);
  // MakeRoom prunes only when the table is nearly full, so this pair's age is checked here too.
  if (found != records_.end() && now - std::max(found->second.last, found->second.next) > kForgetMs) {
    records_.erase(found);  // forgotten: a clean slate
    found = records_.end();
  }
  const bool guessedWrong = found != records_.end() && found->second.failures > kFreeFailures;
  if (found != records_.end()) found->second.last = now;  // an active guesser is never the quietest
  int64_t turn = now;
  // Both references stay valid when the pair is inserted below, because a std::map does not move
  // its elements.
  Record& byGroup = records_["g:" + group];
  Record& byName = records_[NameKey(name)];
  turn = std::max(turn, TurnOf(byGroup, now, kGroupIntervalMs, kGroupBurst));
  if (guessedWrong) {
    turn = std::max({turn, found->second.next, TurnOf(byName, now, kNameIntervalMs, kNameBurst)});
  }
  if (turn > now) return turn - now;
  Record& pair = records_[pairKey];
  pair.failures += 1;
  pair.next = now + BackOffMs(pair.failures);
  pair.last = now;
  byGroup.next = std::max(byGroup.next, now) + kGroupIntervalMs;
  byGroup.last = now;
  byName.next = std::max(byName.next, now) + kNameIntervalMs;
  byName.last = now;
  return 0;
}

void LoginThrottle::Passed(const std::string& group, const std::string& name) {
  const int64_t now = Now();
  zb::MutexLock guard(lock_);
  records_.erase(PairKey(group, name));
  // Gives back one interval but never goes below now, so right passwords build up no credit.
  auto give = [&](const std::string& key, int64_t interval) REQUIRES(lock_) {
    auto it = records_.find(key);
    if (it != records_.end()) it->second.next = std::max(now, it->second.next - interval);
  };
  give("g:" + group, kGroupIntervalMs);
  give(NameKey(name), kNameIntervalMs);
}

}  // namespace zb
