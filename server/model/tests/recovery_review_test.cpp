// A review's attacks on the writes of a record that stands where it is changed (a rename, Clear of
// a record inside the list): the write takes the record's tag away first, so between a crash and
// the start that settles it the records after it are hidden. What happens when the world does not
// stand still meanwhile: another program changes its own record in the chunk that holds the
// server's header, or the note of the unfinished write is gone. No foreign record may stay hidden
// after the start, and no array may be left without its record unsaid.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "platform/atomic_file.h"
#include "server/core/runtime/data_paths.h"
#include "server/events/log/event_log.h"
#include "server/model/array_recovery.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/model/recovery_area.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/recovery_fixture.h"
#include "server/model/tests/sim_session.h"

namespace zb {

namespace {

using namespace model_test;

const bool kEnvironment = model_test::RegisterFolderEnvironment();

class RecoveryReviewTest : public RecoveryFlashTest {};

// What happens to the world between the crash and the start.
struct Meanwhile {
  const char* what;
  std::function<void(int area)> run;
};

// The server's "NewPair" lies at 996, after a foreign record of 996 bytes (so the chunk holding
// NewPair's header holds the foreign record's bytes too) and before two foreign records. A rename
// (or Clear) is cut after 1 and 2 chunks; then something happens while the server is down; then it
// starts. Afterwards a reader finds every foreign record, the foreign program's change is kept,
// and the array has exactly one record.
TEST_F(RecoveryReviewTest, ACutChangeWhereARecordLiesHidesNoForeignRecordAfterTheStart) {
  const Meanwhile meanwhile[] = {
      {"the foreign program changes its record in the chunk of the server's header",
       [](int area) { PutFlash(0, area + 100, Image{'C', 'H', 'G', 'D'}); }},
      {"the note of the unfinished write is lost",
       [](int) { ::unlink((RecoveryListPath() + ".pending").c_str()); }},
  };
  const struct {
    const char* what;
    std::function<void(RaidSystem&)> run;
    const char* server;  // the name of the array's record after the start (Clear: the save writes it again)
  } operations[] = {
      {"a rename", [](RaidSystem& root) { root.RenameArray(IdOf(root, "NewPair"), "Renamed"); }, "Renamed"},
      {"Clear", [](RaidSystem&) { ClearFlashConfigArea(0); }, "NewPair"},
  };
  for (const auto& m : meanwhile) {
    for (const auto& operation : operations) {
      for (int chunks = 1; chunks <= 2; ++chunks) {
        SCOPED_TRACE(std::string(operation.what) + " cut after " + std::to_string(chunks) + " chunks, then " + m.what);
        SimSession session(FolderPath(), ScenarioText(4, {{"RAID 1", "NewPair", "[0,1]", 20, ""}}));
        ASSERT_TRUE(session.Opened());
        const int area = AreaOffsetOf(0);
        PutFlash(0, area, Foreign(996, "FOREIGN", 2));
        auto root = std::make_unique<RaidSystem>();
        Image tail = Foreign(2048, "TAIL1", 5);
        const Image second = Foreign(1500, "TAIL2", 7);
        tail.insert(tail.end(), second.begin(), second.end());
        PutFlash(0, area + 3044, tail);
        ASSERT_EQ(Walked(AreaNow(area)), (Names{"FOREIGN", "NewPair", "TAIL1", "TAIL2"}));
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(nvlsim_stop_flash_after(chunks), 0);
        operation.run(*root);
        ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
        root.reset();  // the crash
        m.run(area);
        ForgetRecoveryAreas();  // the start settles the cut write
        const Image settled = AreaNow(area);
        root = std::make_unique<RaidSystem>();
        ::testing::internal::GetCapturedStderr();
        const Image after = AreaNow(area);
        const Names walked = Walked(after);
        for (const char* name : {"FOREIGN", "TAIL1", "TAIL2"}) {
          EXPECT_EQ(std::count(walked.begin(), walked.end(), name), 1)
              << "foreign record " << name << " after the start; a reader finds " << ::testing::PrintToString(walked);
        }
        EXPECT_EQ(Walked(settled).size(), 4u) << "a record is still hidden after the start settled the write";
        EXPECT_EQ(std::count(walked.begin(), walked.end(), operation.server), 1)
            << "the array's record; a reader finds " << ::testing::PrintToString(walked);
      }
    }
  }
}

// Arrays may span controllers, and an array's record lies on the controller of its first member
// disk. A migration of "Data" (RAID 1 on controller 0's disks 2 and 3) to a RAID 5 whose first
// member is a disk of controller 1 moves the array to controller 1: afterwards, and after a restart,
// the array has exactly one record over both areas (the one that describes it as it is), and each
// controller's foreign record is kept.
TEST_F(RecoveryReviewTest, AMigrationThatMovesTheFirstMemberToAnotherControllerLeavesOneRecord) {
  SimSession session(FolderPath(), TwoControllersScenario());
  ASSERT_TRUE(session.Opened());
  const int areas[2] = {AreaOffsetOf(0), AreaOffsetOf(1)};
  PutFlash(0, areas[0], Foreign(1000, "FOREIGN0", 2));
  PutFlash(1, areas[1], Foreign(1000, "FOREIGN1", 4));
  auto root = std::make_unique<RaidSystem>();
  ASSERT_TRUE(root->CrossController());
  NvlCreateArrayParams data = ArrayParams(*root, 2, "Data", {2, 3});
  const uint32_t source = root->CreateArray(&data);
  ASSERT_NE(source, 0u) << root->GetResultText();
  const auto count = [&](const std::string& name) {
    int n = 0;
    for (int c = 0; c < 2; ++c) {
      const Names walked = Walked(AreaNow(areas[c], c));
      n += static_cast<int>(std::count(walked.begin(), walked.end(), name));
    }
    return n;
  };
  ASSERT_EQ(count("Data"), 1);
  ::testing::internal::CaptureStderr();
  NvlCreateArrayParams moved = ArrayParams(*root, 3, "Moved", {6, 2, 3});
  ASSERT_NE(root->CreateTransform(source, &moved), 0u) << root->GetResultText();
  ASSERT_EQ(root->StartTransform(source), 0) << root->GetResultText();
  ASSERT_EQ(nvlsim_advance_clock(1300000), 0);
  root->Refresh();
  root->Refresh();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(root->ArrayCount(), 3) << "the migration did not end";
  EXPECT_EQ(count("Data"), 1) << "controller 0: " << ::testing::PrintToString(Walked(AreaNow(areas[0], 0)))
                              << ", controller 1: " << ::testing::PrintToString(Walked(AreaNow(areas[1], 1)));
  ::testing::internal::CaptureStderr();
  root = std::make_unique<RaidSystem>();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count("Data"), 1) << "after a restart";
  EXPECT_EQ(count("FOREIGN0"), 1);
  EXPECT_EQ(count("FOREIGN1"), 1);
}

// A migration that ends while the server is down: "Data" (RAID 1 on disks 2 and 3) becomes a RAID 5
// whose first member is disk 4 (so its record's member disks are no longer the first ones of the
// old record). After the start the array has exactly one record, and the foreign one is kept.
TEST_F(RecoveryReviewTest, AMigrationThatEndsWhileTheServerIsDownWithANewFirstMemberLeavesOneRecord) {
  SimSession session(FolderPath(), ScenarioText(6, {}));
  ASSERT_TRUE(session.Opened());
  const int area = AreaOffsetOf(0);
  PutFlash(0, area, Foreign(1000, "FOREIGN", 6));
  auto root = std::make_unique<RaidSystem>();
  NvlCreateArrayParams data = ArrayParams(*root, 2, "Data", {2, 3});
  const uint32_t source = root->CreateArray(&data);
  ASSERT_NE(source, 0u) << root->GetResultText();
  ASSERT_EQ(Walked(AreaNow(area)), (Names{"FOREIGN", "Data"}));
  ::testing::internal::CaptureStderr();
  NvlCreateArrayParams moved = ArrayParams(*root, 3, "Moved", {4, 2, 3});
  ASSERT_NE(root->CreateTransform(source, &moved), 0u) << root->GetResultText();
  ASSERT_EQ(root->StartTransform(source), 0) << root->GetResultText();
  root.reset();  // the server stops; the controller goes on
  ASSERT_EQ(nvlsim_advance_clock(1300000), 0);
  root = std::make_unique<RaidSystem>();
  root->Refresh();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(root->ArrayCount(), 1);
  EXPECT_EQ(Walked(AreaNow(area)), (Names{"FOREIGN", root->Arrays()[0]->identifier}));
}

// A flash that refuses writes for a while (a fault of the controller, not a crash): a rename's first
// chunk (the tag taken away) is written, the rest fails, and so does putting the tag back; the note
// stays. While the flash still refuses writes the recovery page is shown (the area is read again).
// Once the flash takes writes again, the records after the server's are found again and the array
// has exactly one record.
TEST_F(RecoveryReviewTest, AFailedRenameWhoseSettlingFailsTooHidesNoRecordForGood) {
  SimSession session(FolderPath(), ScenarioText(4, {{"RAID 1", "NewPair", "[0,1]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  const int area = AreaOffsetOf(0);
  PutFlash(0, area, Foreign(996, "FOREIGN", 2));
  auto root = std::make_unique<RaidSystem>();
  PutFlash(0, area + 3044, Foreign(2048, "TAIL", 5));
  ASSERT_EQ(Walked(AreaNow(area)), (Names{"FOREIGN", "NewPair", "TAIL"}));
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(nvlsim_stop_flash_after(1), 0);
  root->RenameArray(IdOf(*root, "NewPair"), "Renamed");
  EXPECT_EQ(::access((RecoveryListPath() + ".pending").c_str(), F_OK), 0) << "the note of the failed write is gone";
  BackupFlashConfigRecords(0, false);  // the recovery page reads the area
  ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
  root->Refresh();
  const Names running = Walked(AreaNow(area));
  root = std::make_unique<RaidSystem>();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(running, (Names{"FOREIGN", "Renamed", "TAIL"})) << "once the flash takes writes again";
  EXPECT_EQ(Walked(AreaNow(area)), (Names{"FOREIGN", "Renamed", "TAIL"})) << "after a restart";
}

// The chunks a note of an unfinished write (the server's own format: "ZBRJ", controller, area
// offset, whether a cut write is completed, the count, then per chunk its index, its bytes before
// and after) says the write puts into the area, in the order it writes them.
std::vector<std::pair<uint32_t, Image>> NotedChunks(const std::string& note) {
  std::vector<std::pair<uint32_t, Image>> chunks;
  uint32_t count = 0;
  if (note.size() < 20 || note.compare(0, 4, "ZBRJ") != 0) return chunks;
  std::memcpy(&count, note.data() + 16, 4);
  size_t at = 20;
  for (uint32_t i = 0; i < count && at + 4 + 2048 <= note.size(); ++i, at += 4 + 2048) {
    uint32_t index = 0;
    std::memcpy(&index, note.data() + at, 4);
    chunks.emplace_back(index, Image(note.begin() + static_cast<long>(at + 4 + 1024), note.begin() + static_cast<long>(at + 4 + 2048)));
  }
  return chunks;
}

// A create whose every chunk reached the flash, killed before it removed its note: the record is
// whole and other programs see it. While the server is down another program adds its record right
// after it, where the free room begins. The start must not take the server's whole record away
// under the other program's: afterwards a reader finds the other record, and the array has one.
TEST_F(RecoveryReviewTest, AWholeRecordWhoseNoteOutlivedItKeepsTheRecordAddedAfterIt) {
  SimSession session(FolderPath(), ScenarioText(4, {}));
  ASSERT_TRUE(session.Opened());
  const int area = AreaOffsetOf(0);
  PutFlash(0, area, Foreign(1000, "FOREIGN", 3));
  auto root = std::make_unique<RaidSystem>();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(nvlsim_stop_flash_after(2), 0);  // the record's last chunk (its header's) is not written
  NvlCreateArrayParams create = ArrayParams(*root, 2, "Fresh", {0, 1});
  ASSERT_NE(root->CreateArray(&create), 0u) << root->GetResultText();
  ASSERT_EQ(nvlsim_stop_flash_after(-1), 0);
  root.reset();
  std::string note;
  ASSERT_TRUE(zb::platform::ReadFile(RecoveryListPath() + ".pending", note)) << "no note of the cut create";
  const auto chunks = NotedChunks(note);
  ASSERT_EQ(chunks.size(), 3u);
  for (const auto& [index, bytes] : chunks) PutFlash(0, area + static_cast<int>(index * 1024), bytes);  // all written
  Image now = AreaNow(area);
  ASSERT_EQ(Walked(now), (Names{"FOREIGN", "Fresh"}));
  size_t room = 0;
  ASSERT_TRUE(FindRecordRoom(now.data(), now.size(), WalkRecoveryArea(now.data(), now.size()), 1500, &room));
  ASSERT_EQ(room, 3048u);
  PutFlash(0, area + 3048, Foreign(1500, "LATE", 9));  // the other program, where the room begins
  ForgetRecoveryAreas();
  root = std::make_unique<RaidSystem>();
  ::testing::internal::GetCapturedStderr();
  const Names walked = Walked(AreaNow(area));
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "LATE"), 1) << ::testing::PrintToString(walked);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "Fresh"), 1) << ::testing::PrintToString(walked);
}

// A restore of a list saved before a rename (the recovery page's upload of an older backup): the
// saved record describes the live array under its old name. Afterwards, and after a restart, the
// array still has exactly one record; the recovery page does not offer two recoverable entries over
// the same disks.
TEST_F(RecoveryReviewTest, ARestoreOfAListSavedBeforeARenameLeavesTheArrayOneRecord) {
  SimSession session(FolderPath(), ScenarioText(4, {{"RAID 1", "NewPair", "[0,1]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  const int area = AreaOffsetOf(0);
  PutFlash(0, area, Foreign(1000, "FOREIGN", 2));
  auto root = std::make_unique<RaidSystem>();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(BackupFlashConfigRecords(0, false), 0);
  std::vector<ArrayRecoveryRecord> saved(FlashRecordMirror, FlashRecordMirror + kFlashRecordSlots);
  ASSERT_EQ(root->RenameArray(IdOf(*root, "NewPair"), "Renamed"), 0) << root->GetResultText();
  ASSERT_EQ(Walked(AreaNow(area)), (Names{"FOREIGN", "Renamed"}));
  RestoreFlashConfigRecords(0, saved.data(), static_cast<int>(saved.size()));
  root->Refresh();
  const Names restored = Walked(AreaNow(area));
  root = std::make_unique<RaidSystem>();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(restored.size(), 2u) << ::testing::PrintToString(restored);
  EXPECT_EQ(Walked(AreaNow(area)).size(), 2u) << "after a restart: " << ::testing::PrintToString(Walked(AreaNow(area)));
}

// Another program that changes its own record in the chunk where the server's new record would
// start, every time the server is about to write: the server gives up after some walks. The array
// then has no record, and that is said: the recovery page's list of arrays without a record names
// it, and so does a line for the event log.
TEST_F(RecoveryReviewTest, AnArrayWhoseRecordABusyWriterKeepsOutIsNamed) {
  SimSession session(FolderPath(), ScenarioText(4, {}));
  ASSERT_TRUE(session.Opened());
  const int area = AreaOffsetOf(0);
  PutFlash(0, area, Foreign(1000, "FOREIGN", 3));
  RaidSystem root;
  unsigned char mark = 0;
  SetRecoveryWriteHook([&](int) { PutFlash(0, area + 100, Image(4, ++mark)); });
  // The console takes the event log's complaints on stdout, the recovery code's lines on stderr.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  NvlCreateArrayParams create = ArrayParams(root, 2, "Fresh", {0, 1});
  const uint32_t created = root.CreateArray(&create);
  std::string console = ::testing::internal::GetCapturedStderr();
  console += ::testing::internal::GetCapturedStdout();
  ASSERT_NE(created, 0u) << root.GetResultText();
  SetRecoveryWriteHook(nullptr);
  ASSERT_EQ(Walked(AreaNow(area)), (Names{"FOREIGN"})) << "the busy writer did not keep the record out";
  const std::vector<std::string> unrecorded = UnrecordedArrays(0);
  EXPECT_NE(std::find(unrecorded.begin(), unrecorded.end(), "Fresh"), unrecorded.end())
      << "the recovery page does not name the array without a record";
  bool logged = false;
  size_t from = 0;
  for (size_t end = console.find('\n'); end != std::string::npos; from = end + 1, end = console.find('\n', from)) {
    const std::string line = console.substr(from, end - from);
    logged = logged || (line.find("Event not logged") != std::string::npos && line.find("'Fresh'") != std::string::npos &&
                        line.find("recovery") != std::string::npos);
  }
  // With a usable event log (left by an earlier test of this process) the event is in the log.
  VisitLoggedEvents([&](int, const EventRecord& event) {
    const std::string text(event.text, strnlen(event.text, sizeof event.text));
    logged = logged || (text.find("'Fresh'") != std::string::npos && text.find("recovery") != std::string::npos);
    return !logged;
  });
  EXPECT_TRUE(logged) << "no event names the array without a record:\n" << console;
}

}  // namespace

}  // namespace zb
