// zbnode end to end: pages read the storage model the server keeps between requests, and yet
// never show a state older than the last change: a disk failure injected by another process and
// an operation of the server itself are on the very next page.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::HttpResponse;

class KeptModelTest : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    // The simulator's built-in machine: eight free disks, no arrays.
    ASSERT_TRUE(StartMachine());
    // The first request of a session opens the driver again and answers with the global view.
    Post("/0/global.cgi", "userid=" + sid_);
  }
  std::string ArrayPage() {
    const HttpResponse r = Post("/0/arrman.cgi", "userid=" + sid_);
    EXPECT_TRUE(r.ok) << r.head;
    return r.body;
  }
  std::string Command(const std::string& line) {
    return Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=" + line).body;
  }
};

TEST_F(KeptModelTest, APageAfterAnOperationOrADiskFailureShowsTheNewState) {
  // Twice, so that the second page is answered from the kept model.
  ASSERT_EQ(ArrayPage().find("KeptPair"), std::string::npos);
  ASSERT_EQ(ArrayPage().find("KeptPair"), std::string::npos);

  // An operation of the server's own.
  Command("create RAID1 disks=1/1,1/2 name=KeptPair");
  const std::string created = ArrayPage();
  ASSERT_NE(created.find("KeptPair"), std::string::npos) << created;
  EXPECT_EQ(created.find("Critical"), std::string::npos) << created;
  EXPECT_EQ(ArrayPage(), created) << "nothing changed in between";

  // A disk failure injected by another process, before the monitor's next pass.
  ASSERT_EQ(Sim({"fail-disk", "ZB1A0002"}), 0);
  const std::string failed = ArrayPage();
  EXPECT_NE(failed.find("Critical"), std::string::npos) << failed;
  EXPECT_NE(failed.find("Disabled"), std::string::npos) << failed;

  // The global view reads the same kept model.
  const HttpResponse global = Post("/0/global.cgi", "userid=" + sid_);
  ASSERT_TRUE(global.ok) << global.head;
  EXPECT_EQ(ArrayPage(), failed);
}

}  // namespace
