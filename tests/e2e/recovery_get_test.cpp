// The recovery page over HTTP against a request that would act for someone who did not mean it: a
// Recover sent by GET (a link or an image of another site, from a browser with a session) makes no
// array again over disks that are free now and initialises none of them.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/http_client.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::XmlElementText;

class RecoveryGetTest : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    ASSERT_TRUE(ResetSimulator());
    ASSERT_TRUE(OpenSession());
  }
  std::string Command(const std::string& line) {
    std::string encoded;
    for (char c : line) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    return XmlElementText(Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=" + encoded).body, "res");
  }
  // The simulated machine without its clock line (the clock runs in real time).
  std::string Machine() {
    const std::string show = Show();
    const size_t lineEnd = show.find('\n');
    return show.rfind("clock ", 0) == 0 && lineEnd != std::string::npos ? show.substr(lineEnd + 1) : show;
  }
  // The id ("0x...") of the array named `name` as the simulator lists it; empty when there is none.
  std::string ArrayId(const std::string& name) {
    std::smatch m;
    const std::string show = Show();
    if (!std::regex_search(show, m, std::regex("array (0x[0-9a-f]+) \"" + name + "\""))) return "";
    return m[1];
  }
};

// A deleted array's record stays recoverable; the recovery page offers it. A GET of the Recover
// func on it (as the page's own form would post it) changes nothing; the same request posted does.
TEST_F(RecoveryGetTest, ARecoverSentByGetMakesNoArray) {
  Command("create RAID1 disks=1/1,1/2 name=OLD");
  ASSERT_FALSE(ArrayId("OLD").empty()) << Show();
  Command("delete 1");
  ASSERT_TRUE(ArrayId("OLD").empty()) << Show();
  const std::string list = Post("/0/recman.cgi", "userid=" + sid_).body;
  std::smatch slot;
  ASSERT_TRUE(std::regex_search(list, slot, std::regex("recover_id=\"([0-9]+)\""))) << list;
  const std::string machine = Machine();
  Get("/0/recman.cgi?userid=" + sid_ + "&func=Recover&recover_id=" + std::string(slot[1]));
  EXPECT_TRUE(ArrayId("OLD").empty()) << "a GET made the array again:\n" << Show();
  EXPECT_EQ(Machine(), machine);
  Post("/0/recman.cgi", "userid=" + sid_ + "&func=Recover&recover_id=" + std::string(slot[1]));
  EXPECT_FALSE(ArrayId("OLD").empty()) << "the posted form made no array:\n" << Show();
}

}  // namespace
