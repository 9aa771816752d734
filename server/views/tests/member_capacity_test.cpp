// The per-member capacity of an array above 32 bits, as the model stores it after a build and as
// the add-disk filters compare disks against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "server/model/device_filter.h"
#include "server/model/device_record.h"
#include "server/model/member_capacity.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

using views_test::ModelTest;

namespace {

// A RAID 1 of two 8000 GB disks (about 15.6 x 10^9 sectors per member, far above 32 bits), a free
// 8000 GB disk and a free 6000 GB disk. The low 32 bits of the member capacity are about
// 2.7 x 10^9 sectors, which the 6000 GB disk would pass.
class LargeMembers : public ModelTest {
 protected:
  const char* Scenario() const override {
    static const std::string path = [] {
      const std::string p = Folder() + "/large-members.json";
      std::ofstream(p) << R"({"clock": "manual", "drivers": [{"name": "nvliop", "version": "0x02010000",
          "controllers": [{"scsi_port": 0, "model": "ZephonBay 5805A", "channels": 4, "disks": [
            {"channel": 0, "model": "ZB-HD4000S", "serial": "ZL000001", "capacity_gb": 8000},
            {"channel": 1, "model": "ZB-HD4000S", "serial": "ZL000002", "capacity_gb": 8000},
            {"channel": 2, "model": "ZB-HD4000S", "serial": "ZL000003", "capacity_gb": 8000},
            {"channel": 3, "model": "ZB-HD4000S", "serial": "ZL000004", "capacity_gb": 6000}],
            "arrays": [{"name": "Big", "level": "RAID 1", "members": [0, 1], "capacity_gb": 0}]}]}]})";
      return p;
    }();
    return path.c_str();
  }
};

}  // namespace

TEST_F(LargeMembers, CapacityAbove32BitsReachesTheAddDiskFilters) {
  RaidSystem* root = RaidSystem::GetInstance();
  ASSERT_EQ(root->Arrays().size(), 1u);
  auto* big = static_cast<RaidArray*>(root->Arrays()[0]);
  ASSERT_EQ(big->kind, kDeviceKindArray);
  // Stored by the build, in full.
  EXPECT_GT(big->memberCapacity, uint64_t{UINT32_MAX});
  EXPECT_EQ(big->memberCapacity, ComputeMemberCapacity(big));
  EXPECT_EQ(big->memberCapacity, devinfo::Capacity(big->info));  // RAID 1: the whole capacity

  PhysicalDisk* same = nullptr;
  PhysicalDisk* smaller = nullptr;
  for (PhysicalDisk* disk : root->Disks()) {
    if (disk->serialText == "ZL000003") same = disk;
    if (disk->serialText == "ZL000004") smaller = disk;
  }
  ASSERT_NE(same, nullptr);
  ASSERT_NE(smaller, nullptr);
  ASSERT_GE(devinfo::LargestFree(same->info), big->memberCapacity);
  ASSERT_LT(devinfo::LargestFree(smaller->info), big->memberCapacity);
  ASSERT_GT(devinfo::LargestFree(smaller->info), big->memberCapacity & 0xFFFFFFFFu);

  AddDiskFilter add(big);
  root->VisitDisks(&add);
  std::vector<uint32_t> ids;
  for (const StorageDevice* d : add.nodes) ids.push_back(d->id);
  EXPECT_NE(std::find(ids.begin(), ids.end(), same->id), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), smaller->id), ids.end()) << "compared in 64 bits";

  AddDiskFilterV1 legacy(big);
  root->VisitDisks(&legacy);
  ids.clear();
  for (const StorageDevice* d : legacy.nodes) ids.push_back(d->id);
  EXPECT_NE(std::find(ids.begin(), ids.end(), same->id), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), smaller->id), ids.end());

  // A refresh builds new objects and computes the figure again.
  root->Refresh();
  EXPECT_EQ(static_cast<RaidArray*>(root->Arrays()[0])->memberCapacity, devinfo::Capacity(root->Arrays()[0]->info));
}

}  // namespace zb
