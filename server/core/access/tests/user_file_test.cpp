#include "server/core/access/user_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/access/password_hash.h"
#include "server/core/access/user_store.h"
#include "server/core/runtime/result_code.h"
#include "server/core/runtime/tests/access_test_env.h"

namespace zb {

using access_test::Exists;
using access_test::ModeOf;
using access_test::ReadText;

namespace {

std::string HashOf(const std::string& password) {
  char buffer[64] = {};
  std::strncpy(buffer, password.c_str(), 63);
  HashPassword(buffer);
  return buffer;
}

UserRecord MakeUser(const std::string& name, const std::string& password, uint32_t rights = 0x7f,
                    uint32_t flags = 0, const std::string& description = "") {
  UserRecord r;
  std::memset(&r, 0, sizeof r);
  // A 64-character name fills the buffer without a terminator, on purpose.
  std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name));
  std::strncpy(r.password, password.c_str(), sizeof r.password - 1);
  std::strncpy(r.description, description.c_str(), sizeof r.description - 1);
  r.rights = rights;
  r.flags = flags;
  return r;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

bool CanLogIn(const std::string& name, const std::string& password) {
  UserRecord r = MakeUser(name, password);
  return CheckUserPassword(&r) == 0;
}

class UserFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = access_test::FreshDataFolder();
    userFile = UserFilePath();
  }
  void WriteUserFile(const std::string& text) {
    ASSERT_TRUE(access_test::ProcessFolder::Get().WriteFile(userFile, text));
  }
  std::string data;
  std::string userFile;
  UserFileStore store;
};

TEST(ParseUserLineTest, Table) {
  const std::string h = HashOf("pw");
  struct Case {
    std::string line;
    bool user;
    bool comment;
    std::string name;
    uint32_t rights, rights2, flags;
    std::string description;
  };
  const Case cases[] = {
      {"  # a word\r\n", false, true, "", 0, 0, 0, ""},
      {"#x", false, true, "", 0, 0, 0, ""},
      {"a:b:c:d\n", false, false, "", 0, 0, 0, ""},  // four fields
      {"alice:" + h + ":7f:0:1:Operator\r\n", true, false, "alice", 0x7f, 0, 1, "Operator\n"},
      {"alice:" + h + ":7f:0:1:Operator\n", true, false, "alice", 0x7f, 0, 1, "Operator\n"},
      {"sys\\Ops:" + h + ":1:2:3:x", true, false, "Ops", 1, 2, 3, "x"},
      {"SYS\\Ops:" + h + ":1:2:3:x", true, false, "Ops", 1, 2, 3, "x"},
      {"sys\\Ops:" + h + ":1:2:1:x", true, false, "sys\\Ops", 1, 2, 1, "x"},  // not an account
      {"bob:::::", true, false, "bob", 0, 0, 0, ""},
      {" bob:" + h + ":ffffffff:ffffffff:1:a:b:c", true, false, " bob", 0xffffffff, 0xffffffff, 1,
       "a:b:c"},
      {std::string(70, 'n') + ":" + h + ":1:0:1:", true, false, std::string(63, 'n'), 1, 0, 1, ""},
      {"carl:" + h + ":1:0:1:" + std::string(200, 'd'), true, false, "carl", 1, 0, 1,
       std::string(127, 'd')},
      {"dave:" + h + ":1:0:1:" + std::string(2100, 'd') + "\r\n", true, false, "dave", 1, 0, 1,
       std::string(127, 'd')},  // a long description written by hand: the user stays
      {std::string(2047, 'e') + ":" + h + ":1:0:1:x", false, false, "", 0, 0, 0, ""},  // fields past 2,047
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    std::string copy = c.line;
    UserRecord r;
    std::memset(&r, 0xAB, sizeof r);
    bool comment = true;
    EXPECT_EQ(ParseUserLine(copy.data(), &r, &comment), c.user);
    EXPECT_EQ(comment, c.comment);
    EXPECT_EQ(copy, c.line);  // the line is left as it was
    if (!c.user) continue;
    EXPECT_EQ(std::string(r.name), c.name);
    EXPECT_EQ(r.rights, c.rights);
    EXPECT_EQ(r.rights2, c.rights2);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(std::string(r.description), c.description);
    EXPECT_EQ(r.reserved, 0u);
  }
}

TEST_F(UserFileTest, EmptyDataFolderGetsTheDefaultUser) {
  InitUserFile();
  const auto lines = LinesOf(ReadText(userFile));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "RAID:" + HashOf("nvl") +
                          ":ffffffff:ffffffff:1:Automatically created user for management");
  EXPECT_TRUE(Exists(PromptFilePath()));
  EXPECT_EQ(DefaultUserCreated.load(), 1);
  EXPECT_EQ(PasswordPromptState.load(), 1);
  EXPECT_EQ(ModeOf(userFile), 0600u);
  EXPECT_TRUE(CanLogIn("RAID", "nvl"));
  EXPECT_FALSE(CanLogIn("RAID", "nvm"));
  EXPECT_FALSE(CanLogIn("raid", "nvl"));

  // The next pass keeps the user, creates nothing and follows the marker.
  InitUserFile();
  EXPECT_EQ(LinesOf(ReadText(userFile)).size(), 1u);
  EXPECT_EQ(DefaultUserCreated.load(), 0);
  EXPECT_EQ(PasswordPromptState.load(), 1);
}

TEST_F(UserFileTest, InitialPasswordIsASettingOfTheInstallation) {
  ASSERT_TRUE(zb::platform::ProfileWriteString("Default Card", "Initial Password", "s3cret!",
                                               access_test::IniPath()));
  InitUserFile();
  EXPECT_TRUE(CanLogIn("RAID", "s3cret!"));
  EXPECT_FALSE(CanLogIn("RAID", "nvl"));
}

TEST_F(UserFileTest, StartupPassKeepsCommentsAndValidUsersOnly) {
  const std::string h = HashOf("pw");
  WriteUserFile("  # admins\r\n"
                "old:" + h + ":1:0:0:gone\r\n"
                "a:b:c:d\r\n"
                "alice:" + h + ":7f:0:1:Operator\r\n"
                "junk without colons\r\n"
                "bob:" + h + ":1:0:13:kept\n");
  InitUserFile();
  EXPECT_EQ(ReadText(userFile), "  # admins\r\nalice:" + h + ":7f:0:1:Operator\r\nbob:" + h +
                                    ":1:0:13:kept\r\n");
  EXPECT_EQ(DefaultUserCreated.load(), 0);
  EXPECT_EQ(PasswordPromptState.load(), 0);
  EXPECT_EQ(ModeOf(userFile), 0600u);
}

// A CR belongs to the line end only before LF: a hand-edited file whose last line ends in a lone CR
// keeps that CR in the line's text (the user stays; the rewrite ends the line with CR LF after it).
TEST_F(UserFileTest, ALoneCarriageReturnAtTheEndStaysInTheLastLine) {
  const std::string h = HashOf("pw");
  WriteUserFile("alice:" + h + ":7f:0:1:Operator\r\nbob:" + h + ":1:0:13:kept\r");
  InitUserFile();
  EXPECT_EQ(ReadText(userFile), "alice:" + h + ":7f:0:1:Operator\r\nbob:" + h + ":1:0:13:kept\r\r\n");
}

// A user whose line is longer than 2,047 characters (a long description written by hand) stays a
// user through the start-up pass: its first 2,047 characters are read.
TEST_F(UserFileTest, StartupPassKeepsAUserWithALongLine) {
  const std::string h = HashOf("pw");
  WriteUserFile("carol:" + h + ":7f:0:1:" + std::string(3000, 'd') + "\r\nalice:" + h + ":7f:0:1:Operator\r\n");
  InitUserFile();
  const std::string text = ReadText(userFile);
  EXPECT_EQ(text.rfind("carol:" + h + ":7f:0:1:ddd", 0), 0u) << text.substr(0, 120);
  EXPECT_NE(text.find("\r\nalice:" + h + ":7f:0:1:Operator\r\n"), std::string::npos);
  EXPECT_EQ(DefaultUserCreated.load(), 0);
}

// A data folder where nothing can be made: the start says which file could not be made, instead
// of every login failing without a word.
TEST_F(UserFileTest, AFileThatCannotBeMadeIsNamedAtStart) {
  ASSERT_EQ(::rmdir(data.c_str()), 0);
  ASSERT_TRUE(access_test::ProcessFolder::Get().WriteFile(data, "not a folder"));
  ::testing::internal::CaptureStdout();
  InitUserFile();
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("Error      : The user file \"" + userFile + "\" cannot"), std::string::npos) << said;
  EXPECT_NE(said.find("no user can log in"), std::string::npos) << said;
  EXPECT_EQ(DefaultUserCreated.load(), 0);
  ::unlink(data.c_str());
}

TEST_F(UserFileTest, OnlyASystemAccountStillCountsAsAUser) {
  WriteUserFile("sys\\root:" + HashOf("pw") + ":1:0:3:admin\r\n");
  InitUserFile();
  EXPECT_EQ(LinesOf(ReadText(userFile)).size(), 1u);
  EXPECT_EQ(DefaultUserCreated.load(), 0);
  // A system account never passes the password check, even with the right hash.
  EXPECT_FALSE(CanLogIn("root", "pw"));
}

TEST_F(UserFileTest, AddChangeAndDeleteThroughTheStore) {
  InitUserFile();
  UserRecord alice = MakeUser("alice", "first", 0x7f, 0, "Operator");
  ASSERT_EQ(store.ModifyUser(&alice, kUserOpAdd), kModifyUserDone);
  EXPECT_EQ(std::string(alice.password), HashOf("first"));  // the caller's record is hashed
  EXPECT_TRUE(CanLogIn("alice", "first"));
  UserRecord again = MakeUser("alice", "other");
  EXPECT_EQ(store.ModifyUser(&again, kUserOpAdd), kModifyUserAlreadyExists);

  // Change the password: the old line turns invalid, a new one is appended, the marker goes.
  ASSERT_TRUE(Exists(PromptFilePath()));
  UserRecord pw = MakeUser("RAID", "changed");
  ASSERT_EQ(store.ModifyUser(&pw, kUserOpChangePassword), kModifyUserDone);
  EXPECT_FALSE(Exists(PromptFilePath()));
  EXPECT_TRUE(CanLogIn("RAID", "changed"));
  EXPECT_FALSE(CanLogIn("RAID", "nvl"));

  // Change rights: name, description and kind come from the stored line.
  UserRecord rights = MakeUser("alice", "ignored", 0x3, 0, "ignored too");
  rights.rights2 = 0x9;
  ASSERT_EQ(store.ModifyUser(&rights, kUserOpChangeRights), kModifyUserDone);
  auto lines = LinesOf(ReadText(userFile));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "alice:" + HashOf("first") + ":7f:0:0:Operator");  // old line, invalid
  EXPECT_EQ(lines[3], "alice:" + HashOf("first") + ":3:9:1:Operator");
  UserRecord found;
  UserRecord key = MakeUser("alice", "");
  ASSERT_TRUE(FindUserByName(&key, &found, false));
  EXPECT_EQ(found.rights, 0x3u);
  EXPECT_TRUE(CanLogIn("alice", "first"));

  // After the next start-up pass only the new lines remain.
  InitUserFile();
  lines = LinesOf(ReadText(userFile));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "RAID:" + HashOf("changed") +
                          ":ffffffff:ffffffff:1:Automatically created user for management");
  EXPECT_EQ(lines[1], "alice:" + HashOf("first") + ":3:9:1:Operator");

  UserRecord del = MakeUser("alice", "");
  EXPECT_EQ(store.ModifyUser(&del, kUserOpDelete), kModifyUserDone);
  EXPECT_FALSE(CanLogIn("alice", "first"));
  EXPECT_EQ(store.ModifyUser(&del, kUserOpDelete), kModifyUserFailed);
}

TEST_F(UserFileTest, ResultsOfMissingUsersAndUnknownOperations) {
  InitUserFile();
  struct Case {
    const char* name;
    int op;
    int result;
  };
  const Case cases[] = {
      {"nobody", kUserOpDelete, -1},
      {"nobody", kUserOpChangePassword, AsResult(ResultCode::NotFound)},
      {"nobody", kUserOpChangeRights, AsResult(ResultCode::NotFound)},
      {"RAID", kUserOpAdd, AsResult(ResultCode::AlreadyExists)},
      {"RAID", 4, -1},
  };
  const std::string before = ReadText(userFile);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(c.op));
    UserRecord r = MakeUser(c.name, HashOf("x"));
    EXPECT_EQ(UpdateUserFile(&r, c.op), c.result);
    EXPECT_EQ(ReadText(userFile), before);
  }
  // Only the low byte of the operation counts: 0x103 is a delete.
  UserRecord r = MakeUser("RAID", "");
  EXPECT_EQ(UpdateUserFile(&r, 0x103), 0);
  EXPECT_FALSE(CanLogIn("RAID", "nvl"));
}

TEST_F(UserFileTest, NamesThatWouldBreakTheFileAreRefused) {
  InitUserFile();
  const std::string before = ReadText(userFile);
  const std::string names[] = {"a:b", "a\nb", "a\rb", "", "  #x", "#root", "tab\tname",
                               std::string("bell\x07")};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    UserRecord r = MakeUser(name, "pw");
    EXPECT_EQ(store.ModifyUser(&r, kUserOpAdd), kModifyUserFailed);
    EXPECT_EQ(ReadText(userFile), before);
  }
  // A password field with ':' (given to the file directly, unhashed) is refused too.
  UserRecord r = MakeUser("eve", "a:b");
  EXPECT_EQ(UpdateUserFile(&r, kUserOpAdd), -1);
  EXPECT_FALSE(AppendUserRecord(&r));
  EXPECT_EQ(ReadText(userFile), before);
}

TEST_F(UserFileTest, FieldLimitsAreCutWhenWritten) {
  InitUserFile();
  // A name that fills its whole buffer without a terminator is cut to 63 characters.
  UserRecord longName = MakeUser(std::string(64, 'n'), "pw");
  ASSERT_EQ(store.ModifyUser(&longName, kUserOpAdd), kModifyUserDone);
  EXPECT_TRUE(CanLogIn(std::string(63, 'n'), "pw"));
  // The description is cut at its first line break and to 127 characters.
  UserRecord d1 = MakeUser("d1", "pw", 1, 0, "first line\nsecond");
  UserRecord d2 = MakeUser("d2", "pw", 1, 0, std::string(127, 'z'));
  ASSERT_EQ(store.ModifyUser(&d1, kUserOpAdd), kModifyUserDone);
  ASSERT_EQ(store.ModifyUser(&d2, kUserOpAdd), kModifyUserDone);
  const auto lines = LinesOf(ReadText(userFile));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "d1:" + HashOf("pw") + ":1:0:1:first line");
  EXPECT_EQ(lines[3], "d2:" + HashOf("pw") + ":1:0:1:" + std::string(127, 'z'));
}

TEST_F(UserFileTest, AnInvalidatedLineAlwaysReadsInvalid) {
  // Flags 11 keep bit 0 after only their first digit is zeroed ("01"); the whole word must change.
  WriteUserFile("RAID:" + HashOf("a") + ":1:0:1:\r\nbob:" + HashOf("pw") + ":1:0:11:\r\n");
  UserRecord bob = MakeUser("bob", "");
  ASSERT_TRUE(InvalidateUserLine(&bob, false, false));
  EXPECT_FALSE(CanLogIn("bob", "pw"));
  UserRecord found;
  EXPECT_FALSE(FindUserByName(&bob, &found, false));
  const auto lines = LinesOf(ReadText(userFile));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "bob:" + HashOf("pw") + ":1:0:10:");
  InitUserFile();
  EXPECT_EQ(LinesOf(ReadText(userFile)).size(), 1u);
}

TEST_F(UserFileTest, AFailedWriteKeepsTheOldFileAndTheUser) {
  InitUserFile();
  UserRecord alice = MakeUser("alice", "pw", 0x7f, 0, "Operator");
  ASSERT_EQ(store.ModifyUser(&alice, kUserOpAdd), kModifyUserDone);
  const std::string before = ReadText(userFile);

  // Let no file grow beyond a few bytes: every rewrite now fails half-way.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  UserRecord pw = MakeUser("alice", "newpass");
  const int changed = store.ModifyUser(&pw, kUserOpChangePassword);
  UserRecord rights = MakeUser("alice", "", 1);
  const int rightsChanged = store.ModifyUser(&rights, kUserOpChangeRights);
  UserRecord bob = MakeUser("bob", "pw");
  const int added = store.ModifyUser(&bob, kUserOpAdd);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(changed, kModifyUserFailed);
  EXPECT_EQ(rightsChanged, kModifyUserFailed);
  EXPECT_EQ(added, kModifyUserFailed);
  EXPECT_EQ(ReadText(userFile), before);
  EXPECT_TRUE(CanLogIn("alice", "pw"));
  EXPECT_TRUE(Exists(PromptFilePath()));  // the prompt stays when the change failed
}

TEST_F(UserFileTest, ListUsersInFileOrder) {
  const std::string h = HashOf("pw");
  WriteUserFile("# list\r\nann:" + h + ":1:0:1:first\r\nx:" + h + ":1:0:0:\r\ny:" + h +
                ":1:0:2:\r\nbad line\r\nsys\\zed:" + h + ":5:6:3:second\r\n");
  std::vector<UserRecord> users;
  EXPECT_EQ(store.ListUsers(&users), AsResult(ResultCode::NoSuchRecord));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_STREQ(users[0].name, "ann");
  EXPECT_STREQ(users[1].name, "zed");
  EXPECT_EQ(users[1].flags, 3u);
  UserRecord first;
  EXPECT_EQ(ReadFirstUser(nullptr, &first), 0);
  EXPECT_STREQ(first.name, "ann");
  EXPECT_EQ(FindUserByIndex(&first, 2), AsResult(ResultCode::NoSuchRecord));
  EXPECT_EQ(FindUserByIndex(&first, -1), AsResult(ResultCode::NoSuchRecord));

  ::unlink(userFile.c_str());
  users.clear();
  EXPECT_EQ(store.ListUsers(&users), -1);
  EXPECT_TRUE(users.empty());
  EXPECT_EQ(ReadFirstUser(nullptr, &first), -1);
  EXPECT_FALSE(CanLogIn("ann", "pw"));
}

TEST_F(UserFileTest, SystemAccountsMustExistAndNeverLogIn) {
  InitUserFile();
  UserRecord ghost = MakeUser("no-such-account-zq", "pw", 1, kUserWindowsAccount);
  EXPECT_EQ(store.ModifyUser(&ghost, kUserOpAdd), kModifyUserNotFound);
  UserRecord root = MakeUser("root", "pw", 1, kUserWindowsAccount);
  ASSERT_EQ(store.ModifyUser(&root, kUserOpAdd), kModifyUserDone);
  EXPECT_NE(ReadText(userFile).find("sys\\root:"), std::string::npos);
  EXPECT_FALSE(CanLogIn("root", "pw"));
  UserRecord key = MakeUser("root", "");
  UserRecord found;
  EXPECT_TRUE(FindUserByName(&key, &found, true));
  EXPECT_FALSE(FindUserByName(&key, &found, false));
  EXPECT_TRUE(WindowsAccountExists("root"));
  EXPECT_FALSE(WindowsAccountExists(""));
  EXPECT_FALSE(WindowsAccountExists(nullptr));
}

// Two processes add users to one file at the same time; the machine-wide mutex keeps every add.
TEST_F(UserFileTest, ConcurrentAddsFromTwoProcessesAllSurvive) {
  InitUserFile();
  constexpr int kEach = 25;
  std::vector<pid_t> children;
  for (const char* prefix : {"p", "q"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A fresh program image, so the child has its own mutex objects.
      const std::string filter = "--gtest_filter=UserFileWorker.AddUsers";
      setenv("ZB_ACCESS_WORKER_PREFIX", prefix, 1);
      setenv("ZB_ACCESS_WORKER_DATA", data.c_str(), 1);
      execl("/proc/self/exe", "worker", filter.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (const char* prefix : {"p", "q"}) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_TRUE(CanLogIn(prefix + std::to_string(i), "pw")) << prefix << i;
    }
  }
}

// The worker of the test above; does nothing in an ordinary run.
TEST(UserFileWorker, AddUsers) {
  const char* prefix = std::getenv("ZB_ACCESS_WORKER_PREFIX");
  const char* data = std::getenv("ZB_ACCESS_WORKER_DATA");
  if (prefix == nullptr || data == nullptr) GTEST_SKIP() << "runs only as a child process";
  BuildDataPaths();  // the parent's DrvSvr.ini names the data folder
  ASSERT_EQ(DataFolder(), data);
  UserFileStore store;
  for (int i = 0; i < 25; ++i) {
    UserRecord r = MakeUser(prefix + std::to_string(i), "pw");
    ASSERT_EQ(store.ModifyUser(&r, kUserOpAdd), kModifyUserDone) << i;
  }
}

}  // namespace

}  // namespace zb
