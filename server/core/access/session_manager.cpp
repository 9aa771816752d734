#include "server/core/access/session_manager.h"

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

bool LoginSession::Touch() {
  if (!IsAlive()) return false;
  lastAccess = Now();
  return true;
}

bool LoginSession::IsAlive() {
  if (expired_) return false;
  if (Now() - lastAccess > timeout) expired_ = true;
  return !expired_;
}

void LoginSession::SetUser(UserRecord record) {
  lastAccess = Now();
  SessionBase::SetUser(record);
}

SessionManager::SessionManager(UserStore* store, SessionClock clock)
    : userStore(store != nullptr ? store : new UserFileStore()), clock_(std::move(clock)) {}

SessionManager::~SessionManager() {
  for (auto& entry : sessions) delete entry.second;
  sessions.clear();
  delete userStore;
}

int SessionManager::Login(const std::string& name, const std::string& password, LoginSession* session,
                          bool fromLoopback) {
  if (session == nullptr) return kLoginFailed;
  SectionLockGuard guard(&lock);
  if (name.size() > 63) return kLoginNameTooLong;
  if (password.size() > 63) return kLoginPasswordTooLong;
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
  // A password everyone can look up opens no session over the network.
  if (!fromLoopback && IsInitialPassword(password)) return kLoginInitialPasswordRemote;
  if (CountSessions() > 0) MakeRoomForAccount(record);
  // A full table gives way to a right password: the least recently used session of another
  // account ends (the account's own sessions are within its share after MakeRoomForAccount).
  if (CountSessions() >= maxSessions) EndLeastRecentlyUsedOfOthers(record);
  if (CountSessions() >= maxSessions) return kLoginTooManySessions;

  session->SetClock(clock_);
  session->SetUser(record);
  session->openedOrder = ++logins_;
  if (session->sessionId.empty()) return kLoginFailed;  // no random bytes: no session
  auto it = sessions.find(session->sessionId);
  if (it != sessions.end()) {
    if (it->second != session) delete it->second;
    it->second = session;
  } else {
    sessions.emplace(session->sessionId, session);
  }
  return kLoginOk;
}

int SessionManager::FindSession(SessionInfo* info) {
  if (info == nullptr) return kSessionUnknown;
  SectionLockGuard guard(&lock);
  const auto it = sessions.find(info->sessionId);
  if (it == sessions.end()) return kSessionUnknown;
  LoginSession* session = it->second;
  if (!session->Touch()) return kSessionExpired;
  *info = static_cast<const SessionInfo&>(*session);
  return kSessionFound;
}

void SessionManager::Logout(const std::string& id) {
  SectionLockGuard guard(&lock);
  const auto it = sessions.find(id);
  if (it == sessions.end()) return;
  LoginSession* session = it->second;
  sessions.erase(it);
  delete session;
}

bool SessionManager::KnowsUser(const std::string& name) {
  if (name.empty() || name.size() >= sizeof(UserRecord::name)) return false;
  SectionLockGuard guard(&lock);
  std::vector<UserRecord> users;
  userStore->ListUsers(&users);
  for (const UserRecord& user : users) {
    if (strncmp(user.name, name.c_str(), sizeof user.name) == 0) return true;
  }
  return false;
}

bool SessionManager::Authenticate(UserRecord* record) {
  SectionLockGuard guard(&lock);
  return userStore->Authenticate(record);
}

int SessionManager::ChangePassword(UserRecord* record, int op) {
  SectionLockGuard guard(&lock);
  return userStore->ModifyUser(record, op & 0xFF);
}

int SessionManager::CountSessions() {
  SectionLockGuard guard(&lock);
  std::vector<std::string> expired;
  int live = 0;
  for (const auto& entry : sessions) {
    if (entry.second->IsAlive()) {
      ++live;
    } else {
      expired.push_back(entry.first);
    }
  }
  for (const auto& id : expired) Logout(id);
  return live;
}

void SessionManager::MakeRoomForAccount(const UserRecord& record) {
  SectionLockGuard guard(&lock);
  const int share = maxSessions / 4 > 0 ? maxSessions / 4 : 1;
  for (;;) {
    int held = 0;
    const LoginSession* oldest = nullptr;
    for (const auto& entry : sessions) {
      if (!entry.second->IsUser(record)) continue;
      ++held;
      if (oldest == nullptr || entry.second->openedOrder < oldest->openedOrder) oldest = entry.second;
    }
    if (held < share || oldest == nullptr) return;
    const std::string id = oldest->sessionId;  // Logout deletes the session that holds it
    Logout(id);
  }
}

void SessionManager::EndLeastRecentlyUsedOfOthers(const UserRecord& record) {
  SectionLockGuard guard(&lock);
  LoginSession* victim = nullptr;
  for (const auto& entry : sessions) {
    LoginSession* session = entry.second;
    if (session->IsUser(record)) continue;
    if (victim == nullptr || session->lastAccess < victim->lastAccess ||
        (session->lastAccess == victim->lastAccess && session->openedOrder < victim->openedOrder)) {
      victim = session;
    }
  }
  if (victim == nullptr) return;
  const std::string id = victim->sessionId;  // Logout deletes the session that holds it
  Logout(id);
}

void SessionManager::SetClock(SessionClock clock) {
  SectionLockGuard guard(&lock);
  clock_ = std::move(clock);
  for (auto& entry : sessions) entry.second->SetClock(clock_);
}

}  // namespace zb
