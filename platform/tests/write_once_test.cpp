// Writes that cost nothing when nothing changed, writes for files that need not survive a crash,
// the names of their temporary copies, and the private temporary folders of ended processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "tests/support/temp_folder.h"

namespace {

// Inode number of the entry itself, not of a link's target; 0 when there is no such entry. A write
// that puts a new file in place changes the number, so comparing it before and after shows whether
// the file was replaced.
ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class WriteOnceTest : public zb::test::TempFolderTest {};

TEST_F(WriteOnceTest, UnchangedContentIsNotWrittenAgain) {
  const std::string path = folder.Sub("settings.ini");
  ASSERT_TRUE(zb::platform::WriteFileAtomic(path, "a=1\n", 0600));
  const ino_t first = Inode(path);
  ASSERT_NE(first, 0u);
  const struct {
    const char* name;
    std::string data;
    unsigned mode;
    bool replaced;
  } cases[] = {
      {"same content and mode", "a=1\n", 0600, false},
      {"other mode", "a=1\n", 0644, true},
      {"other content", "a=2\n", 0644, true},
      {"longer content", "a=2\nb=3\n", 0644, true},
      {"same again", "a=2\nb=3\n", 0644, false},
  };
  // The rows build on each other: each is compared with the file the row before left. "same again"
  // repeats the data and mode of "longer content" and must therefore keep the inode.
  ino_t before = first;
  for (const auto& c : cases) {
    ASSERT_TRUE(zb::platform::WriteFileAtomic(path, c.data, c.mode)) << c.name;
    const ino_t now = Inode(path);
    EXPECT_EQ(now != before, c.replaced) << c.name;
    std::string read;
    ASSERT_TRUE(zb::platform::ReadFile(path, read));
    EXPECT_EQ(read, c.data) << c.name;
    before = now;
  }
}

TEST_F(WriteOnceTest, ALinkIsReplacedEvenWithTheSameContent) {
  const std::string target = folder.Sub("target.ini");
  const std::string link = folder.Sub("link.ini");
  ASSERT_TRUE(zb::platform::WriteFileAtomic(target, "x", 0600));
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(zb::platform::WriteFileAtomic(link, "x", 0600));
  struct stat st {};
  // lstat looks at the name itself. With stat the check would pass even if the link were still
  // there, since its target is a regular file too.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the write never goes through a link";
}

TEST_F(WriteOnceTest, TransientWritesReplaceWholeFiles) {
  const std::string path = folder.Sub("page.xml");
  // The same text comes twice in a row, so a repeated write must succeed as well, and the longer
  // text shows that no old length remains.
  for (const std::string data : {"<a/>", "<a/>", "<b>longer</b>"}) {
    ASSERT_TRUE(zb::platform::WriteFileTransient(path, data));
    std::string read;
    ASSERT_TRUE(zb::platform::ReadFile(path, read));
    EXPECT_EQ(read, data);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The parent folder does not exist: the write fails and does not make it.
  EXPECT_FALSE(zb::platform::WriteFileTransient(folder.Sub("missing/page.xml"), "x"));
}

// A temporary name is a dot, the base name, a dot and six letters or digits. The refused rows each
// break one part: an empty base, five characters, no leading dot, a hyphen. In ".a.b.c.ABCDEF"
// only the last dot divides, which leaves "a.b.c".
TEST(AtomicWriteTempNames, Recognised) {
  const struct {
    const char* name;
    const char* base;  // null: not a temporary copy
  } cases[] = {
      {".DrvSvr.ini.AbC123", "DrvSvr.ini"}, {".a.zzzzzz", "a"}, {"..zzzzzz", nullptr}, {".a.zzzzz", nullptr},
      {"a.zzzzzz", nullptr},                {".a.zz-zzz", nullptr}, {".a.b.c.ABCDEF", "a.b.c"},
  };
  for (const auto& c : cases) {
    std::string base;
    EXPECT_EQ(zb::platform::IsAtomicWriteTemp(c.name, &base), c.base != nullptr) << c.name;
    if (c.base != nullptr) {
      EXPECT_EQ(base, c.base) << c.name;
    }
  }
}

TEST(StaleTempFolders, OnlyThoseOfEndedProcessesGo) {
  zb::test::TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string parent = folder.Sub("tmp");
  ASSERT_TRUE(zb::platform::MakeDirs(parent, 0700));
  ::setenv("TMPDIR", parent.c_str(), 1);
  // A child that ends at once supplies a pid of an ended process. It must be reaped before the
  // folders are checked, because an unreaped child still holds its pid.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string dead = parent + "/zephon." + std::to_string(child) + ".aBcDeF";
  // The parent process stands for a live owner, as it normally waits for the test to end.
  const std::string live = parent + "/zephon." + std::to_string(::getppid()) + ".aBcDeF";
  // This name carries no pid, so no owner can be shown to have ended and the folder must stay.
  const std::string other = parent + "/zephon.aBcDeF";
  for (const auto& f : {dead, live, other}) ASSERT_TRUE(zb::platform::MakeDirs(f + "/sub", 0700));
  ASSERT_TRUE(zb::platform::WriteFileAtomic(dead + "/sub/page.xml", "x"));
  // The count is of whole folders: the ended process's folder goes with its subfolder and file,
  // and counts as 1.
  EXPECT_EQ(zb::platform::RemoveStaleTempFolders(), 1);
  struct stat st {};
  EXPECT_NE(::lstat(dead.c_str(), &st), 0);
  EXPECT_EQ(::lstat(live.c_str(), &st), 0);
  EXPECT_EQ(::lstat(other.c_str(), &st), 0);
}

}  // namespace
