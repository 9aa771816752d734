// The history: what is kept, the file's order, mode and atomic replacement.
#include "shell/editor/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/folders.h"
#include "tests/support/temp_folder.h"

namespace zb::shell {
namespace {

class HistoryTest : public zb::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Mode 0700 is checked again after a save in SixtyLinesKeepTheLastFiftyOldestFirst.
    ASSERT_TRUE(zb::platform::MakeDirs(folder.Sub("state/nvlshell"), 0700));
  }
  std::string File() const { return folder.Sub("state/nvlshell/nvlcli_history"); }
  std::string Read() const {
    std::string text;
    zb::test::ReadWholeFileText(File(), &text);
    return text;
  }
};

TEST(HistoryLines, PasswordLinesAndTrimming) {
  struct Case {
    const char* line;
    bool secret;
  } cases[] = {
      {"mail server set host 25 0 e from user pass", true},
      {"  MAIL\tServer   SET t newpass", true},
      {"mail server set", true},
      {"mail server", false},
      {"mail server show", false},
      {"mail serverset x", false},
      {"query devices", false},
      {"", false},
  };
  // The words must match whole and in any case, with spaces or tabs between them: "mail serverset
  // x" is harmless, while "mail server set" counts even with nothing after it.
  for (const Case& c : cases) EXPECT_EQ(LineCarriesPassword(c.line), c.secret) << c.line;
  // The leading space, CR and LF go, but the tab stops the trimming and stays.
  EXPECT_EQ(TrimLineEnds(" \r\n\tquery \r\n"), "\tquery");

  History h;
  EXPECT_TRUE(h.Add("  query devices \r\n"));
  // A refused line returns false and leaves no entry, so the size below is still 1 after three
  // calls.
  EXPECT_FALSE(h.Add("mail server set t secret"));
  EXPECT_FALSE(h.Add("   "));
  ASSERT_EQ(h.Size(), 1u);
  EXPECT_EQ(h.At(0), "query devices");
}

TEST_F(HistoryTest, SixtyLinesKeepTheLastFiftyOldestFirst) {
  History h;
  for (int i = 1; i <= 60; ++i) h.Add("line " + std::to_string(i));
  ASSERT_TRUE(h.Save(File()));
  std::string want;
  for (int i = 11; i <= 60; ++i) want += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(Read(), want);
  struct stat st {};
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions alone to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder.Sub("state/nvlshell").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HistoryTest, LoadAndSaveKeepTheOrderRunAfterRun) {
  ASSERT_TRUE(folder.WriteFile(File(), "one\n\ntwo\r\n  \nthree"));
  // The first load drops the blank lines and the CR and accepts a last line without a newline.
  // Each round is checked, because an order reversed by every load and save would look right again
  // after two.
  for (int run = 0; run < 3; ++run) {
    History h;
    ASSERT_TRUE(h.Load(File()));
    ASSERT_EQ(h.Size(), 3u);
    EXPECT_EQ(h.At(0), "one");
    EXPECT_EQ(h.At(2), "three");
    ASSERT_TRUE(h.Save(File()));
    EXPECT_EQ(Read(), "one\ntwo\nthree\n") << "run " << run;
  }
  History more;
  ASSERT_TRUE(more.Load(File()));
  more.Add("four");
  ASSERT_TRUE(more.Save(File()));
  EXPECT_EQ(Read(), "one\ntwo\nthree\nfour\n");
}

TEST_F(HistoryTest, WhatIsNeverWrittenOrRead) {
  // An old file with a password line and an over-long line.
  ASSERT_TRUE(folder.WriteFile(File(), "mail server set h 25 0 e a u secret\n" + std::string(500, 'x') + "\nok\n"));
  History h;
  ASSERT_TRUE(h.Load(File()));
  // Loading filters as well: the password line is dropped, and the 500 characters are cut to 399
  // rather than refused.
  ASSERT_EQ(h.Size(), 2u);
  EXPECT_EQ(h.At(0), std::string(399, 'x'));
  EXPECT_EQ(h.At(1), "ok");
  ASSERT_TRUE(h.Save(File()));
  EXPECT_EQ(Read().find("secret"), std::string::npos);

  // An empty history leaves the file alone; a missing file does not load.
  History empty;
  EXPECT_FALSE(empty.Save(File()));
  EXPECT_FALSE(Read().empty());
  EXPECT_FALSE(empty.Load(folder.Sub("missing")));
  // A folder that cannot be made: the save fails and says so.
  ASSERT_TRUE(folder.WriteFile("blocker", "file"));
  // "blocker" is a regular file, so no folder can be made below it.
  EXPECT_FALSE(h.Save(folder.Sub("blocker/sub/nvlcli_history")));
}

TEST(HistoryPath, StateFolderOrHome) {
  const char* oldState = getenv("XDG_STATE_HOME");
  const char* oldHome = getenv("HOME");
  // Copied because setenv and unsetenv may invalidate the pointers getenv returned.
  std::string savedState = oldState ? oldState : "", savedHome = oldHome ? oldHome : "";
  setenv("XDG_STATE_HOME", "/x/state", 1);
  EXPECT_EQ(HistoryFilePath(), "/x/state/nvlshell/nvlcli_history");
  // A relative state folder is ignored, and the path falls back to the one below HOME, as it does
  // when the variable is unset.
  setenv("XDG_STATE_HOME", "relative", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(HistoryFilePath(), "/home/u/.local/state/nvlshell/nvlcli_history");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(HistoryFilePath(), "/home/u/.local/state/nvlshell/nvlcli_history");
  // The variable is already unset here, so it needs setting only if it had a value; HOME still
  // holds the test's value and needs both branches.
  if (oldState) setenv("XDG_STATE_HOME", savedState.c_str(), 1);
  if (oldHome) {
    setenv("HOME", savedHome.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

}  // namespace
}  // namespace zb::shell
