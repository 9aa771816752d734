// The recovery page over HTTP as a review attacked it: a Recover sent by GET (a link or an image of
// another site, from a browser with a session) makes no array again over disks that are free now;
// on a machine whose arrays may span controllers the page's own downloaded list is restored by its
// upload form.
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

// Two controllers of one driver that lets arrays span controllers, four disks each and a RAID 1 on
// each controller's first two disks ("ZERO", "ONE"); `area0` (hex) at the start of controller 0's
// recovery area.
std::string CrossControllerScenario(const std::string& area0 = "") {
  std::string text = "{\"drivers\": [{\"name\": \"nvliop\", \"version\": \"0x02010000\", \"caps\": "
                     "{\"cross_controller\": 1}, \"controllers\": [";
  const char* prefixes[2] = {"ZBA", "ZBB"};
  const char* names[2] = {"ZERO", "ONE"};
  for (int c = 0; c < 2; ++c) {
    text += c ? ", " : "";
    text += "{\"scsi_port\": " + std::to_string(c) + ", \"model\": \"ZephonBay 5805A\", \"channels\": 1, "
            "\"flash_size\": " + std::to_string((2u << c) * 1024 * 1024) + ", \"disks\": [";
    if (c == 0 && !area0.empty())
      text.insert(text.size() - std::string("\"disks\": [").size(),
                  "\"flash\": [{\"offset\": " + std::to_string(2 * 1024 * 1024 - 65536) + ", \"hex\": \"" + area0 + "\"}], ");
    for (int d = 0; d < 4; ++d) {
      text += std::string(d ? ", " : "") + "{\"channel\": 0, \"slot\": " + std::to_string(d) +
              ", \"model\": \"ZB-HD1000S\", \"serial\": \"" + prefixes[c] + std::to_string(d) + "\", \"capacity_gb\": 1000}";
    }
    text += std::string("], \"arrays\": [{\"level\": \"RAID 1\", \"name\": \"") + names[c] +
            "\", \"members\": [0,1], \"capacity_gb\": 10}]}";
  }
  return text + "]}]}";
}

class RecoveryRestoreTest : public RecoveryGetTest {
 protected:
  void SetUp() override {
    zb::test::ZbnodeMachineTest::SetUp();
    const std::string scenario = folder.Sub("cross.json");
    ASSERT_TRUE(folder.WriteFile(scenario, CrossControllerScenario()));
    UseScenario(scenario);
    ASSERT_TRUE(ResetSimulator());
    ASSERT_TRUE(OpenSession());
  }
};

// On a machine whose arrays may span controllers, the recovery list the page offers for download
// (nvlrec_0.rec) is restored by the page's own upload form: the restore of its own backup is not
// refused as "not the recover list".
TEST_F(RecoveryRestoreTest, TheDownloadedListOfACrossControllerMachineIsRestored) {
  ASSERT_NE(Post("/0/recman.cgi", "userid=" + sid_).body.find("recover_id"), std::string::npos) << Show();
  const std::string list = Get("/nvlrec_0.rec?userid=" + sid_).body;
  ASSERT_FALSE(list.empty());
  ASSERT_EQ(list.substr(0, 4), "YRRA");
  const std::string page =
      Upload("/0/recman.cgi?func=Backup&funname=rebackup&ControlId=0&userid=" + sid_, "file", "list.bin", list).body;
  EXPECT_NE(page.find("Update the backup of recover list succeed."), std::string::npos) << page;
}

// Another program's record of 3,000 bytes heads controller 0's recovery area: tag, its length, a
// name and a byte pattern (hex).
std::string ForeignRecordHex() {
  std::string bytes(3000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(3 + i * 7);
  const unsigned char head[8] = {'Y', 'R', 'R', 'A', 3000 & 0xFF, 3000 >> 8, 0, 0};
  for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(head[i]);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) hex += std::string(1, digits[(c >> 4) & 0xF]) + digits[c & 0xF];
  return hex;
}

class RecoveryForeignRestoreTest : public RecoveryGetTest {
 protected:
  void SetUp() override {
    zb::test::ZbnodeMachineTest::SetUp();
    const std::string scenario = folder.Sub("cross-foreign.json");
    ASSERT_TRUE(folder.WriteFile(scenario, CrossControllerScenario(ForeignRecordHex())));
    UseScenario(scenario);
    ASSERT_TRUE(ResetSimulator());
    ASSERT_TRUE(OpenSession());
  }
};

// The same machine, with another program's record of another length before the server's records in
// controller 0's area: the page's own download is still restored by its upload form (a foreign
// record in the list does not make the server's own backup "not the recover list").
// Open fault, kept disabled until it is fixed: the restore's check refuses any slot whose length is
// not a record's of this server.
TEST_F(RecoveryForeignRestoreTest, DISABLED_TheDownloadedListWithAForeignRecordOfAnotherLengthIsRestored) {
  ASSERT_NE(Post("/0/recman.cgi", "userid=" + sid_).body.find("recover_id"), std::string::npos) << Show();
  const std::string list = Get("/nvlrec_0.rec?userid=" + sid_).body;
  ASSERT_FALSE(list.empty());
  ASSERT_EQ(list.substr(0, 4), "YRRA");
  const std::string page =
      Upload("/0/recman.cgi?func=Backup&funname=rebackup&ControlId=0&userid=" + sid_, "file", "list.bin", list).body;
  EXPECT_NE(page.find("Update the backup of recover list succeed."), std::string::npos) << page;
}

}  // namespace
