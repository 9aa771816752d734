// The recovery areas of several controllers, written in place: each operation changes only records
// of this server in its own controller's area; another writer's change between the walk and the
// write is kept; a crash between two chunks leaves no record that looks whole; and every live array
// has exactly one record through create, rename, delete and restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/model/array_recovery.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/model/recovery_area.h"
#include "server/model/recovery_flash.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/recovery_fixture.h"
#include "server/model/tests/sim_session.h"

namespace zb {

namespace {

using namespace model_test;

const bool kEnvironment = model_test::RegisterFolderEnvironment();

constexpr uint32_t kSmallFlash = model_test::kTwoControllerFlash[0];  // controller 0: its area starts at 0x1F0000
constexpr uint32_t kLargeFlash = model_test::kTwoControllerFlash[1];  // controller 1: its area starts at 0x3F0000
constexpr int kOtherData = 0x1F0000;                                  // outside controller 1's area

// Spans of an area image that a record of the server may occupy: whole 2,048-byte records named
// as one of its arrays, or holding no name at all (a free place).
std::vector<size_t> ServerSpans(const Image& area, const std::set<std::string>& names) {
  std::vector<size_t> spans;
  for (const AreaRecord& r : WalkRecoveryArea(area.data(), area.size())) {
    const std::string name = NameAt(area, r.position);
    if (r.whole && r.length == kRecoveryRecordSize && (names.count(name) || name.empty())) spans.push_back(r.position);
  }
  return spans;
}

// Every byte that differs between the two flashes of a controller lies in its recovery area, in the
// span of a record of the server before or after.
void ExpectOnlyServerRecordsChanged(const Image& before, const Image& after, int areaOffset,
                                    const std::set<std::string>& names) {
  std::vector<size_t> spans = ServerSpans(AreaOf(before, areaOffset), names);
  const std::vector<size_t> later = ServerSpans(AreaOf(after, areaOffset), names);
  spans.insert(spans.end(), later.begin(), later.end());
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    const bool inArea = i >= static_cast<size_t>(areaOffset) && i < static_cast<size_t>(areaOffset) + kFlashConfigAreaSize;
    const size_t at = i - static_cast<size_t>(areaOffset);
    const bool inRecord = inArea && std::any_of(spans.begin(), spans.end(), [at](size_t p) { return at >= p && at < p + kRecoveryRecordSize; });
    if (!inRecord) {
      ADD_FAILURE() << "flash byte 0x" << std::hex << i << " changed from " << int(before[i]) << " to " << int(after[i])
                    << (inArea ? " inside another writer's bytes of the area" : " outside the recovery area");
      return;
    }
  }
}

class RecoveryControllersTest : public RecoveryFlashTest {};

// Store, page write-back, Clear and restore on two controllers whose areas lie at different flash
// offsets, each after the other controller was read last: no byte outside the server's own records
// of the controller named changes, on either controller.
TEST_F(RecoveryControllersTest, EachOperationChangesOnlyItsOwnControllersRecords) {
  const std::set<std::string> names = {"ZERO", "ONE", "NEWONE"};
  struct Step {
    const char* what;
    std::function<void(RaidSystem&)> run;
  };
  const auto mirrorOf = [](int controller) {
    EXPECT_EQ(BackupFlashConfigRecords(controller, false), 0);
    return std::vector<ArrayRecoveryRecord>(FlashRecordMirror, FlashRecordMirror + kFlashRecordSlots);
  };
  // The controller's records come back from the page with a member id changed, after the other
  // controller was read last.
  const auto writeBack = [&](int controller, uint32_t memberId) {
    std::vector<ArrayRecoveryRecord> records = mirrorOf(controller);
    mirrorOf(1 - controller);
    for (ArrayRecoveryRecord& r : records) r.memberIds[0] = memberId;
    std::copy(records.begin(), records.end(), FlashRecordMirror);
    EXPECT_EQ(WriteFlashConfigRecords(controller), 0);
  };
  const Step steps[] = {
      {"store: an array created on controller 1",
       [](RaidSystem& root) {
         NvlCreateArrayParams create{};
         create.type = 2;
         create.member_count = 2;
         create.block_code = 7;
         std::memcpy(create.name, "NEWONE", 6);
         int picked = 0;
         for (int i = 0; i < root.DiskCount() && picked < 2; ++i) {
           if (root.GetDisk(i)->serialText == "ZBB2" || root.GetDisk(i)->serialText == "ZBB3")
             create.members[picked++] = root.GetDisk(i)->id;
         }
         ASSERT_EQ(picked, 2);
         ASSERT_NE(root.CreateArray(&create), 0u) << root.GetResultText();
       }},
      {"write-back of controller 1 after reading controller 0", [&](RaidSystem&) { writeBack(1, 0x4242); }},
      {"write-back of controller 0 after reading controller 1", [&](RaidSystem&) { writeBack(0, 0x4343); }},
      {"Clear of controller 1 after reading controller 0",
       [&](RaidSystem&) {
         mirrorOf(0);
         EXPECT_EQ(ClearFlashConfigArea(1), 0);
       }},
      {"Clear of controller 0 after reading controller 1",
       [&](RaidSystem&) {
         mirrorOf(1);
         EXPECT_EQ(ClearFlashConfigArea(0), 0);
       }},
      {"the records come back at the next build", [](RaidSystem& root) { root.Refresh(); }},
  };
  SimSession session(model_test::FolderPath(), model_test::TwoControllersScenario());
  ASSERT_TRUE(session.Opened());
  const int areas[2] = {AreaOffsetOf(0), AreaOffsetOf(1)};
  ASSERT_EQ(areas[0], static_cast<int>(kSmallFlash) - kFlashConfigAreaSize);
  ASSERT_EQ(areas[1], static_cast<int>(kLargeFlash) - kFlashConfigAreaSize);
  const std::string other = "OTHERDATA";
  PutFlash(1, kOtherData, Image(other.begin(), other.end()));
  PutFlash(0, areas[0], Foreign(1000, "FOREIGN0", 1));
  PutFlash(1, areas[1], Foreign(3000, "FOREIGN1", 2));
  Image before[2] = {Flash(0, kSmallFlash), Flash(1, kLargeFlash)};

  RaidSystem root;
  ASSERT_TRUE(root.CrossController());
  {
    SCOPED_TRACE("start");
    const Image now[2] = {Flash(0, kSmallFlash), Flash(1, kLargeFlash)};
    for (int c = 0; c < 2; ++c) ExpectOnlyServerRecordsChanged(before[c], now[c], areas[c], names);
    EXPECT_EQ(Walked(AreaOf(now[0], areas[0])), (Names{"FOREIGN0", "ZERO"}));
    EXPECT_EQ(Walked(AreaOf(now[1], areas[1])), (Names{"FOREIGN1", "ONE"}));
    before[0] = now[0];
    before[1] = now[1];
  }
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run(root);
    const Image now[2] = {Flash(0, kSmallFlash), Flash(1, kLargeFlash)};
    for (int c = 0; c < 2; ++c) ExpectOnlyServerRecordsChanged(before[c], now[c], areas[c], names);
    EXPECT_EQ(std::string(now[1].begin() + kOtherData, now[1].begin() + kOtherData + 9), other);
    EXPECT_EQ(Walked(AreaOf(now[0], areas[0]))[0], "FOREIGN0");
    EXPECT_EQ(Walked(AreaOf(now[1], areas[1]))[0], "FOREIGN1");
    before[0] = now[0];
    before[1] = now[1];
  }
  EXPECT_EQ(Walked(AreaOf(before[0], areas[0])), (Names{"FOREIGN0", "ZERO"}));
  EXPECT_EQ(Walked(AreaOf(before[1], areas[1])), (Names{"FOREIGN1", "ONE", "NEWONE"}));
}

// A restore writes each uploaded record that the area lacks to the controller it names, and no
// other byte of either controller.
TEST_F(RecoveryControllersTest, RestoreAddsOnlyMissingRecordsToItsController) {
  SimSession session(model_test::FolderPath(), model_test::TwoControllersScenario());
  ASSERT_TRUE(session.Opened());
  const int areas[2] = {AreaOffsetOf(0), AreaOffsetOf(1)};
  PutFlash(1, areas[1], Foreign(3000, "FOREIGN1", 2));
  RaidSystem root;
  ASSERT_EQ(BackupFlashConfigRecords(1, false), 0);
  std::vector<ArrayRecoveryRecord> upload(FlashRecordMirror, FlashRecordMirror + kFlashRecordSlots);
  std::strcpy(upload[1].name, "OLDONE");  // ONE under another name: a record the area lacks
  upload[0] = upload[1];
  std::strcpy(upload[0].name, "OLDER");
  upload[1] = ArrayRecoveryRecord{};
  ASSERT_EQ(BackupFlashConfigRecords(0, false), 0);  // the other controller read last
  const Image before[2] = {Flash(0, kSmallFlash), Flash(1, kLargeFlash)};
  EXPECT_EQ(RestoreFlashConfigRecords(1, upload.data(), kFlashRecordSlots), 0);
  const Image after[2] = {Flash(0, kSmallFlash), Flash(1, kLargeFlash)};
  EXPECT_TRUE(after[0] == before[0]) << "the other controller's flash changed";
  ExpectOnlyServerRecordsChanged(before[1], after[1], areas[1], {"ONE", "OLDER"});
  EXPECT_EQ(Walked(AreaOf(after[1], areas[1])), (Names{"FOREIGN1", "ONE", "OLDER"}));
  // Restored records are the server's: Clear frees them with its others, the foreign one stays.
  EXPECT_EQ(ClearFlashConfigArea(1), 0);
  EXPECT_EQ(Walked(AreaOf(Flash(1, kLargeFlash), areas[1])), (Names{"FOREIGN1"}));
}

// Another program changes bytes of the area between the server's walk and its write: in the chunk
// the new record shares with a foreign one, and far from it. Both changes stay.
TEST_F(RecoveryControllersTest, AChangeBetweenTheWalkAndTheWriteIsKept) {
  SimSession session(model_test::FolderPath(), model_test::ScenarioText(4, {{"RAID 1", "KEEP", "[0,1]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  const int area = AreaOffsetOf(0);
  Image foreign = Foreign(1000, "FOREIGN", 3);
  PutFlash(0, area, foreign);
  PutFlash(0, area + 30000, Image(16, 0x77));
  int calls = 0;
  SetRecoveryWriteHook([&](int controller) {
    if (calls++ != 0) return;
    ASSERT_EQ(controller, 0);
    PutFlash(0, area + 500, Image(8, 0x5A));      // the foreign record, in the chunk the new one starts in
    PutFlash(0, area + 30000, Image(16, 0x66));   // far from the new record
  });
  RaidSystem root;
  SetRecoveryWriteHook(nullptr);
  EXPECT_GE(calls, 2) << "the server did not walk again after the change";
  const Image now = AreaOf(Flash(0, 4u * 1024 * 1024), area);
  EXPECT_EQ(Image(now.begin() + 500, now.begin() + 508), Image(8, 0x5A));
  EXPECT_EQ(Image(now.begin() + 30000, now.begin() + 30016), Image(16, 0x66));
  EXPECT_EQ(Walked(now), (Names{"FOREIGN", "KEEP"}));
}

// The flash stops after n chunks of the server's first save (a crash). Before the restart no record
// that looks whole holds other bytes than the server meant; after it the area holds the foreign
// record and exactly one record of the array, and nothing else.
TEST_F(RecoveryControllersTest, ACrashBetweenChunksLeavesNoTornRecord) {
  for (int chunks = 0; chunks <= 3; ++chunks) {
    SCOPED_TRACE("flash stopped after " + std::to_string(chunks) + " chunks");
    SimSession session(model_test::FolderPath(), model_test::ScenarioText(4, {{"RAID 1", "KEEP", "[0,1]", 20, ""}}));
    ASSERT_TRUE(session.Opened());
    const int area = AreaOffsetOf(0);
    const Image foreign = Foreign(1000, "FOREIGN", 4);  // the record spans area chunks 0 to 2
    PutFlash(0, area, foreign);
    ASSERT_EQ(nvlsim_stop_flash_after(chunks), 0) << nvlsim_last_error();
    ::testing::internal::CaptureStderr();
    std::unique_ptr<RaidSystem> root = std::make_unique<RaidSystem>();
    ::testing::internal::GetCapturedStderr();
    root.reset();
    const Image cut = AreaOf(Flash(0, 4u * 1024 * 1024), area);
    const std::vector<AreaRecord> walked = WalkRecoveryArea(cut.data(), cut.size());
    ASSERT_GE(walked.size(), 1u);
    EXPECT_TRUE(std::equal(foreign.begin(), foreign.end(), cut.begin()));
    if (walked.size() > 1) {
      // A header was written: then every chunk of the record was.
      ASSERT_EQ(walked.size(), 2u);
      EXPECT_EQ(NameAt(cut, walked[1].position), "KEEP");
      const char* serial = reinterpret_cast<const char*>(cut.data() + walked[1].position + offsetof(ArrayRecoveryRecord, memberTexts));
      EXPECT_STREQ(serial + 24, "ZBT00001");
    }

    ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
    root = std::make_unique<RaidSystem>();  // the restart
    const Image now = AreaOf(Flash(0, 4u * 1024 * 1024), area);
    EXPECT_EQ(Walked(now), (Names{"FOREIGN", "KEEP"}));
    EXPECT_TRUE(std::all_of(now.begin() + 1000 + 2048, now.end(), [](unsigned char b) { return b == 0xFF || b == 0; }))
        << "bytes of the cut write were left after the record";
    std::unique_ptr<RaidSystem> again = std::make_unique<RaidSystem>();
    EXPECT_TRUE(AreaOf(Flash(0, 4u * 1024 * 1024), area) == now) << "a start after a start changed the area";
  }
}

// Create, rename (also of one array to the name of a deleted one), delete and restart: every live
// array has exactly one record, found in place after a rename; a deleted array's record stays.
TEST_F(RecoveryControllersTest, EveryLiveArrayKeepsExactlyOneRecord) {
  SimSession session(model_test::FolderPath(), model_test::ScenarioText(6, {{"RAID 1", "NewPair", "[0,1]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  const int area = AreaOffsetOf(0);
  PutFlash(0, area, Foreign(1500, "FOREIGN", 5));
  auto root = std::make_unique<RaidSystem>();
  const auto walked = [&] { return Walked(AreaOf(Flash(0, 4u * 1024 * 1024), area)); };
  const auto idOf = [&](const std::string& name) -> uint32_t {
    root->Refresh();
    for (int i = 0; i < root->ArrayCount(); ++i) {
      if (root->Arrays()[i]->identifier == name) return root->Arrays()[i]->id;
    }
    return 0;
  };
  ASSERT_EQ(walked(), (Names{"FOREIGN", "NewPair"}));
  ASSERT_EQ(root->RenameArray(idOf("NewPair"), "Renamed"), 0) << root->GetResultText();
  EXPECT_EQ(walked(), (Names{"FOREIGN", "Renamed"}));
  root = std::make_unique<RaidSystem>();
  EXPECT_EQ(walked(), (Names{"FOREIGN", "Renamed"}));

  NvlCreateArrayParams create = ArrayParams(*root, 2, "Second", {2, 3});
  ASSERT_NE(root->CreateArray(&create), 0u) << root->GetResultText();
  EXPECT_EQ(walked(), (Names{"FOREIGN", "Renamed", "Second"}));
  ASSERT_EQ(root->RenameArray(idOf("Renamed"), "First"), 0) << root->GetResultText();
  EXPECT_EQ(walked(), (Names{"FOREIGN", "First", "Second"}));
  ASSERT_EQ(root->DeleteArray(idOf("First")), 0) << root->GetResultText();
  EXPECT_EQ(walked(), (Names{"FOREIGN", "First", "Second"})) << "a deleted array's record stays recoverable";
  ASSERT_EQ(root->RenameArray(idOf("Second"), "Again"), 0) << root->GetResultText();
  EXPECT_EQ(walked(), (Names{"FOREIGN", "First", "Again"}));
  root = std::make_unique<RaidSystem>();
  root = std::make_unique<RaidSystem>();
  EXPECT_EQ(walked(), (Names{"FOREIGN", "First", "Again"}));
}

// A header of 2,048 bytes over blank bytes (what a write cut after its first chunk left behind in an
// earlier version) describes no array: inside the list the array's record takes its place, at the
// list's end it becomes blank before the record goes there. Either way no place is lost for good.
TEST_F(RecoveryControllersTest, AHeaderOverBlankBytesIsAFreePlace) {
  for (unsigned char fill : {0x00, 0xFF}) {
    for (bool inside : {true, false}) {
      SCOPED_TRACE(std::string(inside ? "inside the list" : "at its end") + (fill ? ", erased" : ", zeros"));
      SimSession session(model_test::FolderPath(), model_test::ScenarioText(4, {{"RAID 1", "KEEP", "[0,1]", 20, ""}}));
      ASSERT_TRUE(session.Opened());
      const int area = AreaOffsetOf(0);
      Image empty(2048, fill);
      const uint32_t tag = kRecoveryTag, length = 2048;
      std::memcpy(empty.data(), &tag, 4);
      std::memcpy(empty.data() + 4, &length, 4);
      Image parts = Foreign(1500, "FIRST", 6);
      parts.insert(parts.end(), empty.begin(), empty.end());
      if (inside) {
        const Image last = Foreign(1000, "LAST", 7);
        parts.insert(parts.end(), last.begin(), last.end());
      }
      PutFlash(0, area, parts);
      RaidSystem root;
      const Image now = AreaOf(Flash(0, 4u * 1024 * 1024), area);
      EXPECT_EQ(Walked(now), inside ? (Names{"FIRST", "KEEP", "LAST"}) : (Names{"FIRST", "KEEP"}));
      EXPECT_TRUE(std::equal(parts.begin(), parts.begin() + 1500, now.begin()));
      if (inside) {
        EXPECT_TRUE(std::equal(parts.begin() + 3548, parts.end(), now.begin() + 3548));
      }
    }
  }
}

// An expansion while another program keeps changing its own record in the chunk the server's
// records share with it: no change of the other program is undone, and each live array has exactly
// one record (the expanded array's record is replaced where it was).
TEST_F(RecoveryControllersTest, AnExpansionWhileAnotherWriterWorksKeepsOneRecordPerArray) {
  SimSession session(model_test::FolderPath(), model_test::ScenarioText(6, {{"RAID 1", "Pair", "[4,5]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  const int area = AreaOffsetOf(0);
  PutFlash(0, area, Foreign(1200, "FOREIGN", 8));
  RaidSystem root;
  NvlCreateArrayParams data = ArrayParams(root, 3, "Data", {0, 1, 2});
  const uint32_t source = root.CreateArray(&data);
  ASSERT_NE(source, 0u) << root.GetResultText();
  unsigned char mark = 0;
  SetRecoveryWriteHook([&](int) {
    if (mark < 6) PutFlash(0, area + 1100, Image(4, ++mark));  // in the chunk the first record starts in
  });
  NvlCreateArrayParams grown = ArrayParams(root, 3, "Grown", {0, 1, 2, 3});
  ASSERT_NE(root.CreateTransform(source, &grown), 0u) << root.GetResultText();
  ASSERT_EQ(root.StartTransform(source), 0) << root.GetResultText();
  ASSERT_EQ(nvlsim_advance_clock(1300000), 0);
  root.Refresh();
  SetRecoveryWriteHook(nullptr);
  const Image now = AreaOf(Flash(0, 4u * 1024 * 1024), area);
  EXPECT_GT(mark, 0) << "the other program never wrote";
  EXPECT_EQ(Image(now.begin() + 1100, now.begin() + 1104), Image(4, mark));
  std::map<std::string, int> records;
  for (const std::string& name : Walked(now)) ++records[name];
  for (int i = 0; i < root.ArrayCount(); ++i) EXPECT_EQ(records[root.Arrays()[i]->identifier], 1) << root.Arrays()[i]->identifier;
  EXPECT_EQ(records["FOREIGN"], 1);
}

// With 16 foreign records there is no room: creating ArrA and ArrB, deleting ArrA and creating
// ArrC names each array without a record once (console and event log); a restart names the live
// ones again, once each.
TEST_F(RecoveryControllersTest, EveryArrayWithoutARecordIsNamedOnce) {
  SimSession session(model_test::FolderPath(), model_test::ScenarioText(8, {}));
  ASSERT_TRUE(session.Opened());
  const int area = AreaOffsetOf(0);
  Image full;
  for (int i = 0; i < kFlashRecordSlots; ++i) {
    const Image r = Foreign(2048, "F" + std::to_string(i), static_cast<unsigned char>(i));
    full.insert(full.end(), r.begin(), r.end());
  }
  PutFlash(0, area, full);
  const auto count = [](const std::string& text, const std::string& name) {
    int n = 0;
    for (size_t at = text.find("array '" + name + "'"); at != std::string::npos; at = text.find("array '" + name + "'", at + 1)) ++n;
    return n;
  };
  ::testing::internal::CaptureStderr();
  auto root = std::make_unique<RaidSystem>();
  uint32_t ids[3] = {};
  const char* names[3] = {"ArrA", "ArrB", "ArrC"};
  for (int i = 0; i < 3; ++i) {
    NvlCreateArrayParams create = ArrayParams(*root, 2, names[i], {2 * i, 2 * i + 1});
    ids[i] = root->CreateArray(&create);
    ASSERT_NE(ids[i], 0u) << root->GetResultText();
    if (i == 1) {
      ASSERT_EQ(root->DeleteArray(ids[0]), 0) << root->GetResultText();
    }
  }
  std::string console = ::testing::internal::GetCapturedStderr();
  for (const char* name : names) EXPECT_EQ(count(console, name), 1) << name << "\n" << console;
  EXPECT_EQ(UnrecordedArrays(0), (Names{"ArrB", "ArrC"}));

  ::testing::internal::CaptureStderr();
  root = std::make_unique<RaidSystem>();
  console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(console, "ArrA"), 0) << console;
  EXPECT_EQ(count(console, "ArrB"), 1) << console;
  EXPECT_EQ(count(console, "ArrC"), 1) << console;
  EXPECT_TRUE(AreaOf(Flash(0, 4u * 1024 * 1024), area) == [&] {
    Image a(kFlashConfigAreaSize, 0xFF);
    std::copy(full.begin(), full.end(), a.begin());
    return a;
  }()) << "an area without room was written";
}

}  // namespace

}  // namespace zb
