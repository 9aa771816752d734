#include "server/core/access/session_manager.h"

#include <gtest/gtest.h>

#include <ctime>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "server/core/access/cgi_admission.h"
#include "server/core/access/user_file.h"
#include "server/core/runtime/tests/access_test_env.h"

namespace zb {

namespace {

// A clock the test steps by hand.
struct TestClock {
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1'600'000'000);
  SessionClock Fn() const {
    auto n = now;
    return [n] { return n->load(); };
  }
  void Advance(int64_t seconds) { *now += seconds; }
};

class SessionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    access_test::FreshDataFolder();
    InitUserFile();  // the default user RAID with the factory password
    manager = std::make_unique<SessionManager>(nullptr, clock.Fn());
  }

  void AddUser(const std::string& name, const std::string& password, uint32_t rights = 0x7f) {
    UserRecord r;
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.name, name.c_str(), sizeof r.name - 1);
    std::strncpy(r.password, password.c_str(), sizeof r.password - 1);
    r.rights = rights;
    ASSERT_EQ(manager->GetUserStore()->ModifyUser(&r, 0), 0) << name;
  }

  // Logs in; on success returns the new session id, else "" and the result in *result.
  std::string LogIn(const std::string& name, const std::string& password, int* result = nullptr) {
    auto* session = new LoginSession();
    const int r = manager->Login(name, password, session);
    if (result != nullptr) *result = r;
    if (r != kLoginOk) {
      delete session;  // the caller still owns it
      return std::string();
    }
    return session->sessionId;
  }

  int Find(const std::string& id, SessionInfo* out = nullptr) {
    SessionInfo info;
    info.sessionId = id;
    const int r = manager->FindSession(&info);
    if (out != nullptr) *out = info;
    return r;
  }

  TestClock clock;
  std::unique_ptr<SessionManager> manager;
};

TEST_F(SessionManagerTest, LoginGivesAnUnguessableIdAndTheStoredUser) {
  AddUser("alice", "secret", 0x7f);
  const std::string id = LogIn("alice", "secret");
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id.find("alice"), std::string::npos);

  SessionInfo info;
  ASSERT_EQ(Find(id, &info), kSessionFound);
  EXPECT_EQ(info.sessionId, id);
  EXPECT_STREQ(info.user.name, "alice");
  EXPECT_EQ(info.user.rights, 0x7fu);
  EXPECT_EQ(std::strlen(info.user.password), 32u);  // the hash, never the clear password
  EXPECT_EQ(std::string(info.user.password).find("secret"), std::string::npos);
  EXPECT_EQ(info.attachment, nullptr);
  EXPECT_EQ(manager->CountSessions(), 1);
}

TEST_F(SessionManagerTest, RefusedLogins) {
  AddUser("alice", "secret");
  AddUser(std::string(63, 'L'), "pw");
  struct Case {
    std::string name;
    std::string password;
    int result;
  };
  const Case cases[] = {
      {"alice", "wrong", kLoginFailed},
      {"Alice", "secret", kLoginFailed},
      {"bob", "secret", kLoginFailed},
      {"", "", kLoginFailed},
      {"", "secret", kLoginFailed},
      {std::string("alice\0x", 7), "secret", kLoginFailed},
      {"alice", std::string("secret\0x", 8), kLoginFailed},
      {std::string(64, 'L'), "pw", kLoginNameTooLong},
      {"alice", std::string(64, 's'), kLoginPasswordTooLong},
      {std::string(63, 'L'), "pw", kLoginOk},
      {"alice", "secret", kLoginOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 10) + "/" + c.password.substr(0, 10));
    int result = -1;
    LogIn(c.name, c.password, &result);
    EXPECT_EQ(result, c.result);
  }
  EXPECT_EQ(manager->CountSessions(), 2);
  EXPECT_EQ(manager->Login("alice", "secret", nullptr), kLoginFailed);
}

TEST_F(SessionManagerTest, TwoLoginsOfOneUserAreTwoSessions) {
  const std::string a = LogIn("RAID", "nvl");
  const std::string b = LogIn("RAID", "nvl");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(manager->CountSessions(), 2);
}

TEST_F(SessionManagerTest, LogoutEndsOnlyThatSession) {
  const std::string a = LogIn("RAID", "nvl");
  const std::string b = LogIn("RAID", "nvl");
  manager->Logout("not-a-session");
  manager->Logout("");
  EXPECT_EQ(manager->CountSessions(), 2);
  manager->Logout(a);
  EXPECT_EQ(Find(a), kSessionUnknown);
  EXPECT_EQ(Find(b), kSessionFound);
  EXPECT_EQ(manager->CountSessions(), 1);
  EXPECT_EQ(Find(""), kSessionUnknown);
  EXPECT_EQ(manager->FindSession(nullptr), kSessionUnknown);
}

TEST_F(SessionManagerTest, IdleExpiryAfterThreeHundredSeconds) {
  const std::string id = LogIn("RAID", "nvl");
  clock.Advance(300);
  EXPECT_EQ(Find(id), kSessionFound);  // exactly 300 s idle: alive, and refreshed
  clock.Advance(300);
  EXPECT_EQ(Find(id), kSessionFound);
  clock.Advance(301);
  EXPECT_EQ(Find(id), kSessionExpired);
  EXPECT_EQ(Find(id), kSessionExpired);  // an expired session is not refreshed
  EXPECT_EQ(manager->StoredSessions(), 1u);  // it stays until the next count
  EXPECT_EQ(manager->CountSessions(), 0);
  EXPECT_EQ(Find(id), kSessionUnknown);
}

TEST_F(SessionManagerTest, ClockSetBackNeverRevivesAnExpiredSession) {
  const std::string id = LogIn("RAID", "nvl");
  clock.Advance(301);
  EXPECT_EQ(Find(id), kSessionExpired);
  clock.Advance(-3600);  // the clock goes back an hour
  EXPECT_EQ(Find(id), kSessionExpired);
  EXPECT_EQ(manager->CountSessions(), 0);
  EXPECT_EQ(Find(id), kSessionUnknown);
}

TEST(SessionClockTest, SystemClockIsMonotonic) {
  const int64_t a = SystemSessionClock();
  const int64_t b = SystemSessionClock();
  EXPECT_GE(b, a);
  // A monotonic clock does not count from 1970: it stays far below the wall clock's seconds.
  EXPECT_LT(a, static_cast<int64_t>(std::time(nullptr)) - 86400 * 365);
}

TEST_F(SessionManagerTest, SixteenSessionsAtMostAndAFullTableGivesWayToARightPassword) {
  // Four accounts hold four sessions each: the table is full.
  const std::vector<std::string> users = {"RAID", "u1", "u2", "u3"};
  for (size_t u = 1; u < users.size(); ++u) AddUser(users[u], "nvl", 0);
  std::vector<std::string> ids;
  for (int i = 0; i < SessionManager::kMaxSessions; ++i) {
    clock.Advance(1);
    const std::string id = LogIn(users[static_cast<size_t>(i) / 4], "nvl");
    ASSERT_FALSE(id.empty()) << i;
    ids.push_back(id);
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 16u);  // all distinct
  AddUser("late", "nvl", 0);
  AddUser("later", "nvl", 0);
  // Every session is used again, in an order of its own; the one used longest ago ends for each
  // new account's login, whatever account holds it and however recently it was opened.
  const std::vector<size_t> useOrder = {9, 0, 15, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14};
  for (size_t i : useOrder) {
    clock.Advance(1);
    ASSERT_EQ(Find(ids[i]), kSessionFound) << i;
  }
  int result = -1;
  // A wrong password ends nothing.
  EXPECT_TRUE(LogIn("late", "wrong", &result).empty());
  EXPECT_EQ(result, kLoginFailed);
  for (const auto& id : ids) EXPECT_TRUE(manager->HoldsSession(id));
  clock.Advance(1);
  EXPECT_FALSE(LogIn("late", "nvl", &result).empty());
  EXPECT_EQ(result, kLoginOk);
  EXPECT_FALSE(manager->HoldsSession(ids[9]));
  clock.Advance(1);
  EXPECT_FALSE(LogIn("later", "nvl", &result).empty());
  // RAID's session ids[0] was used longer ago, but RAID has rights that "later" lacks: the least
  // recently used session of a rightless account above its share (u3's ids[15]) ends instead.
  EXPECT_TRUE(manager->HoldsSession(ids[0]));
  EXPECT_FALSE(manager->HoldsSession(ids[15]));
  EXPECT_EQ(manager->CountSessions(), 16);

  // An account at its cap gives way itself: RAID's next login ends RAID's oldest session, even
  // when others are used less recently.
  for (size_t i = 5; i < ids.size(); ++i) {
    clock.Advance(1);
    if (i != 9 && i != 15) {
      ASSERT_EQ(Find(ids[i]), kSessionFound) << i;
    }
  }
  clock.Advance(1);
  EXPECT_FALSE(LogIn("RAID", "nvl", &result).empty());
  for (size_t i : {1, 2, 3}) EXPECT_TRUE(manager->HoldsSession(ids[i])) << i;
  EXPECT_FALSE(manager->HoldsSession(ids[0]));
  for (size_t i = 4; i < 15; ++i) EXPECT_EQ(manager->HoldsSession(ids[i]), i != 9) << i;
  EXPECT_EQ(manager->CountSessions(), 16);
  // Idle sessions still expire and make room first.
  clock.Advance(301);
  EXPECT_FALSE(LogIn("late", "nvl").empty());
  EXPECT_EQ(manager->CountSessions(), 1);
}

TEST_F(SessionManagerTest, AnAccountHoldsAQuarterOfTheTableAndItsNextLoginEndsItsOldest) {
  AddUser("guest", "pw", 0);  // an account without any right
  std::vector<std::string> guest;
  for (int i = 0; i < SessionManager::kMaxSessions; ++i) {
    clock.Advance(1);
    int result = -1;
    guest.push_back(LogIn("guest", "pw", &result));
    ASSERT_EQ(result, kLoginOk) << i;
  }
  // The account never held more than its share: every login past it ended its oldest session.
  EXPECT_EQ(manager->CountSessions(), SessionManager::kMaxSessions / 4);
  for (size_t i = 0; i < guest.size(); ++i) {
    EXPECT_EQ(Find(guest[i]), i + 4 < guest.size() ? kSessionUnknown : kSessionFound) << i;
  }
  // The oldest is the one opened first, even when it was used last.
  clock.Advance(1);
  EXPECT_EQ(Find(guest[12]), kSessionFound);
  ASSERT_FALSE(LogIn("guest", "pw").empty());
  EXPECT_EQ(Find(guest[12]), kSessionUnknown);
  EXPECT_EQ(Find(guest[13]), kSessionFound);
  // Every other account still logs in.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(LogIn("RAID", "nvl").empty()) << i;
  EXPECT_EQ(manager->CountSessions(), 8);
}

// Rightless accounts that keep logging in again whenever a session of theirs ends never end the
// session of an account that holds no more than its share, nor one with more rights; a rightless
// login into a table that only such sessions fill is refused and ends nothing.
TEST_F(SessionManagerTest, AFullTableIsSharedFairlyAndByRights) {
  const std::vector<std::string> crowd = {"u1", "u2", "u3", "u4"};
  for (const auto& name : crowd) AddUser(name, "pw", 0);
  std::vector<std::string> held;
  for (const auto& name : crowd) {
    for (int i = 0; i < SessionManager::kMaxSessionsPerAccount; ++i) {
      clock.Advance(1);
      held.push_back(LogIn(name, "pw"));
      ASSERT_FALSE(held.back().empty()) << name << i;
    }
  }
  clock.Advance(1);
  int result = -1;
  const std::string admin = LogIn("RAID", "nvl", &result);
  ASSERT_EQ(result, kLoginOk);
  // The crowd logs in again and again, most recently used of all; the administrator's session,
  // used less recently than any of theirs, stays.
  for (int round = 0; round < 40; ++round) {
    clock.Advance(1);
    for (const auto& id : held) (void)Find(id);
    EXPECT_FALSE(LogIn(crowd[static_cast<size_t>(round) % crowd.size()], "pw", &result).empty()) << round;
    EXPECT_EQ(result, kLoginOk) << round;
    ASSERT_EQ(Find(admin), kSessionFound) << round;
    clock.Advance(1);
  }

  // A table of accounts with rights: a rightless login ends none of their sessions.
  manager = std::make_unique<SessionManager>(nullptr, clock.Fn());
  const std::vector<std::string> admins = {"a1", "a2", "a3", "a4"};
  for (const auto& name : admins) AddUser(name, "pw", 0x7f);
  AddUser("nobody", "pw", 0);
  std::vector<std::string> ids;
  for (const auto& name : admins) {
    for (int i = 0; i < SessionManager::kMaxSessionsPerAccount; ++i) ids.push_back(LogIn(name, "pw"));
  }
  clock.Advance(1);
  EXPECT_TRUE(LogIn("nobody", "pw", &result).empty());
  EXPECT_EQ(result, kLoginTooManySessions);
  for (const auto& id : ids) EXPECT_TRUE(manager->HoldsSession(id));
}

// An initial password (the factory one or the installation's) opens a session only from this
// machine; a changed one from anywhere. Wrong passwords fail alike from everywhere.
TEST_F(SessionManagerTest, AnInitialPasswordLogsInOnlyFromTheLoopback) {
  // Longer than the part of a password the check compares: a text that differs only after it is
  // accepted for the account, and so is just as initial.
  ASSERT_TRUE(zb::platform::ProfileWriteString("Default Card", "Initial Password", "Factory-Secret-2026!",
                                               access_test::IniPath()));
  AddUser("factory", "nvl", 0);
  AddUser("configured", "Factory-Secret-2026!", 0);
  AddUser("changed", "own-choice", 0);
  const struct {
    const char* peer;
    bool loopback;
  } peers[] = {{"127.0.0.1", true}, {"127.8.9.10", true}, {"::1", true}, {"::ffff:127.0.0.1", true},
               {"192.0.2.7", false}, {"::ffff:192.0.2.7", false}, {"2001:db8::1", false}, {"", false}};
  const struct {
    const char* user;
    const char* password;
    bool initial;
  } accounts[] = {{"RAID", "nvl", true}, {"factory", "nvl", true}, {"configured", "Factory-Secret-2026!", true},
                  {"configured", "Factory-Secret-2X", true}, {"configured", "Factory-Secret-2026! and more", true},
                  {"changed", "own-choice", false}};
  for (const auto& p : peers) {
    for (const auto& a : accounts) {
      auto* session = new LoginSession();
      const int result = manager->Login(a.user, a.password, session, IsLoopbackPeer(p.peer));
      EXPECT_EQ(result, p.loopback || !a.initial ? kLoginOk : kLoginInitialPasswordRemote) << a.user << " " << p.peer;
      if (result != kLoginOk) delete session;
      auto* wrong = new LoginSession();
      EXPECT_EQ(manager->Login(a.user, "not-it", wrong, IsLoopbackPeer(p.peer)), kLoginFailed) << a.user << p.peer;
      delete wrong;
    }
  }
  EXPECT_EQ(manager->CountSessions(), 16);  // each account at its share
}

TEST_F(SessionManagerTest, WrongPasswordIsCheckedBeforeTheLimit) {
  for (int i = 0; i < SessionManager::kMaxSessions; ++i) ASSERT_FALSE(LogIn("RAID", "nvl").empty());
  int result = -1;
  LogIn("RAID", "bad", &result);
  EXPECT_EQ(result, kLoginFailed);
}

TEST_F(SessionManagerTest, ChangePasswordThroughTheManager) {
  UserRecord r;
  std::memset(&r, 0, sizeof r);
  std::strcpy(r.name, "RAID");
  std::strcpy(r.password, "fresh-one");
  EXPECT_EQ(manager->ChangePassword(&r), 0);
  EXPECT_FALSE(access_test::Exists(PromptFilePath()));
  int result = -1;
  LogIn("RAID", "nvl", &result);
  EXPECT_EQ(result, kLoginFailed);
  EXPECT_FALSE(LogIn("RAID", "fresh-one").empty());

  std::memset(&r, 0, sizeof r);
  std::strcpy(r.name, "nobody");
  std::strcpy(r.password, "x");
  EXPECT_EQ(manager->ChangePassword(&r, 1), kModifyUserNotFound);

  UserRecord check;
  std::memset(&check, 0, sizeof check);
  std::strcpy(check.name, "RAID");
  std::strcpy(check.password, "fresh-one");
  EXPECT_TRUE(manager->Authenticate(&check));
  EXPECT_EQ(check.rights, 0xffffffffu);
}

TEST(SessionInfoTest, CopiesShareTheAttachmentButNeverDeleteIt) {
  struct Counted : SessionAttachment {
    explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
    ~Counted() override { --*alive_; }
    int* alive_;
  };
  int alive = 0;
  {
    SessionInfo owner;
    owner.sessionId = "x";
    owner.attachment = new Counted(&alive);
    owner.ownsAttachment = true;
    {
      SessionInfo copy(owner);
      EXPECT_EQ(copy.attachment, owner.attachment);
      EXPECT_FALSE(copy.ownsAttachment);
      SessionInfo assigned;
      assigned = owner;
      EXPECT_EQ(assigned.attachment, owner.attachment);
      EXPECT_FALSE(assigned.ownsAttachment);
      assigned = assigned;  // self-assignment changes nothing
      EXPECT_EQ(assigned.sessionId, "x");
    }
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
}

TEST_F(SessionManagerTest, ConcurrentLoginsFindsAndLogouts) {
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto* s = new LoginSession();
        if (manager->Login("RAID", "nvl", s) != kLoginOk) {
          delete s;
          continue;
        }
        const std::string id = s->sessionId;  // read before anyone else may log it out
        SessionInfo info;
        info.sessionId = id;
        if (manager->FindSession(&info) == kSessionFound) ++ok;
        manager->Logout(id);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(manager->CountSessions(), 0);
}

}  // namespace

}  // namespace zb
