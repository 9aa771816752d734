// Fixture of the array-operation tests: a fresh simulated machine (manual clock) per test from a
// scenario text, a model root built over it, the event log of the test's folder, and small
// helpers to read back what the operations posted (creation records: create_records.h).
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/log/event_record.h"
#include "server/model/array_recovery.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/model/tests/create_records.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/sim_session.h"

namespace zb {

namespace ops_test {

// One posted event or notification as the log holds it.
struct Posted {
  char type = 0;
  int controller = 0;
  std::string text;
};

// The text of a scenario file of nvlio/scenarios.
inline std::string ScenarioFile(const char* name) {
  std::ifstream in(std::string(ZB_SOURCE_DIR) + "/nvlio/scenarios/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The scenario with controller 0 of driver 0 keeping no recovery area (so that building a model of
// many arrays writes no flash records).
inline std::string WithoutRecoveryArea(std::string text) {
  const std::string key = "\"scsi_port\": 0,";
  const size_t at = text.find(key);
  if (at != std::string::npos) text.insert(at + key.size(), " \"recovery_area\": false,");
  return text;
}

// Driver capabilities that offer RAID 0/1 (type code 0x21) besides the levels of the built-in
// table, each with every cache option.
inline const char kCapsWithRaid01[] =
    "{\"types\": [{\"level\": \"RAID 0\"}, {\"level\": \"RAID 1\"}, {\"level\": \"RAID 5\"}, "
    "{\"level\": \"JBOD\"}, {\"level\": \"RAID 1/0\"}, {\"level\": \"RAID 5/0\"}, {\"level\": 33}]}";

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NVLIO_CLOCK", "manual", 1);
    SetServerDriver("nvliop", 0);
  }
  void TearDown() override {
    root_.reset();
    session_.reset();
  }

  // A fresh machine from the scenario text ("" the built-in one), an empty event log and a new root.
  void Load(const std::string& scenario) {
    root_.reset();
    session_.reset();
    session_ = std::make_unique<model_test::SimSession>(model_test::FolderEnvironment::Folder().Path(), scenario);
    ASSERT_TRUE(session_->Opened());
    BuildDataPaths();
    DeleteEventLog(0);
    root_ = std::make_unique<RaidSystem>();
    ASSERT_TRUE(root_->IsValid());
  }
  // A new root over the same machine (what a restarted server builds).
  void Restart() {
    root_.reset();
    root_ = std::make_unique<RaidSystem>();
  }

  RaidSystem& Root() { return *root_; }
  // Id of the disk at this position of the model's disk list (the scenario's order).
  uint32_t Disk(int index) {
    PhysicalDisk* disk = root_->GetDisk(index);
    return disk != nullptr ? disk->id : 0;
  }
  // Id of the top-level array of this name, 0 when none.
  uint32_t ArrayNamed(const std::string& name) {
    for (StorageDevice* entry : root_->Arrays()) {
      if (entry->kind == kDeviceKindArray && entry->identifier == name) return entry->id;
    }
    return 0;
  }
  uint32_t State(uint32_t array) {
    RaidArray* object = root_->FindArray(array);
    return object != nullptr ? object->info.array.state : 0xFFFFFFFFu;
  }

  // Everything posted since the log was emptied, oldest first.
  static std::vector<Posted> PostedSinceLoad() {
    std::vector<Posted> out;
    auto record = std::make_unique<NotificationRecord>();
    for (int n = 0; ReadNotification(0, record.get(), n) == 0; ++n) {
      Posted p;
      p.type = record->type;
      p.controller = record->controller;
      p.text.assign(record->text, strnlen(record->text, sizeof record->text));
      out.insert(out.begin(), p);
    }
    return out;
  }
  static Posted LastPosted() {
    const std::vector<Posted> all = PostedSinceLoad();
    return all.empty() ? Posted{} : all.back();
  }

  static void FailNext(const char* call, int times = 1) { ASSERT_EQ(nvlsim_fail_call(call, times), 0) << call; }

  // True when the last create or transform went past the checks to the driver, which built the
  // array or failed it (`what`: "OCE/ORLM destination " for a transformation).
  bool ReachedDriver(const std::string& what = "") const {
    const std::string text = root_->GetResultText();
    return text.find("has been created successfully") != std::string::npos ||
           text.rfind("Failed to create " + what, 0) == 0;
  }

  std::unique_ptr<model_test::SimSession> session_;
  std::unique_ptr<RaidSystem> root_;
};

// A level's record asked with cache option flags 5 and as it should reach the driver.
struct DriverFormCase {
  uint8_t type;
  std::vector<int> disks;  // positions in the model's disk list
  uint8_t sentType;
  uint8_t sentBlock;    // of the earlier record (asked: 7, RAID 5/0 0x37 for groups of 3)
  uint8_t sentBlockV3;  // of the third-generation record (asked: 7, RAID 5/0 with groups of 3)
  uint8_t flags[2];     // of the earlier record, without and with options per type
  uint8_t flagsV3[2];
};

inline NvlCreateArrayParams AskedV2(const DriverFormCase& c, const std::vector<uint32_t>& members, const char* name) {
  NvlCreateArrayParams p = RecordV2(c.type, members, name, 0, c.type == 10 ? 0x37 : 7);
  p.flags = 5;
  return p;
}

inline NvlCreateArrayParamsV3 AskedV3(const DriverFormCase& c, const std::vector<uint32_t>& members,
                                      const char* name) {
  NvlCreateArrayParamsV3 p = RecordV3(c.type, members, name);
  p.flags = 5;
  if (c.type == 10) p.r5_group = 3;
  return p;
}

template <class Params>
void ExpectSent(const Params& p, uint8_t type, uint8_t block, uint8_t flags) {
  EXPECT_EQ(p.type, type);
  EXPECT_EQ(p.block_code, block);
  EXPECT_EQ(p.flags, flags);
}

// The 2,048-byte configuration area of a disk, read back in four pieces.
inline ArrayRecoveryRecord ConfigArea(uint32_t disk) {
  ArrayRecoveryRecord record;
  auto* bytes = reinterpret_cast<uint8_t*>(&record);
  for (uint16_t offset = 0; offset < 2048; offset = static_cast<uint16_t>(offset + 512)) {
    NvlConfigRegAccess access;
    std::memset(&access, 0, sizeof access);
    access.device_id = disk;
    access.offset = offset;
    access.op = 1;
    access.sub = 1;
    EXPECT_EQ(nvl_access_config_reg(&access), 0);
    std::memcpy(bytes + offset, reinterpret_cast<const uint8_t*>(&access) + 16, 512);
  }
  return record;
}

}  // namespace ops_test

}  // namespace zb
