// zbnode end to end: pages read the storage model the server keeps between requests, and yet
// never show a state older than the last change: a disk failure injected by another process and
// an operation of the server itself are on the very next page. Once on the stand-in device library
// and once on its maker form (build/lib-maker, without the change stamp).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/program_launcher.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::HttpResponse;

// The library folder the server runs on: "" the stand-in as built, else a folder of the build.
class KeptModelTest : public zb::test::ZbnodeMachineTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    const std::string library = GetParam();
    if (!library.empty()) {
      const std::string folder = zb::test::BinaryPath("../" + library);
      ASSERT_TRUE(std::ifstream(folder + "/libnvlio.so").good()) << folder << " has no device library";
      AddEnvironment("LD_LIBRARY_PATH=" + folder);
    }
    // The simulator's built-in machine: eight free disks, no arrays.
    ASSERT_TRUE(StartMachine());
    // The first request of a session opens the driver again and answers with the global view.
    Post("/0/global.cgi", "userid=" + sid_);
    if (!library.empty()) {
      ASSERT_TRUE(ServerMapped("/" + library + "/libnvlio.so")) << "not on " << library;
    }
  }
  // True when the running server mapped a file whose path holds `part`.
  bool ServerMapped(const std::string& part) {
    std::ifstream maps("/proc/" + std::to_string(server_.Pid()) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::string ArrayPage() {
    const HttpResponse r = Post("/0/arrman.cgi", "userid=" + sid_);
    EXPECT_TRUE(r.ok) << r.head;
    return r.body;
  }
  // The page without its change number: a page drawn while the model moved carries the number from
  // before (so that its poll redraws it once), the next one the number after.
  static std::string WithoutChangeNumber(std::string page) {
    const size_t at = page.find("<change>");
    const size_t end = page.find("</change>", at);
    if (at != std::string::npos && end != std::string::npos) page.erase(at, end - at);
    return page;
  }
  std::string Command(const std::string& line) {
    return Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=" + line).body;
  }
};

TEST_P(KeptModelTest, APageAfterAnOperationOrADiskFailureShowsTheNewState) {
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
  EXPECT_NE(global.body.find("1 array critical, 1 disk failed"), std::string::npos) << global.body;
  EXPECT_EQ(WithoutChangeNumber(ArrayPage()), WithoutChangeNumber(failed));
}

INSTANTIATE_TEST_SUITE_P(Libraries, KeptModelTest, ::testing::Values("", "lib-maker"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).empty() ? std::string("StandIn") : std::string("MakerForm");
                         });

}  // namespace
