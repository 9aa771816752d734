// The folders and their environment overrides. Each case runs in a child process of its own,
// because a process finds its folders once.
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/tests/test_dirs_support.h"

namespace zb::platform {
namespace {

// The permission bits of a folder, or -1 when it is not one.
int FolderMode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

TEST(FoldersTest, OverridesAreUsedAndMissingFoldersMade) {
  const std::string base = test::MakeTempFolder();
  EXPECT_EQ(test::RunInChild([&] {
              setenv("NVLZB_PROGRAM_DIR", (base + "/prog//").c_str(), 1);
              setenv("NVLZB_SYSTEM_DIR", (base + "/a/b/system").c_str(), 1);
              setenv("NVLZB_RUN_DIR", (base + "/run/").c_str(), 1);
              setenv("TMPDIR", (base + "/tmp").c_str(), 1);
              CHILD_EXPECT(ProgramDir() == base + "/prog");
              CHILD_EXPECT(SystemDir() == base + "/a/b/system");
              CHILD_EXPECT(FolderMode(SystemDir()) >= 0);
              CHILD_EXPECT(RunDir() == base + "/run");
              CHILD_EXPECT(FolderMode(RunDir()) == 0700);
              std::string tmp = TempDir();
              CHILD_EXPECT(tmp.rfind(base + "/tmp/", 0) == 0);
              CHILD_EXPECT(FolderMode(tmp) == 0700);
              CHILD_EXPECT(TempDir() == tmp);
              // Found once: a later change of the environment changes nothing.
              setenv("NVLZB_RUN_DIR", "/elsewhere", 1);
              CHILD_EXPECT(RunDir() == base + "/run");
              return 0;
            }),
            0);
}

TEST(FoldersTest, DefaultProgramFolderIsTheExecutablesFolder) {
  for (bool empty_override : {false, true}) {  // an empty override counts as none
    SCOPED_TRACE(empty_override ? "empty override" : "no override");
    EXPECT_EQ(test::RunInChild([&] {
                if (empty_override) {
                  setenv("NVLZB_PROGRAM_DIR", "", 1);
                } else {
                  unsetenv("NVLZB_PROGRAM_DIR");
                }
                char exe[PATH_MAX];
                ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
                CHILD_EXPECT(n > 0);
                std::string path(exe, static_cast<size_t>(n));
                CHILD_EXPECT(ProgramDir() == path.substr(0, path.rfind('/')));
                return 0;
              }),
              0);
  }
}

// The installed folders apply only to a program that runs from the installed program folder and was
// not given another program folder; everything else (the build tree, the tests, a copy elsewhere)
// keeps its files next to the program.
TEST(FoldersTest, InstalledProgramKeepsSettingsAndLogOutsideItsFolder) {
  struct Case {
    const char* programDir;
    bool overridden;
    const char* installedProgramDir;
    const char* installedFolder;
    const char* expected;
  } cases[] = {
      {"/opt/zephon/bin", false, "/opt/zephon/bin", "/etc/opt/zephon", "/etc/opt/zephon"},
      {"/opt/zephon/bin", false, "/opt/zephon/bin/", "/etc/opt/zephon/", "/etc/opt/zephon"},
      {"/opt/zephon/bin", true, "/opt/zephon/bin", "/etc/opt/zephon", "/opt/zephon/bin"},
      {"/opt/zephon/bin", false, "/opt/zephon/bin", "", "/opt/zephon/bin"},
      {"/opt/zephon/bin", false, "", "/etc/opt/zephon", "/opt/zephon/bin"},
      {"/home/dev/build/bin", false, "/opt/zephon/bin", "/etc/opt/zephon", "/home/dev/build/bin"},
      {"/tmp/root/opt/zephon/bin", false, "/opt/zephon/bin", "/var/log/zephon", "/tmp/root/opt/zephon/bin"},
      {"/opt/zephon/bin2", false, "/opt/zephon/bin", "/var/log/zephon", "/opt/zephon/bin2"},
      {"/opt/zephon", false, "/opt/zephon/bin", "/var/log/zephon", "/opt/zephon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.programDir) + (c.overridden ? " (overridden)" : "") + " installed " +
                 c.installedProgramDir + " -> " + c.installedFolder);
    EXPECT_EQ(ChooseDataFolder(c.programDir, c.overridden, c.installedProgramDir, c.installedFolder), c.expected);
  }
}

// A program of the build tree, as the tests run it: its settings and log lie in its program folder.
TEST(FoldersTest, BuildTreeProgramKeepsSettingsAndLogInItsFolder) {
  const std::string base = test::MakeTempFolder();
  EXPECT_EQ(test::RunInChild([&] {
              setenv("NVLZB_PROGRAM_DIR", (base + "/prog").c_str(), 1);
              CHILD_EXPECT(SettingsDir() == base + "/prog");
              CHILD_EXPECT(LogDir() == base + "/prog");
              CHILD_EXPECT(ConnectionSettingsFile() == base + "/prog/DrvSvr.ini");
              CHILD_EXPECT(ErrorLogFile() == base + "/prog/nvl_error.log");
              return 0;
            }),
            0);
  EXPECT_EQ(test::RunInChild([&] {
              unsetenv("NVLZB_PROGRAM_DIR");
              CHILD_EXPECT(SettingsDir() == ProgramDir());
              CHILD_EXPECT(LogDir() == ProgramDir());
              return 0;
            }),
            0);
}

TEST(FoldersTest, TemporaryFolderIsPrivateToItsProcessAndRemovedAtExit) {
  const std::string base = test::MakeTempFolder();
  setenv("TMPDIR", base.c_str(), 1);  // this process has not made its own yet
  int r = test::RunInChild([&] {
    std::string mine = TempDir();
    // A file left inside is removed with the folder.
    FILE* f = fopen((mine + "/page.xml").c_str(), "w");
    if (f == nullptr) return 1;
    fclose(f);
    // A forked child has a folder of its own and leaves the parent's in place when it exits.
    int grandchild = test::RunInChild([&] {
      std::string other = TempDir();
      if (other == mine || FolderMode(other) != 0700) return 1;
      exit(0);  // runs the exit handlers
    });
    if (grandchild != 0 || FolderMode(mine) != 0700) return 2;
    if (test::ListFolder(base).size() != 1) return 3;  // the grandchild's folder is gone
    exit(0);
  });
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(test::ListFolder(base).empty()) << "removed at exit";
  setenv("TMPDIR", (test::TestRoot() + "/tmp").c_str(), 1);
}

TEST(FoldersTest, JoinPathAndMakeDirs) {
  struct Case {
    const char* dir;
    const char* name;
    const char* want;
  } cases[] = {
      {"/a", "b", "/a/b"},    {"/a/", "b", "/a/b"}, {"/a//", "/b", "/a/b"}, {"/", "b", "/b"},
      {"", "b", "b"},         {"a", "b/c", "a/b/c"}, {"/a", "", "/a/"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;

  const std::string base = test::MakeTempFolder();
  EXPECT_TRUE(MakeDirs(base + "/x/y/z", 0700));
  EXPECT_EQ(FolderMode(base + "/x/y/z"), 0700);
  EXPECT_TRUE(MakeDirs(base + "/x/y/z/"));  // already there
  FILE* f = fopen((base + "/file").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_FALSE(MakeDirs(base + "/file"));
  EXPECT_FALSE(MakeDirs(base + "/file/sub"));
  EXPECT_FALSE(MakeDirs(""));
}

// The per-user folder: an absolute XDG value wins; otherwise the home folder with the default below it.
TEST(FoldersTest, UserFolderFollowsTheXdgRule) {
  EXPECT_EQ(test::RunInChild([] {
              setenv("ZB_TEST_XDG", "/x/state", 1);
              setenv("HOME", "/home/someone", 1);
              CHILD_EXPECT(UserFolder("ZB_TEST_XDG", ".local/state") == "/x/state");
              setenv("ZB_TEST_XDG", "relative/state", 1);
              CHILD_EXPECT(UserFolder("ZB_TEST_XDG", ".local/state") == "/home/someone/.local/state");
              unsetenv("ZB_TEST_XDG");
              CHILD_EXPECT(UserFolder("ZB_TEST_XDG", ".config") == "/home/someone/.config");
              // A relative HOME is not trusted: the password entry's home (absolute) or nothing.
              setenv("HOME", "not-absolute", 1);
              const std::string fallback = UserFolder("ZB_TEST_XDG", ".config");
              CHILD_EXPECT(fallback.empty() || (fallback[0] == '/' && fallback.find("not-absolute") == std::string::npos));
              return 0;
            }),
            0);
}

}  // namespace
}  // namespace zb::platform
