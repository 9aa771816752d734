// The tray token file: a new token at every write, mode 0640, the configured group, the run folder
// opened to that group for search only. Each case runs in a child process of its own, because a
// process finds its run folder once.
#include "platform/tray_token.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders.h"
#include "platform/tests/test_dirs_support.h"

namespace zb::platform {
namespace {

TEST(TrayTokenTest, EveryWriteMakesANewTokenReadableOnlyByOwnerAndGroup) {
  const std::string base = test::MakeTempFolder();
  EXPECT_EQ(test::RunInChild([&] {
              setenv("NVLZB_RUN_DIR", (base + "/run").c_str(), 1);
              CHILD_EXPECT(ReadTrayToken().empty());
              std::string first, second, error;
              CHILD_EXPECT(WriteTrayToken("", &first, &error));
              CHILD_EXPECT(first.size() == 32);
              CHILD_EXPECT(ReadTrayToken() == first);
              struct stat st;
              CHILD_EXPECT(stat(TrayTokenPath().c_str(), &st) == 0);
              CHILD_EXPECT((st.st_mode & 07777) == 0640);
              CHILD_EXPECT(st.st_gid == getegid());
              CHILD_EXPECT(stat(RunDir().c_str(), &st) == 0 && (st.st_mode & 07777) == 0700);
              CHILD_EXPECT(WriteTrayToken("", &second, &error));
              CHILD_EXPECT(second != first);
              CHILD_EXPECT(ReadTrayToken() == second);
              // An unknown group: no token at all.
              CHILD_EXPECT(WriteTrayToken("no-such-group-here", &second, &error) == false);
              CHILD_EXPECT(error.find("unknown group") != std::string::npos);
              CHILD_EXPECT(ReadTrayToken().empty());  // the earlier run's token is gone
              CHILD_EXPECT(access(TrayTokenPath().c_str(), F_OK) != 0);
              return 0;
            }),
            0);
}

TEST(TrayTokenTest, AConfiguredGroupOwnsTheFileAndMaySearchTheRunFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file another group needs root";
  group* nogroup = getgrnam("nogroup");
  if (nogroup == nullptr) GTEST_SKIP() << "no group \"nogroup\"";
  const gid_t gid = nogroup->gr_gid;
  const std::string base = test::MakeTempFolder();
  EXPECT_EQ(test::RunInChild([&] {
              setenv("NVLZB_RUN_DIR", (base + "/run").c_str(), 1);
              std::string token, error;
              CHILD_EXPECT(WriteTrayToken("nogroup", &token, &error));
              struct stat st;
              CHILD_EXPECT(stat(TrayTokenPath().c_str(), &st) == 0);
              CHILD_EXPECT((st.st_mode & 07777) == 0640 && st.st_gid == gid);
              CHILD_EXPECT(stat(RunDir().c_str(), &st) == 0);
              CHILD_EXPECT((st.st_mode & 07777) == 0710 && st.st_gid == gid);
              return 0;
            }),
            0);
}

}  // namespace
}  // namespace zb::platform
