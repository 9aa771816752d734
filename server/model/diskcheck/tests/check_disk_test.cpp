// The disk surface check over the simulated machine, driven step by step (no worker thread): bad
// sectors found and repaired, the bad-sector mark in both stores, progress, stops, the table's
// limits and the faults that end a check with an error.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "nvlio/nvlsim.h"
#include "platform/folders.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/diskcheck/check_disk.h"
#include "server/model/model_hooks.h"
#include "server/model/tests/array_ops_fixture.h"

namespace zb {

namespace {

const bool kRegistered = model_test::RegisterFolderEnvironment();

constexpr uint64_t kSectors = 1048576;  // the smallest simulated disk: 8,192 steps

// One controller with a SATA disk (bad sectors given), a legacy SATA disk and a SAS disk.
std::string Scenario(const std::string& badSectors, const std::string& legacyBad = "[]") {
  return "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"version\": \"0x02010000\", "
         "\"controllers\": [{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"channels\": 1, \"disks\": ["
         "{\"channel\": 0, \"slot\": 0, \"serial\": \"CHK0\", \"sectors\": " + std::to_string(kSectors) +
         ", \"bad_sectors\": " + badSectors + "},"
         "{\"channel\": 0, \"slot\": 1, \"serial\": \"CHK1\", \"legacy\": true, \"sectors\": " +
         std::to_string(kSectors) + ", \"bad_sectors\": " + legacyBad + "},"
         "{\"channel\": 0, \"slot\": 2, \"serial\": \"CHK2\", \"sas\": true, \"sectors\": " +
         std::to_string(kSectors + 100) + "}"
         "], \"arrays\": []}]}]}";
}

class CheckDiskTest : public ops_test::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    ResetAllCheckDisk();
    std::remove(CheckResultFilePath().c_str());
  }
  void TearDown() override {
    ResetAllCheckDisk();
    OpsTest::TearDown();
  }

  // Runs the worker's steps until no check is left (bounded).
  static int RunAll(int limit = 20000) {
    int steps = 0;
    for (int slot = PickNextCheckDisk(); slot >= 0 && steps < limit; slot = PickNextCheckDisk(), ++steps)
      RunCheckDiskStep(slot);
    return steps;
  }
  static std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const ops_test::Posted& p : PostedSinceLoad()) out.push_back(std::string(1, p.type) + " " + p.text);
    return out;
  }
  static std::string Location(uint32_t id) {
    std::string t;
    DescribeDiskLocation(id, t);
    return t;
  }
  uint32_t Flags(uint32_t id) {
    NvlDeviceInfoV4 info{};
    EXPECT_EQ(DeviceApi::GetDeviceInfoV4(0, id, &info), 0);
    return info.disk.flags;
  }
};

TEST_F(CheckDiskTest, FindsAndRepairsBadSectorsWithEvents) {
  struct Case {
    uint8_t fix;
    const char* endText;  // %s location, counts filled below
  };
  for (const Case& c : {Case{0, "found,you can recheck"}, Case{1, "2 bad sector(s) have been fixed"}}) {
    SCOPED_TRACE(c.fix);
    Load(Scenario("[130, 131, 1048575]"));
    const uint32_t disk = Disk(0);
    const std::string where = Location(disk);
    ASSERT_FALSE(where.empty());
    ASSERT_EQ(StartCheckDisk(disk, 1, c.fix), 0);
    RunAll();
    std::vector<std::string> t = Texts();
    ASSERT_GE(t.size(), 5u);
    EXPECT_EQ(t.front(), std::string("W Start to check disk(") + where + (c.fix ? ") with fixing." : ")."));
    EXPECT_EQ(t[1], "W " + where + " found bad sector at 130!");
    const std::string last = t.back();
    EXPECT_NE(last.find("Disk(" + where + ") checking completed with 3 bad sector(s) found,"), std::string::npos) << last;
    if (c.fix) {
      EXPECT_EQ(t[2], "W Successed to repair sector 130 " + where + "!");
      // The simulated disk repairs every sector: 3 found, 3 fixed.
      EXPECT_NE(last.find("3 bad sector(s) have been fixed,please recheck it again to confirm."), std::string::npos)
          << last;
    } else {
      EXPECT_NE(last.find("you can recheck it again with \"Fix bad sector\",try to fix them."), std::string::npos);
    }
    // The mark of a disk that is not legacy lives in the device settings.
    EXPECT_NE(Flags(disk) & NVL_DISK_BAD_SECTOR, 0u);
    CheckDiskJob job{};
    EXPECT_EQ(GetCheckDiskStatus(disk, &job), -1);  // ended and freed by the worker
    EXPECT_EQ(EventsChanged.load(), 1);
  }
}

TEST_F(CheckDiskTest, CleanCheckClearsTheMarkAndReportsProgress) {
  Load(Scenario("[]"));
  const uint32_t disk = Disk(0);
  NvlDeviceSettings mark{};
  mark.mask = 0x40;
  mark.bad_sector_mark = 1;
  ASSERT_EQ(DeviceApi::SetDeviceInfoV2(0, disk, &mark), 0);
  ASSERT_NE(Flags(disk) & NVL_DISK_BAD_SECTOR, 0u);
  InstallCheckProgressReader();
  ASSERT_EQ(StartCheckDisk(disk, 1, 0), 0);
  CheckDiskJob job{};
  ASSERT_EQ(GetCheckDiskStatus(disk, &job), 0);
  EXPECT_EQ(job.state, CheckDiskState::Queued);
  EXPECT_EQ(job.capacity, kSectors);
  EXPECT_EQ(job.sectorsPerStep, 128u);
  // Half the surface: the check runs, reads 49 percent before the step under way, the model sees it.
  const int slot = PickNextCheckDisk();
  RunCheckDiskStep(slot);
  EXPECT_EQ(EventsChanged.load(), 2);
  for (int i = 1; i < 4096; ++i) RunCheckDiskStep(slot);
  ASSERT_EQ(GetCheckDiskStatus(disk, &job), 0);
  EXPECT_EQ(job.state, CheckDiskState::Running);
  EXPECT_EQ(job.nextLba, kSectors / 2);
  EXPECT_EQ(job.progress, 49u);
  uint64_t next = 0, capacity = 0;
  ASSERT_NE(GetCheckProgressReader(), nullptr);
  EXPECT_TRUE(GetCheckProgressReader()(disk, &next, &capacity));
  EXPECT_EQ(next, kSectors / 2);
  RunAll();
  EXPECT_EQ(Texts().back(), "W Disk(" + Location(disk) + ") checking completed without any bad sector.");
  EXPECT_EQ(Flags(disk) & NVL_DISK_BAD_SECTOR, 0u);
  EXPECT_FALSE(GetCheckProgressReader()(disk, &next, &capacity));
}

TEST_F(CheckDiskTest, LastStepCoversTheRemainderAndProgressNeverReads100) {
  Load(Scenario("[]"));
  const uint32_t sas = Disk(2);  // 100 sectors more than a multiple of 128
  ASSERT_EQ(StartCheckDisk(sas, 1, 0), 0);
  const int slot = PickNextCheckDisk();
  CheckDiskJob job{};
  uint32_t highest = 0;
  for (int i = 0; i < 8193; ++i) {
    RunCheckDiskStep(slot);
    ASSERT_EQ(GetCheckDiskStatus(sas, &job), 0);
    highest = std::max(highest, job.progress);
  }
  EXPECT_EQ(job.nextLba, kSectors + 100);  // the last step verified the 100 remaining sectors
  EXPECT_EQ(highest, 99u);
  RunCheckDiskStep(slot);  // the end is reported by the following step
  EXPECT_EQ(GetCheckDiskStatus(sas, &job), -1);
  EXPECT_NE(Texts().back().find("checking completed without any bad sector."), std::string::npos);
}

TEST_F(CheckDiskTest, LegacyDiskKeepsItsResultsInCheckTxt) {
  Load(Scenario("[]", "[5]"));
  const uint32_t legacy = Disk(1);
  std::string serial;
  GetDiskSerialText(legacy, serial);
  ASSERT_EQ(serial, "CHK1");
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(StartCheckDisk(legacy, 1, 1), 0);
    RunAll();
  }
  // First check: the bad sector (record 1); second check after the repair: clean (record 0).
  std::ifstream in(CheckResultFilePath(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 2u * 81u);
  EXPECT_EQ(bytes.substr(0, 4), "CHK1");
  EXPECT_EQ(bytes[4], '\0');
  EXPECT_EQ(bytes[80], 1);
  EXPECT_EQ(bytes[161], 0);
}

TEST_F(CheckDiskTest, UnwritableCheckTxtEndsTheCheckWithAnError) {
  Load(Scenario("[]", "[5]"));
  const uint32_t legacy = Disk(1);
  // A folder in the file's place: it cannot be opened for appending.
  ASSERT_TRUE(zb::platform::MakeDirs(CheckResultFilePath(), 0700));
  ASSERT_EQ(StartCheckDisk(legacy, 1, 0), 0);
  const int steps = RunAll(100);
  EXPECT_LT(steps, 100);  // it ends instead of repeating the same step
  const std::vector<std::string> t = Texts();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), "E Disk(" + Location(legacy) + ") checking stopped: the bad-sector list cannot be written.");
  CheckDiskJob job{};
  EXPECT_EQ(GetCheckDiskStatus(legacy, &job), -1);
  ::rmdir(CheckResultFilePath().c_str());
}

TEST_F(CheckDiskTest, FailingVerifyEndsTheCheckWithAnError) {
  Load(Scenario("[]"));
  const uint32_t disk = Disk(0);
  ASSERT_EQ(StartCheckDisk(disk, 1, 0), 0);
  const int slot = PickNextCheckDisk();
  RunCheckDiskStep(slot);
  RunCheckDiskStep(slot);
  FailNext("nvl_verify_data_block_v2");
  RunCheckDiskStep(slot);
  CheckDiskJob job{};
  EXPECT_EQ(GetCheckDiskStatus(disk, &job), -1);
  EXPECT_EQ(Texts().back(), "E Disk(" + Location(disk) + ") checking stopped: sectors 256 to 383 could not be verified.");
  EXPECT_EQ(Flags(disk) & NVL_DISK_BAD_SECTOR, 0u);  // never reported clean
}

TEST_F(CheckDiskTest, StopsAndTableLimits) {
  Load(Scenario("[10]"));
  const uint32_t disk = Disk(0);
  EXPECT_EQ(StartCheckDisk(0xFFFFFFFFu, 1, 0), -1);
  EXPECT_EQ(StartCheckDisk(0x7777, 1, 0), -1);  // no such device
  ASSERT_EQ(StartCheckDisk(disk, 1, 0), 0);
  EXPECT_EQ(StartCheckDisk(disk, 1, 0), -1);  // one check per disk
  const int slot = PickNextCheckDisk();
  RunCheckDiskStep(slot);  // start event, first range with the bad sector 10
  EXPECT_EQ(StopCheckDisk(disk), 0);
  EXPECT_EQ(StopCheckDisk(disk), -1);
  EXPECT_EQ(Texts().back(), "W Stop checking disk(" + Location(disk) +
                                "),found 1 bad sector(s),you can recheck it again with \"Fix bad sector\" to try to "
                                "fix the bad sector(s).");
  EXPECT_EQ(EventsChanged.load(), 1);
  // A stopped slot is no longer picked; a full table refuses the 17th check.
  EXPECT_EQ(PickNextCheckDisk(), -1);
  for (int i = 0; i < kCheckDiskSlots; ++i) ASSERT_GE(AllocCheckDiskSlot(0x9000 + i, 1, 0), 0);
  EXPECT_EQ(AllocCheckDiskSlot(0x9999, 1, 0), -1);
  ResetAllCheckDisk();
  ASSERT_EQ(StartCheckDisk(Disk(2), 1, 0), 0);
  StopAllCheckDisk();
  EXPECT_EQ(Texts().back(), "W Stop checking disk(" + Location(Disk(2)) + "),stopped before its end, 0 of " +
                                std::to_string(kSectors + 100) + " sectors checked, no bad sector found in them.");
}

// A driver switch stops every check (StopAllCheckDisk): a check stopped part way says how far it
// came instead of reading as a clean disk.
TEST_F(CheckDiskTest, ChecksStoppedBeforeTheirEndSaySo) {
  Load(Scenario("[]"));
  const uint32_t first = Disk(0);
  const uint32_t sas = Disk(2);
  ASSERT_EQ(StartCheckDisk(first, 1, 0), 0);
  ASSERT_EQ(StartCheckDisk(sas, 1, 0), 0);
  for (int i = 0; i < 3; ++i) RunCheckDiskStep(FindCheckDiskSlot(first));
  RunCheckDiskStep(FindCheckDiskSlot(sas));
  StopAllCheckDisk();
  const std::vector<std::string> texts = Texts();
  ASSERT_GE(texts.size(), 2u);
  const std::vector<std::string> stops(texts.end() - 2, texts.end());
  EXPECT_EQ(stops, (std::vector<std::string>{
                       "W Stop checking disk(" + Location(first) + "),stopped before its end, 384 of " +
                           std::to_string(kSectors) + " sectors checked, no bad sector found in them.",
                       "W Stop checking disk(" + Location(sas) + "),stopped before its end, 128 of " +
                           std::to_string(kSectors + 100) + " sectors checked, no bad sector found in them."}));
  EXPECT_EQ(PickNextCheckDisk(), -1);
}

TEST_F(CheckDiskTest, DisabledDiskStopsItsCheck) {
  Load(Scenario("[]"));
  const uint32_t disk = Disk(0);
  ASSERT_EQ(StartCheckDisk(disk, 1, 0), 0);
  const std::string where = Location(disk);
  RunCheckDiskStep(PickNextCheckDisk());
  ASSERT_EQ(nvlsim_fail_disk(disk), 0);
  RunCheckDiskStep(PickNextCheckDisk());
  CheckDiskJob job{};
  EXPECT_EQ(GetCheckDiskStatus(disk, &job), -1);
  EXPECT_EQ(Texts().back(), "W Stop checking disk(" + where + "),stopped before its end, 128 of " +
                                std::to_string(kSectors) + " sectors checked, no bad sector found in them.");
}

}  // namespace

}  // namespace zb
