// Disks that share a port: a controller with more disks than ports reaches them through an
// enclosure on each port, and every disk has a name of its own ("1/port/slot") that the console
// lists and addresses. The layout is the large benchmark machine's: 256 disks on 32 ports.
#include <set>
#include <string>

#include "server/cli/tests/cli_sim_fixture.h"

namespace zb {

namespace {

using cli_test::CliSimTest;
using cli_test::Value;

constexpr int kPorts = 32;
constexpr int kDisks = 256;

// 256 disks, eight in the slots behind each of the 32 ports (disk i on port i % 32, slot i / 32).
std::string SharedPortsScenario() {
  std::string text =
      "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"controllers\": [{\"scsi_port\": 0, "
      "\"model\": \"ZephonBay 5805A\", \"recovery_area\": false, \"channels\": 32, "
      "\"disks_behind_enclosures\": true, \"disks\": [";
  for (int i = 0; i < kDisks; ++i) {
    text += (i ? ", " : "");
    text += "{\"channel\": " + std::to_string(i % kPorts) + ", \"slot\": " + std::to_string(i / kPorts) +
            ", \"serial\": \"L" + std::to_string(1000000 + i) + "\", \"capacity_gb\": 1000}";
  }
  return text + "], \"arrays\": []}]}]}";
}

TEST_F(CliSimTest, EveryDiskBehindASharedPortHasANameOfItsOwn) {
  Load(SharedPortsScenario());
  const std::string listed = Run("query devices").text;
  std::set<uint32_t> ids;
  for (int i = 0; i < kDisks; ++i) {
    const int port = i % kPorts + 1;
    const int slot = i / kPorts + 1;
    const std::string name = "1/" + std::to_string(port) + "/" + std::to_string(slot);
    SCOPED_TRACE(name);
    const uint32_t id = Id(name.c_str());
    ASSERT_NE(id, 0u) << "the console cannot address the disk";
    const NvlDeviceInfoV4 info = Info(id);
    EXPECT_EQ(Value(info.disk.channel) + 1, port);
    EXPECT_EQ(Value(info.disk.device) + 1, slot);
    ids.insert(id);
    EXPECT_NE(listed.find("\n" + name + "\t"), std::string::npos) << "not listed by query devices";
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kDisks));
  // A port's name alone names no disk once its disks sit in slots.
  EXPECT_EQ(Id("1/5"), 0u);
  EXPECT_EQ(Run("query devices 1/5/3").result, 0);
}

}  // namespace

}  // namespace zb
