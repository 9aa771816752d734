/*
 * Builds simulated machines for page tests and checks the creation records that the pages leave on
 * their disks. The fixture holds a scenario name and text; Scenario() turns them into a file path
 * through ScenarioFile, and SetUp and Use load the machine from it. ExpectMemberRecord reads a
 * record back with MemberRecord and compares it with one built from zeroed memory.
 */
#include "server/pages/create/tests/create_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>

#include "server/model/array_ops_support.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/tests/arrays_test_support.h"

namespace zb {

namespace create_test {

// Paths are cached by name alone: a second call with a known name returns the first file and
// ignores its text, so a different text needs a different name. Map entries keep their place when
// others are added, which keeps the returned pointers valid.
const char* ScenarioFile(const std::string& name, const std::string& text) {
  static std::map<std::string, std::string> paths;
  auto found = paths.find(name);
  if (found != paths.end()) return found->second.c_str();
  const std::string path = views_test::ModelTest::Folder() + "/" + name + ".json";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return paths.emplace(name, path).first->second.c_str();
}

ArrayRecoveryRecord MemberRecord(uint32_t disk) {
  ArrayRecoveryRecord record;
  if (!arrayops::ReadRecordFromDisk(disk, &record)) std::memset(&record, 0, sizeof record);
  return record;
}

uint64_t ArrayCapacity(const std::string& name) {
  RaidSystem* root = RaidSystem::GetInstance();
  // Refreshed before the search, so that an array made by the page under test can be found.
  root->Refresh();
  for (int i = 0; i < root->ArrayCount(); ++i) {
    if (root->Arrays()[i]->identifier == name) return devinfo::Capacity(root->Arrays()[i]->info);
  }
  return 0;
}

void ExpectMemberRecord(uint32_t disk, const RecordFields& fields, uint64_t capacity, const std::string& what) {
  const ArrayRecoveryRecord actual = MemberRecord(disk);
  ArrayRecoveryRecord expected;
  // Starting from zero makes padding and unnamed fields part of the check: a stray non-zero byte
  // there fails the test.
  std::memset(&expected, 0, sizeof expected);
  expected.totalDisks = static_cast<uint8_t>(fields.totalDisks);
  expected.sectorCode = static_cast<uint8_t>(fields.sectorCode);
  expected.raidType = static_cast<uint8_t>(fields.raidType);
  expected.memberCount = static_cast<uint8_t>(fields.memberCount);
  expected.blockShift = static_cast<uint8_t>(fields.blockShift);
  expected.cachePolicyCode = static_cast<uint8_t>(fields.cachePolicyCode);
  expected.subArrayDisks = static_cast<uint8_t>(fields.subArrayDisks);
  std::memcpy(expected.name, fields.name.data(), fields.name.size());
  // The time cannot be predicted, so it is tested for 0 and then copied from the actual record,
  // which keeps it out of the byte comparison.
  const uint32_t time = actual.creationTime;
  EXPECT_NE(time, 0u) << what << ": creation time";
  expected.creationTime = time;
  expected.capacity = capacity;
  for (size_t i = 0; i < fields.disks.size(); ++i) {
    // Disk 3 becomes id 0x103 with the text "ZBT00003".
    expected.memberIds[i] = 0x100u + static_cast<uint32_t>(fields.disks[i]);
    std::snprintf(expected.memberTexts[i], sizeof expected.memberTexts[i], "ZBT%05d", fields.disks[i]);
  }
  const auto* want = reinterpret_cast<const uint8_t*>(&expected);
  const auto* got = reinterpret_cast<const uint8_t*>(&actual);
  int shown = 0;
  // Stops after eight differing bytes, so that a wholly different record does not flood the
  // output.
  for (size_t at = 0; at < sizeof expected && shown < 8; ++at) {
    if (want[at] == got[at]) continue;
    ADD_FAILURE() << what << ", disk " << std::hex << disk << std::dec << ": byte " << at << " is "
                  << int{got[at]} << ", expected " << int{want[at]};
    ++shown;
  }
}

PageTest::PageTest(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {}

void PageTest::SetUp() {
  RegisterPages();
  Reload();
  ModelTest::SetUp();
}

const char* PageTest::Scenario() const { return ScenarioFile(name_, text_); }

void PageTest::Use(const std::string& name, const std::string& text) {
  // Both fields change before the load because Scenario() reads them.
  name_ = name;
  text_ = text;
  Reload();
  ModelTest::SetUp();
}

PageTest::Doc PageTest::Arrman(const Params& params) { return arrays_test::Arrman(params); }

void PageTest::CheckDisks(Params* form, const std::vector<int>& disks) {
  for (size_t i = 0; i < disks.size(); ++i) {
    char id[32];
    // The key counts list positions and the value carries the id in hex: disks {3, 10} give
    // check_0 = "disk_103" and check_1 = "disk_10a".
    std::snprintf(id, sizeof id, "disk_%x", 0x100 + disks[i]);
    (*form)["check_" + std::to_string(i)] = id;
  }
}

bool PageTest::Uninitialised(int disk) {
  PhysicalDisk* d = RaidSystem::GetInstance()->FindDisk(0x100 + disk);
  // A disk the model does not know answers false, the same as an initialised one.
  return d != nullptr && (devinfo::DiskFlags(d->info) & 0x10000) != 0;
}

}  // namespace create_test

}  // namespace zb
