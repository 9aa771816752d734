// Neighbours of the in-place recovery area writes: a crash in the middle of a change of a record that
// already exists (the old header stays while the body is new), a note of an unfinished write that
// cannot be kept, and garbage records around the server's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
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

int AreaOffset() { return AreaOffsetOf(0); }

class RecoveryAttackTest : public RecoveryFlashTest {};

// The stage of the rename tests: one controller with "NewPair" on its first two disks and a foreign
// record of 996 bytes at its area's start, so the server's record lies at 996 and its name field
// crosses the first chunk boundary; the server started.
struct RenameStage {
  SimSession session{FolderPath(), ScenarioText(4, {{"RAID 1", "NewPair", "[0,1]", 20, ""}})};
  const Image foreign = Foreign(996, "FOREIGN", 2);
  int area = -1;
  std::unique_ptr<RaidSystem> root;
  bool Start() {
    if (!session.Opened()) return false;
    area = AreaOffset();
    PutFlash(0, area, foreign);
    root = std::make_unique<RaidSystem>();
    return true;
  }
};

// A rename whose name field crosses a chunk boundary (a foreign record of 996 bytes puts the
// server's record at 996, its name at 1,021 to 1,116): the flash stops after n chunks of the
// rename's write. Whatever the flash holds before the restart, a record at the server's place holds
// the old or the new bytes, never a mix (another reader, the controller's own at boot, may read the
// area before the server starts again); while the tag is away a reader finds no record there.
TEST_F(RecoveryAttackTest, ACrashInARenameAcrossAChunkBoundaryLeavesNoMixedRecord) {
  Image will;  // the renamed record after a run without a crash
  for (int chunks = -1; chunks <= 4; ++chunks) {  // -1: no crash
    SCOPED_TRACE("flash stopped after " + std::to_string(chunks) + " chunks");
    RenameStage stage;
    ASSERT_TRUE(stage.Start());
    const int area = stage.area;
    std::unique_ptr<RaidSystem>& root = stage.root;
    const Image before = AreaNow(area);
    ASSERT_EQ(Walked(before), (Names{"FOREIGN", "NewPair"}));
    ASSERT_EQ(nvlsim_stop_flash_after(chunks), 0);
    ::testing::internal::CaptureStderr();
    root->RenameArray(IdOf(*root, "NewPair"), "Renamed");
    ::testing::internal::GetCapturedStderr();
    const Image cut = AreaNow(area);
    ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
    root = std::make_unique<RaidSystem>();
    const Image after = AreaNow(area);
    EXPECT_EQ(Walked(after), (Names{"FOREIGN", "Renamed"}));
    if (chunks < 0) will = RecordBytesAt(after, 996);
    EXPECT_TRUE(NoMixedRecordAt(cut, 996, {RecordBytesAt(before, 996), will}));
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 996, cut.begin())) << "the foreign record changed";
  }
}

// The same crash while the note of the unfinished write cannot be written (its path is taken by a
// folder): a record is changed where it lies only with its note, so nothing is written and the
// array keeps its one whole record under the old name, also through a restart, and the failure is
// said. Once the note can be written, the next start renames it.
TEST_F(RecoveryAttackTest, ACrashInARenameWithoutANoteLeavesOneRecordUnderTheNewName) {
  RenameStage stage;
  ASSERT_TRUE(stage.Start());
  const int area = stage.area;
  std::unique_ptr<RaidSystem>& root = stage.root;
  const Image before = AreaNow(area);
  const std::string note = RecoveryListPath() + ".pending";
  ASSERT_EQ(::mkdir(note.c_str(), 0700), 0);
  ASSERT_EQ(nvlsim_stop_flash_after(1), 0);
  ::testing::internal::CaptureStderr();
  root->RenameArray(IdOf(*root, "NewPair"), "Renamed");
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(AreaNow(area) == before);
  ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
  ::testing::internal::CaptureStderr();
  root = std::make_unique<RaidSystem>();
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(AreaNow(area) == before);
  EXPECT_NE(console.find("could not be written"), std::string::npos) << console;
  ASSERT_EQ(::rmdir(note.c_str()), 0);
  root = std::make_unique<RaidSystem>();
  EXPECT_EQ(Walked(AreaNow(area)), (Names{"FOREIGN", "Renamed"}));
}

// Garbage in the area: a header with an absurd length in the middle, a record whose length runs past
// the area's end, a header over a 2,048-byte record that overlaps the next. The server neither
// crashes nor changes any byte of them; its array gets a record only where nothing foreign lies.
TEST_F(RecoveryAttackTest, GarbageRecordsAreLeftByteForByte) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, Image>> puts;
  };
  Image absurd = Foreign(2048, "ABSURD", 9);
  const uint32_t huge = 0x7FFFFFF0u;
  std::memcpy(absurd.data() + 4, &huge, 4);
  Image pastEnd = Foreign(2048, "PASTEND", 3);
  pastEnd.resize(1024);  // its length says 2,048: it runs past the area's end
  Image shortOne = Foreign(2048, "", 1);
  shortOne.resize(8);  // a header that says 8 bytes
  const uint32_t eight = 8;
  std::memcpy(shortOne.data() + 4, &eight, 4);
  const std::vector<Case> cases = {
      {"absurd length first", {{0, absurd}}},
      {"a record then one that runs past the end", {{0, Foreign(2048, "A", 1)}, {2048, Image(60 * 1024, 0x11)}, {63 * 1024, pastEnd}}},
      {"a header of 8 bytes", {{0, shortOne}, {8, Foreign(2048, "B", 4)}}},
      {"a length of 1", {{0, [] { Image r = Foreign(2048, "ONE", 5); const uint32_t one = 1; std::memcpy(r.data() + 4, &one, 4); return r; }()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimSession session(model_test::FolderPath(), model_test::ScenarioText(4, {{"RAID 1", "Mine", "[0,1]", 20, ""}}));
    ASSERT_TRUE(session.Opened());
    const int area = AreaOffset();
    for (const auto& [at, bytes] : c.puts) PutFlash(0, area + static_cast<int>(at), bytes);
    const Image before = AreaNow(area);
    ::testing::internal::CaptureStderr();
    {
      auto root = std::make_unique<RaidSystem>();
      root = std::make_unique<RaidSystem>();
    }
    ::testing::internal::GetCapturedStderr();
    const Image after = AreaNow(area);
    size_t foreignEnd = 0;
    for (const auto& [at, bytes] : c.puts) foreignEnd = std::max(foreignEnd, at + bytes.size());
    for (const auto& [at, bytes] : c.puts)
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), after.begin() + static_cast<long>(at))) << "foreign bytes at " << at << " changed";
    int mine = 0;
    for (const AreaRecord& r : WalkRecoveryArea(after.data(), after.size())) mine += NameAt(after, r.position) == "Mine";
    EXPECT_LE(mine, 1);
  }
}

// Three controllers with 1, 2 and 8 MiB of flash, an array on each and one across controllers 0 and
// 2; foreign bytes before each area and a foreign record at each area's start. Store, write-back,
// Clear and restore of each controller in turn change no foreign byte of any controller.
TEST_F(RecoveryAttackTest, ThreeControllersOfOtherSizesKeepEveryForeignByte) {
  const uint32_t sizes[3] = {1u << 20, 2u << 20, 8u << 20};
  std::vector<ControllerSetup> controllers;
  for (int c = 0; c < 3; ++c) controllers.push_back({sizes[c], "ZC" + std::to_string(c), "A" + std::to_string(c)});
  SimSession session(model_test::FolderPath(), ControllersScenario(controllers));
  ASSERT_TRUE(session.Opened());
  int offsets[3];
  for (int c = 0; c < 3; ++c) {
    ControllerFlashArea a;
    ASSERT_TRUE(LocateRecoveryArea(c, &a)) << c;
    offsets[c] = a.offset;
    ASSERT_EQ(static_cast<uint32_t>(a.offset), sizes[c] - 65536) << c;
    PutFlash(c, a.offset - 4096, Image(4096, static_cast<unsigned char>(0xA0 + c)));
    PutFlash(c, a.offset, Foreign(1000, "F" + std::to_string(c), static_cast<unsigned char>(c)));
  }
  const auto flash = [&](int c) { return Flash(c, sizes[c]); };
  // Foreign bytes: everything outside the area, and the area's first 1,000 bytes.
  const auto expectForeignKept = [&](const std::vector<Image>& before, const std::string& step) {
    for (int c = 0; c < 3; ++c) {
      const Image now = flash(c);
      for (size_t i = 0; i < now.size(); ++i) {
        const bool inArea = i >= static_cast<size_t>(offsets[c]) + 1000 && i < static_cast<size_t>(offsets[c]) + 65536;
        if (!inArea && now[i] != before[c][i]) {
          ADD_FAILURE() << step << ": controller " << c << " flash byte 0x" << std::hex << i << " changed";
          break;
        }
      }
    }
  };
  std::vector<Image> start = {flash(0), flash(1), flash(2)};
  ::testing::internal::CaptureStderr();
  auto root = std::make_unique<RaidSystem>();
  NvlCreateArrayParams across = ArrayParams(*root, 2, "Across", {2, 10});
  root->CreateArray(&across);
  root->Refresh();
  expectForeignKept(start, "store");
  for (int c = 0; c < 3; ++c) EXPECT_GE(Walked(AreaNow(offsets[c], c)).size(), 2u) << "no record was stored on " << c;
  EXPECT_NE(IdOf(*root, "Across"), 0u) << root->GetResultText();
  for (int c : {2, 0, 1}) {
    EXPECT_EQ(BackupFlashConfigRecords(c, false), 0) << c;
    EXPECT_EQ(WriteFlashConfigRecords(c), 0) << c;
    expectForeignKept(start, "write-back " + std::to_string(c));
  }
  ArrayRecoveryRecord saved[kFlashRecordSlots];
  for (int c : {1, 2, 0}) {
    SectionLockGuard guard(&RecoveryStateLock());
    EXPECT_EQ(BackupFlashConfigRecords(c, false), 0);
    std::copy(FlashRecordMirror, FlashRecordMirror + kFlashRecordSlots, saved);
    EXPECT_EQ(ClearFlashConfigArea(c), 0) << c;
    expectForeignKept(start, "clear " + std::to_string(c));
    EXPECT_EQ(Walked(AreaNow(offsets[c], c)).size(), 1u) << "clear " << c;
    EXPECT_EQ(RestoreFlashConfigRecords(c, saved, kFlashRecordSlots), 0) << c;
    expectForeignKept(start, "restore " + std::to_string(c));
  }
  root = std::make_unique<RaidSystem>();
  ::testing::internal::GetCapturedStderr();
  expectForeignKept(start, "restart");
  for (int c = 0; c < 3; ++c) {
    std::map<std::string, int> n;
    for (const std::string& name : Walked(AreaNow(offsets[c], c))) ++n[name];
    for (const auto& [name, count] : n) EXPECT_EQ(count, 1) << "controller " << c << " record " << name;
  }
}

// A RAID 5 of three disks grows to four (a transformation: its record is replaced in place; the grown
// array keeps the name "Data") with a
// foreign record of 1,000 bytes in front, so the record's header lies in area chunk 0 and its name,
// capacity and member ids in chunk 1. The flash stops after n chunks. Before the restart the
// record at the server's place holds either the old array's bytes or the new one's, never a record
// whose header tells one array and whose body the other.
TEST_F(RecoveryAttackTest, ACrashInATransformationLeavesNoRecordOfTwoArrays) {
  Image baseline;  // the record of the grown array after a run without a crash
  for (int chunks = -1; chunks <= 3; ++chunks) {  // -1: no crash
    SCOPED_TRACE("flash stopped after " + std::to_string(chunks) + " chunks");
    SimSession session(model_test::FolderPath(), model_test::ScenarioText(6, {}));
    ASSERT_TRUE(session.Opened());
    const int area = AreaOffset();
    PutFlash(0, area, Foreign(1000, "FOREIGN", 6));
    auto root = std::make_unique<RaidSystem>();
    NvlCreateArrayParams data = ArrayParams(*root, 3, "Data", {0, 1, 2});
    const uint32_t source = root->CreateArray(&data);
    ASSERT_NE(source, 0u) << root->GetResultText();
    const Image before = AreaNow(area);
    ASSERT_EQ(Walked(before), (Names{"FOREIGN", "Data"}));
    ASSERT_EQ(nvlsim_stop_flash_after(chunks), 0);
    ::testing::internal::CaptureStderr();
    NvlCreateArrayParams grown = ArrayParams(*root, 3, "Grown", {0, 1, 2, 3});
    ASSERT_NE(root->CreateTransform(source, &grown), 0u) << root->GetResultText();
    ASSERT_EQ(root->StartTransform(source), 0) << root->GetResultText();
    ASSERT_EQ(nvlsim_advance_clock(1300000), 0);
    root->Refresh();
    const Image cut = AreaNow(area);
    ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
    root = std::make_unique<RaidSystem>();
    ::testing::internal::GetCapturedStderr();
    const Image after = AreaNow(area);
    Image was(before.begin() + 1000, before.begin() + 3048), now(cut.begin() + 1000, cut.begin() + 3048),
        will(after.begin() + 1000, after.begin() + 3048);
    for (Image* r : {&was, &now, &will})  // the creation time follows the wall clock
      std::fill_n(r->begin() + offsetof(ArrayRecoveryRecord, creationTime), 4, 0);
    if (chunks < 0) baseline = will;
    EXPECT_TRUE(NoMixedRecordAt(cut, 1000, {was, baseline}))
        << "before \"" << NameAt(before, 1000) << "\", after the restart \"" << NameAt(after, 1000) << "\"; member count "
        << int(cut[1000 + 21]) << " vs " << int(before[1000 + 21]) << " / " << int(after[1000 + 21]);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 1000, cut.begin())) << "the foreign record changed";
    // The grown array keeps the name "Data": exactly one record of it, the new one, as without a crash.
    EXPECT_EQ(Walked(after), (Names{"FOREIGN", "Data"}));
    if (Walked(cut).size() < 2) continue;  // the record's tag was away: no record to read
    uint64_t capacityCut = 0, capacityWas = 0, capacityWill = 0;
    std::memcpy(&capacityCut, cut.data() + 1000 + offsetof(ArrayRecoveryRecord, capacity), 8);
    std::memcpy(&capacityWas, before.data() + 1000 + offsetof(ArrayRecoveryRecord, capacity), 8);
    std::memcpy(&capacityWill, baseline.data() + offsetof(ArrayRecoveryRecord, capacity), 8);
    EXPECT_TRUE(capacityCut == capacityWas || capacityCut == capacityWill);
    EXPECT_FALSE(cut[1000 + 21] == before[1000 + 21] && capacityCut != capacityWas)
        << "header of the old array (members " << int(cut[1000 + 21]) << ") over the capacity " << capacityCut
        << " of the new one (old " << capacityWas << ")";
  }
}

// A rename cut at every point, with and without the note of the unfinished write: before the restart
// a reader finds the record whole under either name or no record at its place, and after the
// restart the array has exactly one record, under its new name, at its old place; the foreign
// record is kept.
TEST_F(RecoveryAttackTest, ARenameCutAtAnyChunkEndsWithOneRecordAtItsPlace) {
  for (const bool withNote : {true, false}) {
    for (int chunks = 0; chunks <= 9; ++chunks) {
      SCOPED_TRACE(std::string(withNote ? "with" : "without") + " the note, flash stopped after " + std::to_string(chunks) +
                   " chunks");
      RenameStage stage;
      ASSERT_TRUE(stage.Start());
      const int area = stage.area;
      const Image& foreign = stage.foreign;
      std::unique_ptr<RaidSystem>& root = stage.root;
      const std::string note = RecoveryListPath() + ".pending";
      if (!withNote) {
        ASSERT_EQ(::mkdir(note.c_str(), 0700), 0);
      }
      ASSERT_EQ(nvlsim_stop_flash_after(chunks), 0);
      const Image before = AreaNow(area);
      ::testing::internal::CaptureStderr();
      root->RenameArray(IdOf(*root, "NewPair"), "Renamed");
      const Image cut = AreaNow(area);
      const Names walked = Walked(cut);
      EXPECT_TRUE(walked == (Names{"FOREIGN"}) || walked == (Names{"FOREIGN", "NewPair"}) ||
                  walked == (Names{"FOREIGN", "Renamed"}))
          << ::testing::PrintToString(walked);
      ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
      if (!withNote) ::rmdir(note.c_str());
      root = std::make_unique<RaidSystem>();
      ::testing::internal::GetCapturedStderr();
      const Image after = AreaNow(area);
      EXPECT_EQ(Walked(after), (Names{"FOREIGN", "Renamed"}));
      EXPECT_TRUE(std::equal(foreign.begin(), foreign.end(), after.begin()));
      EXPECT_TRUE(NoMixedRecordAt(cut, 996, {RecordBytesAt(before, 996), RecordBytesAt(after, 996)}));
    }
  }
}

}  // namespace

}  // namespace zb
