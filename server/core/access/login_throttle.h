// Login throttling: password checks per account name and per group of who is asking, slowed down
// after wrong passwords, which keeps guessing slow without locking anybody else out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/mutex.h"

namespace zb {

// LoginThrottle: a group (CommClient::OwnerGroup: one local user, or one remote address or IPv6
// network) that has not guessed wrong is checked at once, whatever others do, and so is one that
// typed it wrong kFreeFailures times at most. After more wrong passwords a group's next check of
// that name waits, each wrong one longer (kFirstBackOffMs doubling up to kMaxBackOffMs); such a
// group's checks also take turns from the name's budget
// (kNameBurst, then one every kNameIntervalMs, shared by every group that guessed that name
// wrong), and a group's wrong checks of any names from its own budget (kGroupBurst, then one every
// kGroupIntervalMs, spent only by wrong ones). The rule is the same for names that no account has
// (the throttle never asks), so neither the answer nor its time tells which names exist.
//
// Nobody waits inside: Admit answers at once either that the check may run now (it then counts as
// wrong until Passed says otherwise) or how long the group must wait, and a login that must wait
// is answered so. A right password clears the group's record for that name and gives the budgets'
// turns back.
//
// Records that have been quiet for kForgetMs are dropped; at kMaxEntries the one quiet longest
// goes. Any thread may call any operation (an internal mutex guards the tables).
class LoginThrottle {
 public:
  static constexpr int kFreeFailures = 2;
  static constexpr int64_t kFirstBackOffMs = 1000;
  static constexpr int64_t kMaxBackOffMs = 8000;
  static constexpr int64_t kNameIntervalMs = 1000;
  static constexpr int kNameBurst = 5;
  static constexpr int64_t kGroupIntervalMs = 250;
  static constexpr int kGroupBurst = 10;
  static constexpr int64_t kForgetMs = 15 * 60 * 1000;
  static constexpr size_t kMaxEntries = 4096;

  // Milliseconds of a monotonic clock; null: the steady clock.
  using Clock = std::function<int64_t()>;
  explicit LoginThrottle(Clock clock = nullptr);

  // 0: `group` may check `name`'s password now (reserved: counted as wrong until Passed). Else the
  // milliseconds until it may (nothing reserved).
  int64_t Admit(const std::string& group, const std::string& name);
  // The check Admit let run found the password right (or checked none after all).
  void Passed(const std::string& group, const std::string& name);
  // The wait after `failures` wrong checks in a row: none up to kFreeFailures, then kFirstBackOffMs
  // doubling with each further one up to kMaxBackOffMs.
  static int64_t BackOffMs(int failures);

 private:
  struct Record {
    int failures = 0;  // wrong checks in a row (a reserved check counts)
    int64_t next = 0;  // no check before this time; for a budget: when it is fully paid back
    int64_t last = 0;  // the last change, for forgetting
  };
  int64_t Now() const;
  // The turn a new check would get from a budget.
  static int64_t TurnOf(const Record& budget, int64_t now, int64_t intervalMs, int burst);
  // Drops forgotten records, then the quietest ones until three new ones fit.
  void MakeRoom(int64_t now) REQUIRES(lock_);

  Clock clock_;
  zb::Mutex lock_;
  // "p:<group>\n<name>" per group and name, "n:<name>" the name's budget, "g:<group>" the group's.
  std::map<std::string, Record> records_ GUARDED_BY(lock_);
};

}  // namespace zb
