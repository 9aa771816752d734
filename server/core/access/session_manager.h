// Sessions of the web GUI and the session manager that owns them and the user store.
//
// A session is opened by a successful login and named by an unguessable id (128 random bits from
// the kernel, written as 32 lower-case hexadecimal characters); every request names it in the
// parameter "userid". A session idle for more than 300 seconds expires; at most 16 are live, and
// one account holds at most a quarter of them (a login of an account at its cap ends that
// account's oldest session). A full table is shared fairly: the share of an account is the table
// divided among the accounts that hold sessions (the one logging in counted too). A login whose
// account already holds its share ends that account's own oldest session; otherwise the least
// recently used session of an account above its share ends, but only of an account whose rights
// the login's account has all of (a rightless account never ends the session of one with more
// rights). When no session qualifies the login is refused (kLoginTooManySessions), so no account
// keeps another out of its share. Session ids are never printed or logged.
//
// Time comes from a clock that the manager hands to every session it accepts (whole seconds);
// tests inject their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "server/core/access/user_record.h"
#include "server/core/access/user_store.h"
#include "server/core/runtime/logged_object.h"
#include "server/core/runtime/section_lock.h"

namespace zb {

// Whole seconds; the default reads a monotonic clock (seconds since an arbitrary start).
using SessionClock = std::function<int64_t()>;
int64_t SystemSessionClock();

// Something a session may carry along; deleted with the session record that owns it.
class SessionAttachment {
 public:
  virtual ~SessionAttachment() = default;
};

// SessionInfo: a session id with the session's user record. A copy (constructor or assignment)
// copies sessionId and user, shares attachment and does not own it, so a copy never deletes the
// attachment; the destructor deletes an owned attachment. Used by one thread at a time.
struct SessionInfo {
  SessionInfo() = default;
  SessionInfo(const SessionInfo& other);
  virtual SessionInfo& operator=(const SessionInfo& other);
  virtual ~SessionInfo();

  std::string sessionId;
  UserRecord user{};                         // as the user store returned it at login
  SessionAttachment* attachment = nullptr;   // null in every session a login creates
  bool ownsAttachment = true;
};

// SessionBase: the abstract session.
class SessionBase : public SessionInfo {
 public:
  // The id of a new session.
  virtual std::string MakeId() = 0;
  // Refreshes the idle timer; false (and no refresh) when the session has expired.
  virtual bool Touch() = 0;
  // True while the session has not expired.
  virtual bool IsAlive() = 0;
  // True when the session's user name equals record.name exactly (case-sensitive).
  virtual bool IsUser(const UserRecord& record);
  ~SessionBase() override = default;
  // Copies the record into user, then sets sessionId from MakeId.
  virtual void SetUser(UserRecord record);
};

// LoginSession: the web GUI's session with its idle timer.
class LoginSession : public SessionBase {
 public:
  static constexpr int64_t kDefaultTimeout = 300;

  // A session with the given clock (null: the system clock).
  explicit LoginSession(SessionClock clock = nullptr);

  // 32 lower-case hexadecimal characters of 16 random bytes; empty when the kernel cannot supply
  // random bytes (the manager then refuses the login).
  std::string MakeId() override;
  // Not alive (IsAlive): false; otherwise lastAccess = now, true.
  bool Touch() override;
  // now - lastAccess <= timeout, and the session was never found expired before: once expired it
  // stays expired, even if a clock later reads an earlier time.
  bool IsAlive() override;
  // lastAccess = now, then SessionBase::SetUser.
  void SetUser(UserRecord record) override;
  ~LoginSession() override = default;

  // Replaces the clock (the manager gives every accepted session its own).
  void SetClock(SessionClock clock);

  int64_t lastAccess = 0;             // the last time the session was used, in seconds
  uint64_t openedOrder = 0;           // the manager's count of logins when this one opened it
  int64_t timeout = kDefaultTimeout;  // seconds of idleness after which the session expires

 private:
  int64_t Now() const;
  SessionClock clock_;
  bool expired_ = false;
};

// Results of SessionManager::Login.
inline constexpr int kLoginOk = 0;
inline constexpr int kLoginFailed = 1;        // wrong name or password, empty name, null session
inline constexpr int kLoginTooManySessions = 3;
inline constexpr int kLoginNameTooLong = 5;   // 64 characters or longer
inline constexpr int kLoginPasswordTooLong = 6;
inline constexpr int kLoginInitialPasswordRemote = 7;  // right, but an initial password from afar

// Results of SessionManager::FindSession.
inline constexpr int kSessionFound = 0;
inline constexpr int kSessionUnknown = 1;
inline constexpr int kSessionExpired = 4;

// SessionManager: owns the sessions and the user store. The web GUI handler creates it in its
// constructor and deletes it in its destructor. Every operation runs under the manager's own
// re-entrant lock, so any thread may call any operation; the web GUI calls it inside its response
// and dispatch locks.
class SessionManager : public LoggedObject {
 public:
  static constexpr int kMaxSessions = 16;
  static constexpr int kMaxSessionsPerAccount = kMaxSessions / 4;

  // Takes ownership of `store` (null: a new UserFileStore). `clock` null: the system clock.
  explicit SessionManager(UserStore* store = nullptr, SessionClock clock = nullptr);
  ~SessionManager() override;

  // Checks name and password against the user store and opens `session`. On 0 the manager owns
  // `session`; on any other result the caller still owns it. Names or passwords with a NUL
  // character fail like a wrong password. An account that already holds its cap
  // (kMaxSessionsPerAccount live sessions) loses its oldest session to the new one; when the table
  // is still full, a session ends by fair share (see the top of this file) or, when none may,
  // kLoginTooManySessions answers and nothing changes.
  // An account whose stored password is still an initial one (IsInitialPasswordHash) logs in only
  // from this machine: with `fromLoopback` false (the caller's judgement: a loopback peer that also
  // named a loopback host) any password the check accepts for it answers kLoginInitialPasswordRemote
  // and opens nothing (the password must be changed locally first).
  int Login(const std::string& name, const std::string& password, LoginSession* session,
            bool fromLoopback = true);

  // Looks up info->sessionId. 0: found and alive; the session's SessionInfo part (id, user,
  // attachment shared) is copied into *info and its idle timer refreshed. 1: no such session
  // (also for a null info). 4: found but expired (it stays until CountSessions or Logout).
  int FindSession(SessionInfo* info);

  // Removes the session with this id and deletes it; an unknown id changes nothing.
  void Logout(const std::string& id);

  // True when the user store has an ordinary user named `name` (exactly). A store that cannot be
  // read knows nobody.
  bool KnowsUser(const std::string& name);

  // The user store's password check (see UserStore::Authenticate).
  bool Authenticate(UserRecord* record);

  // The user store's ModifyUser (the settings pages pass op 1, change password, with the user name
  // and the new clear password). 0 done; 1 failed; 2 already exists; 3 no such user.
  int ChangePassword(UserRecord* record, int op = 1);

  // Deletes every expired session and returns the number of live ones.
  int CountSessions();

  // Replaces the clock for the manager and every session it holds (test builds and tests).
  void SetClock(SessionClock clock);

  // The user store (owned by the manager).
  UserStore* GetUserStore() { return userStore; }

  // Sessions in the table, live or expired and not yet removed; whether it holds `id`.
  size_t StoredSessions();
  bool HoldsSession(const std::string& id);

  int maxSessions = kMaxSessions;
  UserStore* userStore;  // owned

 private:
  // Ends the oldest sessions of record's account until it holds fewer than `cap`.
  void EndOldestOfAccount(const UserRecord& record, int cap) REQUIRES(lock_);
  // Makes room in a full table for a login of record's account by fair share (top of this file):
  // true when a session ended.
  bool EndByFairShare(const UserRecord& record) REQUIRES(lock_);

  SectionLock lock_;
  std::map<std::string, LoginSession*> sessions_ GUARDED_BY(lock_);  // owned
  SessionClock clock_ GUARDED_BY(lock_);
  uint64_t logins_ GUARDED_BY(lock_) = 0;
};

}  // namespace zb
