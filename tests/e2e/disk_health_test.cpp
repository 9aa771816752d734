// zbnode end to end with the simulated controller: disks made hot or failing with nvlsim are
// reported by the health pass that runs at start-up, one event per disk.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/zbnode_machine.h"

namespace {

using namespace std::chrono_literals;

using zb::test::CountOf;
using zb::test::Eventually;
using zb::test::ReadAll;

const char kScenario[] =
    "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"version\": \"0x02010000\", "
    "\"controllers\": [{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"channels\": 1, \"disks\": ["
    "{\"channel\": 0, \"slot\": 0, \"serial\": \"HOT0\", \"capacity_gb\": 1},"
    "{\"channel\": 0, \"slot\": 1, \"serial\": \"SAS1\", \"sas\": true, \"capacity_gb\": 1},"
    "{\"channel\": 0, \"slot\": 2, \"serial\": \"COOL2\", \"capacity_gb\": 1}"
    "], \"arrays\": []}]}]}";

class DiskHealthE2eTest : public zb::test::ZbnodeMachineTest {
 protected:
  std::string Log() { return ReadAll(folder.SystemDir() + "/nvlzb_nvliop.log"); }
};

TEST_F(DiskHealthE2eTest, StartUpPassReportsHotAndFailingDisks) {
  const std::string scenario = folder.Sub("health.json");
  ASSERT_TRUE(folder.WriteFile(scenario, kScenario));
  AddEnvironment("NVLZB_MONITOR_PASS_MS=200");
  UseScenario(scenario);
  ASSERT_EQ(Sim({"reset"}), 0);
  ASSERT_EQ(Sim({"set-temp", "HOT0", "61"}), 0);
  ASSERT_EQ(Sim({"set-ie", "SAS1", "0x5d", "0x10"}), 0);
  ASSERT_EQ(Sim({"set-temp", "NOPE", "61"}), 1);       // no such disk
  ASSERT_EQ(Sim({"set-smart", "HOT0", "5"}), 2);       // a value is missing
  ASSERT_EQ(Sim({"add-bad-sectors", "COOL2", "100", "4"}), 0);

  ASSERT_TRUE(StartServer());
  EXPECT_TRUE(Eventually([&] { return Log().find("about to fail (check IE fail).") != std::string::npos; })) << Log();
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "temperature is higher than threshold."), 1u) << log;  // the SATA disk only
  EXPECT_NE(log.find("HOT0"), std::string::npos) << log;
  EXPECT_EQ(CountOf(log, "about to fail (check IE fail)."), 1u) << log;
  EXPECT_EQ(log.find("COOL2' (Location"), std::string::npos) << log;
}

}  // namespace
