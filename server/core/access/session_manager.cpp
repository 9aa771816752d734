/*
 * Keeps the table of open sessions, keyed by session id, and decides which of them ends when a
 * login needs a place. Login checks the name and password, purges expired sessions, frees room if
 * it must, and only then stamps the new session and stores it; later requests reach it through
 * FindSession, which restarts its idle time. The public operations that touch the table, the clock
 * or the store's users take lock_ and also call each other while holding it, so the lock has to
 * stay re-entrant. The session must receive its clock before its user, because setting the user
 * records the time.
 */
#include "server/core/access/session_manager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/random.h"
#include "server/core/access/initial_password.h"

namespace zb {

int64_t SystemSessionClock() {
  // Monotonic: setting the wall clock back or forth neither revives nor ends a session.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SessionInfo::SessionInfo(const SessionInfo& other)
    : sessionId(other.sessionId),
      user(other.user),
      attachment(other.attachment),
      ownsAttachment(false) {}

SessionInfo& SessionInfo::operator=(const SessionInfo& other) {
  if (this == &other) return *this;
  // The comparison with other.attachment keeps the object alive when both sides name the same one,
  // since this record is about to point at it again.
  if (ownsAttachment && attachment != nullptr && attachment != other.attachment) delete attachment;
  sessionId = other.sessionId;
  user = other.user;
  attachment = other.attachment;
  ownsAttachment = false;
  return *this;
}

SessionInfo::~SessionInfo() {
  if (ownsAttachment && attachment != nullptr) delete attachment;
}

// The comparison is bounded by the field size, so a name that fills the field without a
// terminating zero is not read past its end.
bool SessionBase::IsUser(const UserRecord& record) {
  return strncmp(user.name, record.name, sizeof user.name) == 0;
}

void SessionBase::SetUser(UserRecord record) {
  user = record;
  sessionId = MakeId();
}

LoginSession::LoginSession(SessionClock clock) : clock_(std::move(clock)) {}

int64_t LoginSession::Now() const { return clock_ ? clock_() : SystemSessionClock(); }

void LoginSession::SetClock(SessionClock clock) { clock_ = std::move(clock); }

std::string LoginSession::MakeId() { return zb::platform::RandomHex(16); }

// Expiry is tested before the time is stored; the other way round, a request arriving after the
// limit would revive the session.
bool LoginSession::Touch() {
  if (!IsAlive()) return false;
  lastAccess = Now();
  return true;
}

bool LoginSession::IsAlive() {
  if (expired_) return false;
  // With a timeout of 300 and lastAccess 1000, the session is still alive at 1300 (300 > 300 is
  // false) and expires at 1301.
  if (Now() - lastAccess > timeout) expired_ = true;
  return !expired_;
}

void LoginSession::SetUser(UserRecord record) {
  // A new session has lastAccess 0, so without this stamp the first check could measure the idle
  // time from the clock's start and expire it at once.
  lastAccess = Now();
  SessionBase::SetUser(record);
}

SessionManager::SessionManager(UserStore* store, SessionClock clock)
    : userStore(store != nullptr ? store : new UserFileStore()), clock_(std::move(clock)) {}

SessionManager::~SessionManager() {
  // The guard is released when the body ends, before the member lock_ is itself destroyed.
  SectionLockGuard guard(&lock_);
  for (auto& entry : sessions_) delete entry.second;
  sessions_.clear();
  delete userStore;
}

int SessionManager::Login(const std::string& name, const std::string& password, LoginSession* session,
                          bool fromLoopback) {
  if (session == nullptr) return kLoginFailed;
  SectionLockGuard guard(&lock_);
  if (name.size() > 63) return kLoginNameTooLong;
  if (password.size() > 63) return kLoginPasswordTooLong;
  // Names are compared as C strings, which stop at the first NUL, so a name with text hidden
  // behind a NUL would otherwise match the shorter account name.
  if (name.empty() || name.find('\0') != std::string::npos ||
      password.find('\0') != std::string::npos) {
    return kLoginFailed;
  }
  UserRecord record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(record.name, name.data(), name.size());
  std::memcpy(record.password, password.data(), password.size());
  const bool ok = userStore->Authenticate(&record);
  if (!ok) return kLoginFailed;
  // A password everyone can look up opens no session over the network. The stored account decides
  // (record.password now holds the hash the check compared), not the text typed.
  if (!fromLoopback && IsInitialPasswordHash(record.password)) return kLoginInitialPasswordRemote;
  // CountSessions also removes expired sessions, so the cap counts live ones only. With
  // maxSessions 16 the cap is 4: an account holding 4 loses its oldest and is back at 4 after this
  // login. For maxSessions below 4 the division gives 0, and the cap becomes 1.
  if (CountSessions() > 0) EndOldestOfAccount(record, maxSessions / 4 > 0 ? maxSessions / 4 : 1);
  if (CountSessions() >= maxSessions && !EndByFairShare(record)) return kLoginTooManySessions;
  // maxSessions is a public field and may have been lowered while more sessions were open; ending
  // one is then not enough.
  if (CountSessions() >= maxSessions) return kLoginTooManySessions;

  session->SetClock(clock_);
  session->SetUser(record);
  session->openedOrder = ++logins_;
  if (session->sessionId.empty()) return kLoginFailed;  // no random bytes: no session
  auto it = sessions_.find(session->sessionId);
  if (it != sessions_.end()) {
    // Should the id already be in the table, the session stored under it is replaced and deleted,
    // because nothing else would own it afterwards.
    if (it->second != session) delete it->second;
    it->second = session;
  } else {
    sessions_.emplace(session->sessionId, session);
  }
  return kLoginOk;
}

int SessionManager::FindSession(SessionInfo* info) {
  if (info == nullptr) return kSessionUnknown;
  SectionLockGuard guard(&lock_);
  const auto it = sessions_.find(info->sessionId);
  if (it == sessions_.end()) return kSessionUnknown;
  LoginSession* session = it->second;
  // On expiry *info stays as the caller passed it. On success the caller gets its own copy of id
  // and user, which remains usable after the lock is released even if Logout deletes the session.
  if (!session->Touch()) return kSessionExpired;
  *info = static_cast<const SessionInfo&>(*session);
  return kSessionFound;
}

void SessionManager::Logout(const std::string& id) {
  SectionLockGuard guard(&lock_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  LoginSession* session = it->second;
  // The pointer is taken out before the erase invalidates the iterator, and the entry goes before
  // the object, so the table does not name a deleted session.
  sessions_.erase(it);
  delete session;
}

bool SessionManager::KnowsUser(const std::string& name) {
  if (name.empty() || name.size() >= sizeof(UserRecord::name)) return false;
  SectionLockGuard guard(&lock_);
  std::vector<UserRecord> users;
  userStore->ListUsers(&users);
  for (const UserRecord& user : users) {
    if (strncmp(user.name, name.c_str(), sizeof user.name) == 0) return true;
  }
  return false;
}

bool SessionManager::Authenticate(UserRecord* record) {
  SectionLockGuard guard(&lock_);
  return userStore->Authenticate(record);
}

int SessionManager::ChangePassword(UserRecord* record, int op) {
  SectionLockGuard guard(&lock_);
  // Only the low eight bits of op reach the store: 0x101 arrives as 1.
  return userStore->ModifyUser(record, op & 0xFF);
}

int SessionManager::CountSessions() {
  SectionLockGuard guard(&lock_);
  std::vector<std::string> expired;
  int live = 0;
  for (const auto& entry : sessions_) {
    if (entry.second->IsAlive()) {
      ++live;
    } else {
      expired.push_back(entry.first);
    }
  }
  // Removal waits until the loop is over, because erasing an entry during the range loop would
  // invalidate the iterator standing on it.
  for (const auto& id : expired) Logout(id);
  return live;
}

// Counts every stored session of the account, so expired ones must be purged first. Each pass
// rescans the table, since Logout changes it.
void SessionManager::EndOldestOfAccount(const UserRecord& record, int cap) {
  for (;;) {
    int held = 0;
    const LoginSession* oldest = nullptr;
    for (const auto& entry : sessions_) {
      if (!entry.second->IsUser(record)) continue;
      ++held;
      if (oldest == nullptr || entry.second->openedOrder < oldest->openedOrder) oldest = entry.second;
    }
    if (held < cap || oldest == nullptr) return;
    const std::string id = oldest->sessionId;  // Logout deletes the session that holds it
    Logout(id);
  }
}

// Example: four accounts hold 4 sessions each in a table of 16 and a fifth logs in. That makes 5
// accounts and a share of 16 / 5 = 3, so each of the four is above its share and may lose a
// session, if its rights allow.
bool SessionManager::EndByFairShare(const UserRecord& record) {
  // Live sessions per account (the table holds no expired ones after CountSessions).
  std::map<std::string, int> held;
  for (const auto& entry : sessions_) ++held[std::string(entry.second->user.name, strnlen(entry.second->user.name, sizeof entry.second->user.name))];
  const std::string own(record.name, strnlen(record.name, sizeof record.name));
  // The account logging in is counted before held[own] below inserts it with 0; counting
  // afterwards would still have to include it only once.
  const int accounts = static_cast<int>(held.size()) + (held.count(own) == 0 ? 1 : 0);
  const int share = std::max(1, maxSessions / std::max(1, accounts));
  // Passing the current number as the cap ends exactly one session: with 3 held, the loop stops at
  // 2.
  if (held[own] >= share) {
    // Its share is full: its own oldest session makes room.
    EndOldestOfAccount(record, held[own]);
    return true;
  }
  LoginSession* victim = nullptr;
  for (const auto& entry : sessions_) {
    LoginSession* session = entry.second;
    const UserRecord& user = session->user;
    if (session->IsUser(record)) continue;
    if (held[std::string(user.name, strnlen(user.name, sizeof user.name))] <= share) continue;
    // Only an account whose rights the login's account has every one of.
    if ((user.rights & ~record.rights) != 0 || (user.rights2 & ~record.rights2) != 0) continue;
    // Times are whole seconds, so ties are common; the session opened earlier then goes first.
    if (victim == nullptr || session->lastAccess < victim->lastAccess ||
        (session->lastAccess == victim->lastAccess && session->openedOrder < victim->openedOrder)) {
      victim = session;
    }
  }
  if (victim == nullptr) return false;
  const std::string id = victim->sessionId;  // Logout deletes the session that holds it
  Logout(id);
  return true;
}

size_t SessionManager::StoredSessions() {
  SectionLockGuard guard(&lock_);
  return sessions_.size();
}

bool SessionManager::HoldsSession(const std::string& id) {
  SectionLockGuard guard(&lock_);
  return sessions_.count(id) != 0;
}

void SessionManager::SetClock(SessionClock clock) {
  SectionLockGuard guard(&lock_);
  clock_ = std::move(clock);
  // Stored sessions get the new clock too, because their lastAccess values are compared with each
  // other and must come from one time source.
  for (auto& entry : sessions_) entry.second->SetClock(clock_);
}

}  // namespace zb
