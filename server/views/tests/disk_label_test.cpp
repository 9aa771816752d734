// The labels the pages set beside the storage model's texts that name disks by driver name or port,
// as a table of texts over the model of the array-states scenario.
#include <gtest/gtest.h>

#include <string>

#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/views/disk_label.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

class DiskLabelTest : public views_test::ModelTest {
 protected:
  const char* Scenario() const override { return "array-states.json"; }
  static PhysicalDisk* At(const std::string& location) {
    RaidSystem* root = RaidSystem::GetInstance();
    for (int i = 0; i < root->DiskCount(); ++i) {
      PhysicalDisk* disk = root->GetDisk(i);
      if (disk != nullptr && disk->locationText == location) return disk;
    }
    return nullptr;
  }
};

TEST_F(DiskLabelTest, TextsThatNameDisksGetTheirLabelsInTheOrderTheyAreNamed) {
  RaidSystem* root = RaidSystem::GetInstance();
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      // Creation, expansion and removal texts name members by port.
      {"RAID 1 Array 'Pair' has been created successfully (Port 12; Port 1).",
       "RAID 1 Array 'Pair' has been created successfully (Port 12; Port 1). Disks: 1/12 ZB-HD500S, 1/1 ZB-HD500S."},
      {"The 'Mirror' array is removed. Its member disks (Port 1; Port 2) can now be safely removed from the system.",
       "The 'Mirror' array is removed. Its member disks (Port 1; Port 2) can now be safely removed from the system. "
       "Disks: 1/1 ZB-HD500S, 1/2 ZB-HD500S."},
      // Add-disk, spare and cache texts name one disk by driver name (and location); each disk once.
      {"Disk 'Device_1_12' (Location: 1/12) has been added to array 'Mirror' successfully.",
       "Disk 'Device_1_12' (Location: 1/12) has been added to array 'Mirror' successfully. Disk: 1/12 ZB-HD500S."},
      {"Device 'Device_1_12' can't be removed from the system. It is possible in use.",
       "Device 'Device_1_12' can't be removed from the system. It is possible in use. Disk: 1/12 ZB-HD500S."},
      {"The 'Device_1_8' device can now be safely removed from the system. ",
       "The 'Device_1_8' device can now be safely removed from the system. Disk: 1/8 ZB-HD500S."},
      {"Device_1_3's Write Cache has been enabled.", "Device_1_3's Write Cache has been enabled. Disk: 1/3 ZB-HD500S."},
      // A name inside a longer one names nothing: Device_1_1 is not Device_1_12, Port 1 not Port 12.
      {"Disk 'Device_1_12' failed (Port 12).", "Disk 'Device_1_12' failed (Port 12). Disk: 1/12 ZB-HD500S."},
      {"Device_1_100 and Port 120 and Port 1/2 are no disks.", "Device_1_100 and Port 120 and Port 1/2 are no disks."},
      {"Device_1_99 is no disk of the machine.", "Device_1_99 is no disk of the machine."},
      // Texts that name no disk, and nothing at all, stay as they are.
      {"Parameter error.", "Parameter error."},
      {"Array 'Port' was renamed.", "Array 'Port' was renamed."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithLabelsOfNamedDisks(c.text, root), c.shown) << c.text;
  EXPECT_EQ(WithLabelsOfNamedDisks("Device_1_1", nullptr), "Device_1_1");
}

TEST_F(DiskLabelTest, APortThatTwoDisksHaveNamesNeither) {
  RaidSystem* root = RaidSystem::GetInstance();
  PhysicalDisk* other = At("1/32");
  ASSERT_NE(other, nullptr);
  const std::string kept = other->locationText;
  other->locationText = "2/12";  // a disk of a second controller at the same port
  EXPECT_EQ(WithLabelsOfNamedDisks("(Port 12; Port 2).", root), "(Port 12; Port 2). Disk: 1/2 ZB-HD500S.");
  // The driver name still tells them apart.
  EXPECT_EQ(WithLabelsOfNamedDisks("Device 'Device_1_12' is in use.", root),
            "Device 'Device_1_12' is in use. Disk: 1/12 ZB-HD500S.");
  other->locationText = kept;
}

}  // namespace

}  // namespace zb
