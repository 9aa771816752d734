// Atomic file replacement: readers see the old or the new file, a failed write keeps the old one.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/tests/test_dirs_support.h"

namespace zb::platform {
namespace {

TEST(AtomicFileTest, WritesReplacesAndReads) {
  const std::string dir = test::MakeTempFolder();
  const std::string path = dir + "/data.bin";
  std::string text;
  EXPECT_FALSE(ReadFile(path, text));
  // The explicit length keeps the bytes after the embedded NUL, where a plain C string would end.
  const std::string binary("a\0b\r\n\xff", 6);
  struct Case {
    std::string data;
    unsigned mode;
  } cases[] = {{binary, 0600}, {"", 0644}, {std::string(200000, 'z'), 0640}};
  // Each round replaces the file of the round before, so the mode has to change along with the
  // contents, from 0600 to 0644 to 0640.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    ASSERT_TRUE(WriteFileAtomic(path, c.data, c.mode));
    ASSERT_TRUE(ReadFile(path, text));
    EXPECT_EQ(text, c.data);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  EXPECT_EQ(test::ListFolder(dir), std::vector<std::string>{"data.bin"}) << "no temporary file left";
  EXPECT_FALSE(ReadFile(dir, text)) << "a folder is not a file";
  EXPECT_FALSE(WriteFileAtomic(dir + "/", "x"));
  EXPECT_FALSE(WriteFileAtomic("", "x"));
}

TEST(AtomicFileTest, FailedWriteLeavesTheOldFileIntact) {
  const std::string dir = test::MakeTempFolder();
  const std::string path = dir + "/DrvSvr.ini";
  ASSERT_TRUE(WriteFileAtomic(path, "old contents\n"));

  // The data does not fit: a file-size limit makes the write fail half-way.
  EXPECT_EQ(test::RunInChild([&] {
              // With the signal ignored, a write past the limit fails with an error instead of
              // killing the process. The limit of 4096 bytes stays in the child, which returns 0
              // when the write of 100000 was refused.
              signal(SIGXFSZ, SIG_IGN);
              rlimit lim{4096, 4096};
              setrlimit(RLIMIT_FSIZE, &lim);
              return WriteFileAtomic(path, std::string(100000, 'n')) ? 1 : 0;
            }),
            0);
  // The folder is missing.
  EXPECT_FALSE(WriteFileAtomic(dir + "/missing/DrvSvr.ini", "new"));
  // The target is a folder that cannot be replaced.
  const std::string sub = dir + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  // The file inside shows at the end that the refused replacement left the folder's contents
  // alone.
  ASSERT_TRUE(WriteFileAtomic(sub + "/keep", "k"));
  EXPECT_FALSE(WriteFileAtomic(sub, "new"));

  std::string text;
  ASSERT_TRUE(ReadFile(path, text));
  EXPECT_EQ(text, "old contents\n");
  // The exact listing also proves that none of the failed writes left a temporary file behind.
  EXPECT_EQ(test::ListFolder(dir), (std::vector<std::string>{"DrvSvr.ini", "sub"}));
  EXPECT_EQ(test::ListFolder(sub), std::vector<std::string>{"keep"});
}

// The two texts differ in letter and in length, so a mixture or a cut-off file equals neither. The
// file exists before the writer starts, so a failed read counts as bad too.
TEST(AtomicFileTest, ReaderNeverSeesAHalfWrittenFile) {
  const std::string path = test::MakeTempFolder() + "/big";
  const std::string a(300000, 'a'), b(200000, 'b');
  ASSERT_TRUE(WriteFileAtomic(path, a));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) WriteFileAtomic(path, i % 2 ? a : b);
    done = true;
  });
  int bad = 0, reads = 0;
  while (!done) {
    std::string text;
    // Bad reads are counted rather than asserted here: leaving the test before the join would
    // destroy a running thread and end the process.
    if (!ReadFile(path, text) || (text != a && text != b)) ++bad;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace zb::platform
