// Crashes in the middle of every kind of write to a recovery area: the flash stops after n chunks of
// a rename in an area without room, of Clear, of a create that takes a deleted array's place, of a
// restore (one controller, or another controller than the one read last). Before the restart no
// reader finds a record torn between two versions and no byte outside the server's records has
// changed; the start settles the cut write, and afterwards no array has two records.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/recovery_fixture.h"
#include "server/model/tests/sim_session.h"

namespace zb {

namespace {

using namespace model_test;

const bool kEnvironment = model_test::RegisterFolderEnvironment();

class RecoveryCutTest : public RecoveryFlashTest {};

// `count` foreign records of 2,048 bytes named T0, T1, ...
Image ForeignRecords(int count) {
  Image all;
  for (int i = 0; i < count; ++i) {
    const Image r = Foreign(2048, "T" + std::to_string(i), static_cast<unsigned char>(20 + i));
    all.insert(all.end(), r.begin(), r.end());
  }
  return all;
}

// How many records of each name a reader finds.
std::map<std::string, int> Counts(const Image& area) {
  std::map<std::string, int> n;
  for (const std::string& name : Walked(area)) ++n[name];
  return n;
}

// A rename of the server's record at 996 (its name crosses a chunk boundary) with foreign records
// after it that leave no room: 16 records in all, or no blank byte left, or fewer blank bytes than a
// record takes. The record can only change where it lies. Cut after every chunk: a reader finds the
// record whole under either name or no record there, never a mix; the start settles it whole and
// the save renames it; no foreign byte changes at any point.
TEST_F(RecoveryCutTest, ARenameInAnAreaWithoutRoomIsNeverAMixedRecord) {
  const uint32_t rest = kFlashConfigAreaSize - 996 - 2048;
  const struct {
    const char* what;
    Image tail;  // at 3,044, after the server's record
  } layouts[] = {
      {"sixteen records", ForeignRecords(14)},
      {"no blank byte left", Foreign(rest, "TAIL", 9)},
      {"2,000 blank bytes left", Foreign(rest - 2000, "TAIL", 9)},
  };
  for (const auto& layout : layouts) {
    Image will;  // the renamed record after a run without a crash
    for (int chunks = -1; chunks <= 5; ++chunks) {  // -1: no crash
      SCOPED_TRACE(std::string(layout.what) + ", flash stopped after " + std::to_string(chunks) + " chunks");
      SimSession session(FolderPath(), ScenarioText(4, {{"RAID 1", "NewPair", "[0,1]", 20, ""}}));
      ASSERT_TRUE(session.Opened());
      const int area = AreaOffsetOf(0);
      PutFlash(0, area, Foreign(996, "FOREIGN", 2));
      auto root = std::make_unique<RaidSystem>();
      PutFlash(0, area + 3044, layout.tail);
      const Image before = AreaNow(area);
      Names names = Walked(before);
      ASSERT_GE(names.size(), 3u);
      ASSERT_EQ(names[1], "NewPair");
      ASSERT_EQ(nvlsim_stop_flash_after(chunks), 0);
      ::testing::internal::CaptureStderr();
      root->RenameArray(IdOf(*root, "NewPair"), "Renamed");
      const Image cut = AreaNow(area);
      ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
      ForgetRecoveryAreas();  // the start's first step: the cut write is settled
      const Image settled = AreaNow(area);
      root = std::make_unique<RaidSystem>();
      ::testing::internal::GetCapturedStderr();
      const Image after = AreaNow(area);
      names[1] = "Renamed";
      EXPECT_EQ(Walked(after), names);
      if (chunks < 0) will = RecordBytesAt(after, 996);
      const Image was = RecordBytesAt(before, 996);
      EXPECT_TRUE(NoMixedRecordAt(cut, 996, {was, will}));
      EXPECT_TRUE(ChangedOnlyAt(before, cut, {996}));
      EXPECT_EQ(Walked(settled).size(), names.size()) << "a record is still hidden after the start settled the write";
      EXPECT_TRUE(NoMixedRecordAt(settled, 996, {was, will}));
      EXPECT_TRUE(RecordBytesAt(after, 996) == will);
      EXPECT_TRUE(ChangedOnlyAt(before, after, {996}));
    }
  }
}

// Clear, a create that takes a deleted array's place and a restore from a saved list, each cut after
// every chunk, in a list that goes on with foreign records after the server's (16 in all: no room)
// and in one where the server's records are the last. The area has a foreign record in front, the
// server's "One" at 1,000 and "Two" at 3,048.
TEST_F(RecoveryCutTest, ClearDeleteAndRestoreCutAfterEveryChunkLeaveNoTornRecord) {
  const std::set<std::string> mine = {"One", "Two", "Three"};
  struct Operation {
    const char* what;
    std::function<void(RaidSystem&, std::vector<ArrayRecoveryRecord>&)> prepare;  // before the cut
    std::function<void(RaidSystem&, std::vector<ArrayRecoveryRecord>&)> run;      // cut after n chunks
  };
  const auto nothing = [](RaidSystem&, std::vector<ArrayRecoveryRecord>&) {};
  const Operation operations[] = {
      {"Clear", nothing, [](RaidSystem&, std::vector<ArrayRecoveryRecord>&) { ClearFlashConfigArea(0); }},
      {"a create in a deleted array's place",
       [](RaidSystem& root, std::vector<ArrayRecoveryRecord>&) {
         ASSERT_EQ(root.DeleteArray(IdOf(root, "One")), 0) << root.GetResultText();
       },
       [](RaidSystem& root, std::vector<ArrayRecoveryRecord>&) {
         NvlCreateArrayParams create = ArrayParams(root, 2, "Three", {4, 5});
         ASSERT_NE(root.CreateArray(&create), 0u) << root.GetResultText();
       }},
      {"a restore from a saved list",
       [](RaidSystem&, std::vector<ArrayRecoveryRecord>& saved) {
         ASSERT_EQ(BackupFlashConfigRecords(0, false), 0);
         saved.assign(FlashRecordMirror, FlashRecordMirror + kFlashRecordSlots);
         ASSERT_EQ(ClearFlashConfigArea(0), 0);
       },
       [](RaidSystem&, std::vector<ArrayRecoveryRecord>& saved) {
         RestoreFlashConfigRecords(0, saved.data(), static_cast<int>(saved.size()));
       }},
  };
  for (const bool full : {true, false}) {
    for (const Operation& operation : operations) {
      Image final;  // the area after the operation without a crash
      for (int chunks = -1; chunks <= 9; ++chunks) {
        SCOPED_TRACE(std::string(operation.what) + (full ? " in a full list" : " at the list's end") +
                     ", flash stopped after " + std::to_string(chunks) + " chunks");
        SimSession session(FolderPath(), ScenarioText(8, {{"RAID 1", "One", "[0,1]", 20, ""}, {"RAID 1", "Two", "[2,3]", 20, ""}}));
        ASSERT_TRUE(session.Opened());
        const int area = AreaOffsetOf(0);
        PutFlash(0, area, Foreign(1000, "FOREIGN", 3));
        auto root = std::make_unique<RaidSystem>();
        if (full) PutFlash(0, area + 5096, ForeignRecords(13));
        ASSERT_EQ(Walked(AreaNow(area)).size(), full ? 16u : 3u);
        std::vector<ArrayRecoveryRecord> saved;
        ::testing::internal::CaptureStderr();
        operation.prepare(*root, saved);
        const Image before = AreaNow(area);
        ASSERT_EQ(nvlsim_stop_flash_after(chunks), 0);
        operation.run(*root, saved);
        const Image cut = AreaNow(area);
        ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
        ForgetRecoveryAreas();
        const Image settled = AreaNow(area);
        root = std::make_unique<RaidSystem>();
        ::testing::internal::GetCapturedStderr();
        const Image after = AreaNow(area);
        if (chunks < 0) final = cut;
        std::vector<Image> fresh = RecordsNamed(final, mine);
        const std::vector<Image> old = RecordsNamed(before, mine);
        fresh.insert(fresh.end(), old.begin(), old.end());
        std::vector<size_t> places = ServerPlaces(before, mine);
        for (size_t p : ServerPlaces(final, mine)) places.push_back(p);
        for (size_t p : ServerPlaces(after, mine)) places.push_back(p);
        EXPECT_TRUE(NoTornRecord(before, cut, fresh)) << "before the start";
        EXPECT_TRUE(ChangedOnlyAt(before, cut, places)) << "before the start";
        EXPECT_TRUE(NoTornRecord(before, settled, fresh)) << "settled";
        EXPECT_TRUE(ChangedOnlyAt(before, settled, places)) << "settled";
        const std::map<std::string, int> was = Counts(before), now = Counts(settled), last = Counts(after);
        for (const auto& [name, count] : was) {
          if (mine.count(name) != 0 || name.empty()) continue;
          EXPECT_EQ(now.count(name) != 0 ? now.at(name) : 0, count) << "foreign record " << name << " is hidden after the start";
          EXPECT_EQ(last.count(name) != 0 ? last.at(name) : 0, count) << "foreign record " << name;
        }
        for (const auto& [name, count] : last) {
          if (!name.empty()) {
            EXPECT_LE(count, 1) << name << " has " << count << " records";
          }
        }
        EXPECT_TRUE(NoTornRecord(before, after, RecordsNamed(after, mine))) << "after the restart";
        EXPECT_TRUE(ChangedOnlyAt(before, after, places)) << "after the restart";
      }
    }
  }
}

// A restore of controller 1's saved list, cut after every chunk, after controller 0 was read last:
// controller 0's flash does not change at all, controller 1's only in the server's records, no
// record is torn, and after the restart each record is there once.
TEST_F(RecoveryCutTest, ARestoreOfAnotherControllerCutAfterEveryChunkTouchesOnlyItsOwnRecords) {
  const std::set<std::string> mine = {"ONE", "OLDER"};
  Image final;
  for (int chunks = -1; chunks <= 7; ++chunks) {
    SCOPED_TRACE("flash stopped after " + std::to_string(chunks) + " chunks");
    SimSession session(FolderPath(), TwoControllersScenario());
    ASSERT_TRUE(session.Opened());
    const int areas[2] = {AreaOffsetOf(0), AreaOffsetOf(1)};
    PutFlash(1, areas[1], Foreign(3000, "FOREIGN1", 2));
    auto root = std::make_unique<RaidSystem>();
    PutFlash(1, areas[1] + 5048, Foreign(1500, "FOREIGN2", 4));  // the list goes on after "ONE"
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(BackupFlashConfigRecords(1, false), 0);
    std::vector<ArrayRecoveryRecord> upload(FlashRecordMirror, FlashRecordMirror + kFlashRecordSlots);
    upload.push_back(upload[1]);
    std::strcpy(upload.back().name, "OLDER");  // a record the area lacks
    ASSERT_EQ(ClearFlashConfigArea(1), 0);
    ASSERT_EQ(BackupFlashConfigRecords(0, false), 0);  // the other controller read last
    const Image zero = Flash(0, kTwoControllerFlash[0]);
    const Image before = AreaNow(areas[1], 1);
    ASSERT_EQ(nvlsim_stop_flash_after(chunks), 0);
    RestoreFlashConfigRecords(1, upload.data(), static_cast<int>(upload.size()));
    const Image cut = AreaNow(areas[1], 1);
    ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
    EXPECT_TRUE(Flash(0, kTwoControllerFlash[0]) == zero) << "controller 0's flash changed";
    ForgetRecoveryAreas();
    const Image settled = AreaNow(areas[1], 1);
    root = std::make_unique<RaidSystem>();
    ::testing::internal::GetCapturedStderr();
    const Image after = AreaNow(areas[1], 1);
    if (chunks < 0) final = cut;
    std::vector<Image> fresh = RecordsNamed(final, mine);
    std::vector<size_t> places = ServerPlaces(before, mine);
    for (size_t p : ServerPlaces(final, mine)) places.push_back(p);
    for (size_t p : ServerPlaces(after, mine)) places.push_back(p);
    EXPECT_TRUE(NoTornRecord(before, cut, fresh));
    EXPECT_TRUE(ChangedOnlyAt(before, cut, places));
    EXPECT_TRUE(NoTornRecord(before, settled, fresh));
    EXPECT_TRUE(ChangedOnlyAt(before, settled, places));
    EXPECT_EQ(Counts(settled)["FOREIGN2"], 1) << "the foreign record after the server's is hidden after the start";
    for (const auto& [name, count] : Counts(after)) {
      if (!name.empty()) {
        EXPECT_EQ(count, 1) << name;
      }
    }
    EXPECT_TRUE(ChangedOnlyAt(before, after, places));
  }
}

}  // namespace

}  // namespace zb
