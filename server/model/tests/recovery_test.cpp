// Array recovery records in the simulated controller flash and in the backup file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/core/runtime/data_paths.h"
#include "server/model/array_recovery.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/sim_session.h"

namespace zb {

namespace {

using model_test::ArraySpec;
using model_test::ScenarioText;
using model_test::SimSession;

const bool kEnvironment = model_test::RegisterFolderEnvironment();

// A copy of a field of a packed record (gtest binds its arguments by reference).
template <typename T>
T V(T value) {
  return value;
}

std::string Name(const ArrayRecoveryRecord& r) { return std::string(r.name, strnlen(r.name, sizeof r.name)); }

long FileSize(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backup_ = model_test::FolderPath() + "/nvlzbrec-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
    SetRecoveryListPath(backup_);
  }
  // Names of the records in the mirror after reading controller 0's area back.
  std::vector<std::string> AreaNames() {
    std::vector<std::string> names;
    EXPECT_EQ(BackupFlashConfigRecords(0, false), 0);
    for (int i = 0; i <= RecoveryLastIndex; ++i) names.push_back(Name(FlashRecordMirror[i]));
    return names;
  }
  std::string backup_;
};

std::vector<ArraySpec> Mirrors(int count) {
  std::vector<ArraySpec> arrays;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "A%02d", i);
    const int pair = i / 8;  // the driver keeps at most eight arrays on a disk
    arrays.push_back({"RAID 1", name, "[" + std::to_string(2 * pair) + "," + std::to_string(2 * pair + 1) + "]", 10, ""});
  }
  return arrays;
}

std::vector<std::string> ExpectedNames(std::initializer_list<int> order) {
  std::vector<std::string> names;
  for (int i : order) {
    char name[16];
    std::snprintf(name, sizeof name, "A%02d", i);
    names.push_back(name);
  }
  return names;
}

// Writes raw bytes into controller 0's recovery area.
void WriteArea(const std::vector<unsigned char>& bytes) {
  uint32_t base = 0, end = 0;
  ASSERT_EQ(nvl_flash_read_buf(0, NVL_FLASH_AREA_BASE, &base, 4), 0);
  ASSERT_EQ(nvl_flash_read_buf(0, NVL_FLASH_AREA_END, &end, 4), 0);
  const unsigned char on = 15, off = 0;
  ASSERT_EQ(nvl_flash_write_buf(0, NVL_FLASH_WRITE_ENABLE, &on, 1), 0);
  for (size_t chunk = 0; chunk < bytes.size(); chunk += 1024) {
    ASSERT_EQ(nvl_flash_write_buf(0, static_cast<int>(end - base + chunk), bytes.data() + chunk, 1024), 0);
  }
  ASSERT_EQ(nvl_flash_write_buf(0, NVL_FLASH_WRITE_ENABLE, &off, 1), 0);
}

// Reads controller 0's whole recovery area.
std::vector<unsigned char> ReadWholeArea() {
  uint32_t base = 0, end = 0;
  EXPECT_EQ(nvl_flash_read_buf(0, NVL_FLASH_AREA_BASE, &base, 4), 0);
  EXPECT_EQ(nvl_flash_read_buf(0, NVL_FLASH_AREA_END, &end, 4), 0);
  std::vector<unsigned char> area(kFlashConfigAreaSize, 0);
  for (size_t chunk = 0; chunk < area.size(); chunk += 1024)
    EXPECT_EQ(nvl_flash_read_buf(0, static_cast<int>(end - base + chunk), area.data() + chunk, 1024), 0);
  return area;
}

TEST_F(RecoveryTest, ArrayRecordIsStoredOnceAndBackedUp) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {{"RAID 1", "KEEP", "[0,1]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  ASSERT_EQ(root.ArrayCount(), 1);
  EXPECT_TRUE(root.ArrayRecoverySupport());

  ASSERT_EQ(AreaNames(), std::vector<std::string>{"KEEP"});
  const ArrayRecoveryRecord& r = FlashRecordMirror[0];
  EXPECT_EQ(V(r.tag), kRecoveryTag);
  EXPECT_EQ(V(r.length), 2048u);
  EXPECT_EQ(V(r.raidType), 2);
  EXPECT_EQ(V(r.memberCount), 2);
  EXPECT_EQ(V(r.totalDisks), 0);
  EXPECT_EQ(V(r.capacity), root.Arrays()[0]->info.capacity);
  EXPECT_STREQ(r.memberTexts[0], "ZBT00000");
  EXPECT_STREQ(r.memberTexts[1], "ZBT00001");
  EXPECT_EQ(V(r.memberIds[0]), 0u);  // ids are not kept: they change when disks move
  EXPECT_EQ(FileSize(backup_), 2048);

  // Saving the same array again only reads the area back.
  const uint32_t stamp = V(r.creationTime);
  root.Refresh();
  ASSERT_EQ(AreaNames(), std::vector<std::string>{"KEEP"});
  EXPECT_EQ(V(FlashRecordMirror[0].creationTime), stamp);

  EXPECT_EQ(BackupFlashConfigRecords(0, true), 0);
  EXPECT_EQ(FileSize(backup_), 4096);
  EXPECT_EQ(BackupFlashConfigRecords(0, false), 0);  // a backup without append holds exactly this area
  EXPECT_EQ(FileSize(backup_), 2048);
}

// An appended backup rewrites the file as a whole: earlier records stay, and a link standing in
// the file's place is replaced instead of being written through into the file it points to.
TEST_F(RecoveryTest, AppendedBackupNeverWritesThroughALink) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {{"RAID 1", "LINK", "[0,1]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  ASSERT_EQ(root.ArrayCount(), 1);

  const std::string elsewhere = backup_ + ".elsewhere";
  const std::string outside(100, 'x');
  {
    std::FILE* f = std::fopen(elsewhere.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(outside.data(), 1, outside.size(), f), outside.size());
    std::fclose(f);
  }
  ::unlink(backup_.c_str());
  ASSERT_EQ(::symlink(elsewhere.c_str(), backup_.c_str()), 0);

  EXPECT_EQ(BackupFlashConfigRecords(0, true), 0);
  EXPECT_EQ(FileSize(elsewhere), 100);  // the linked file is untouched
  struct stat st{};
  ASSERT_EQ(::lstat(backup_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(FileSize(backup_), 100 + 2048);  // what the path read before, then the record

  EXPECT_EQ(BackupFlashConfigRecords(0, true), 0);
  EXPECT_EQ(FileSize(backup_), 100 + 2 * 2048);
  ::unlink(elsewhere.c_str());
}

TEST_F(RecoveryTest, NoRecordWithoutTheDriverFlag) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {{"RAID 1", "PLAIN", "[0,1]", 20, ""}}, "{\"capability_bits\": 1}"));
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  ASSERT_EQ(root.ArrayCount(), 1);
  EXPECT_FALSE(root.ArrayRecoverySupport());
  EXPECT_FALSE(static_cast<RaidArray*>(root.Arrays()[0])->HasFlags(0x40000000));
  EXPECT_TRUE(AreaNames().empty());
}

TEST_F(RecoveryTest, ControllerWithoutAreaKeepsTheMirror) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {{"RAID 1", "NOAREA", "[0,1]", 20, ""}}, "", "\"recovery_area\": false"));
  ASSERT_TRUE(session.Opened());
  SectionLockGuard guard(&RecoveryStateLock());
  std::memset(FlashRecordMirror, 0, sizeof FlashRecordMirror);
  std::strcpy(FlashRecordMirror[0].name, "MARK");
  RecoveryLastIndex = 0;
  RaidSystem root;
  EXPECT_EQ(BackupFlashConfigRecords(0, false), -1);
  EXPECT_EQ(Name(FlashRecordMirror[0]), "MARK");
  EXPECT_EQ(WriteFlashConfigRecords(0), -1);
  EXPECT_EQ(ClearFlashConfigArea(0), -1);
}

TEST_F(RecoveryTest, FullAreaNeverDropsALiveRecordAndReportsOnce) {
  SimSession session(model_test::FolderPath(), ScenarioText(6, Mirrors(17)));
  ASSERT_TRUE(session.Opened());
  ::testing::internal::CaptureStderr();
  RaidSystem root;
  root.Refresh();
  const std::string report = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(root.ArrayCount(), 17);
  EXPECT_EQ(AreaNames(), ExpectedNames({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  const size_t first = report.find("is full");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(report.find("is full", first + 1), std::string::npos) << report;

  // Another program renames the record of A02 in place: it describes A02's disks and geometry and
  // no live array, so A02 takes it back in place; no other record moves, and A16 still has none.
  std::vector<unsigned char> area = ReadWholeArea();
  std::memcpy(area.data() + 2 * 2048 + offsetof(ArrayRecoveryRecord, name), "GONE", 5);
  WriteArea(area);
  ::testing::internal::CaptureStderr();
  root.Refresh();
  const std::string again = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(AreaNames(), ExpectedNames({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(again.find("is full"), std::string::npos) << "A16 was named again without a change: " << again;
}

TEST_F(RecoveryTest, SameRecordIgnoresTimeAndCachePolicy) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {{"RAID 1", "SAME", "[0,1]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  ASSERT_EQ(AreaNames().size(), 1u);
  FlashRecordMirror[0].creationTime = PackRecoveryTime(2001, 2, 3, 4, 5, 6);
  FlashRecordMirror[0].cachePolicyCode = 0x88;
  ASSERT_EQ(WriteFlashConfigRecords(0), 0);
  root.Refresh();
  ASSERT_EQ(AreaNames().size(), 1u);
  EXPECT_EQ(V(FlashRecordMirror[0].creationTime), PackRecoveryTime(2001, 2, 3, 4, 5, 6));
}

TEST_F(RecoveryTest, RecordsAreReadAtTheirOwnLengthAndKeptOnWriteBack) {
  SimSession session(model_test::FolderPath(), ScenarioText(2, {}));
  ASSERT_TRUE(session.Opened());
  struct Case {
    const char* what;
    uint32_t secondTag;
    uint32_t secondLength;
    uint32_t secondBytes;  // bytes the second record occupies in the area
    int records;           // how many are read, with 40 records written back to back
  } cases[] = {
      {"all valid: 16 slots, the walk stays in the area", kRecoveryTag, 2048, 2048, 16},
      {"a short record is read at its length; the walk goes on after it", kRecoveryTag, 1024, 1024, 16},
      {"a long record is read at 2,048 bytes and stepped over at its own length", kRecoveryTag, 4096, 4096, 16},
      {"length 0 ends the list", kRecoveryTag, 0, 2048, 1},
      {"length -1 ends the list", kRecoveryTag, 0xFFFFFFFFu, 2048, 1},
      {"another tag ends the list", 0x41525258u, 2048, 2048, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> area(kFlashConfigAreaSize, 0);
    size_t position = 0;
    for (int i = 0; i < 40 && position + 2048 <= area.size(); ++i) {
      ArrayRecoveryRecord r{};
      r.tag = i == 1 ? c.secondTag : kRecoveryTag;
      r.length = i == 1 ? c.secondLength : 2048;
      std::snprintf(r.name, sizeof r.name, "R%d", i);
      const size_t bytes = i == 1 ? c.secondBytes : 2048;
      if (position + bytes > area.size()) break;
      std::memcpy(area.data() + position, &r, std::min<size_t>(bytes, sizeof r));
      for (size_t b = sizeof r; b < bytes; ++b) area[position + b] = static_cast<unsigned char>(b * 13);
      position += bytes;
    }
    WriteArea(area);
    ASSERT_EQ(BackupFlashConfigRecords(0, false), 0);
    ASSERT_EQ(RecoveryLastIndex + 1, c.records);
    EXPECT_EQ(FileSize(backup_), 2048L * c.records);
    EXPECT_EQ(Name(FlashRecordMirror[c.records - 1]), "R" + std::to_string(c.records - 1));
    if (c.records > 1) {
      EXPECT_EQ(V(FlashRecordMirror[1].length), c.secondLength);
      // Writing the mirror back keeps every record where it was, byte for byte, also the bytes of
      // a long record past 2,048 and the records past the mirror's 16 slots.
      ASSERT_EQ(WriteFlashConfigRecords(0), 0);
      EXPECT_TRUE(ReadWholeArea() == area);
    }
  }
}

TEST_F(RecoveryTest, TheBackupFileIsRewrittenOnlyWhenItsRecordsChange) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {{"RAID 1", "Keep", "[0,1]", 10, ""}}));
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  ASSERT_EQ(AreaNames(), std::vector<std::string>{"Keep"});
  struct stat before{};
  ASSERT_EQ(::stat(backup_.c_str(), &before), 0);
  for (int i = 0; i < 3; ++i) root.Refresh();
  ASSERT_EQ(BackupFlashConfigRecords(0, false), 0);
  struct stat after{};
  ASSERT_EQ(::stat(backup_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "unchanged records leave the file alone";
  ASSERT_EQ(ClearFlashConfigArea(0), 0);
  ASSERT_EQ(BackupFlashConfigRecords(0, false), 0);
  EXPECT_EQ(FileSize(backup_), 0L);
}

// A list file that cannot be written is a failure of the backup, not a success; the records
// still reach the flash and the mirror holds what the area holds.
TEST_F(RecoveryTest, UnwritableListFileIsReportedAndTheRecordStillReachesTheFlash) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {{"RAID 1", "KEEP", "[0,1]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  SetRecoveryListPath(model_test::FolderPath() + "/no-such-folder/nvlzbrec.bin");
  ::testing::internal::CaptureStderr();
  {
    RaidSystem root;  // stores the record of KEEP and backs the area up
    ASSERT_EQ(root.ArrayCount(), 1);
    EXPECT_EQ(BackupFlashConfigRecords(0, false), -2);
    EXPECT_EQ(BackupFlashConfigRecords(0, true), -2);
  }
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("could not be written"), std::string::npos) << report;
  SetRecoveryListPath(backup_);
  EXPECT_EQ(AreaNames(), std::vector<std::string>{"KEEP"});
  EXPECT_EQ(FileSize(backup_), 2048);

  SetRecoveryListPath("");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(BackupFlashConfigRecords(0, false), -2);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(RecoveryLastIndex, 0) << "the mirror was loaded all the same";
  SetRecoveryListPath(backup_);
}

TEST_F(RecoveryTest, FailedFlashWriteIsReported) {
  SimSession session(model_test::FolderPath(), ScenarioText(2, {{"RAID 1", "KEEP", "[0,1]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  ASSERT_EQ(BackupFlashConfigRecords(0, false), 0);
  FlashRecordMirror[0].cachePolicyCode = 0x88;  // a change of the server's own record to write back
  ASSERT_EQ(nvlsim_fail_call("nvl_flash_write_buf", 1), 0) << nvlsim_last_error();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(WriteFlashConfigRecords(0), -1);
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("failed"), std::string::npos) << report;
  EXPECT_EQ(WriteFlashConfigRecords(0), 0);  // the injected failure was used up
  ASSERT_EQ(nvlsim_fail_call("nvl_flash_write_buf", 3), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ClearFlashConfigArea(0), -1);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(nvlsim_fail_call("nvl_flash_write_buf", 0), 0);
}

TEST(RecoveryRecords, SortByCreationTimeAndCompact) {
  SectionLockGuard guard(&RecoveryStateLock());
  std::memset(RecoveryTable, 0, sizeof RecoveryTable);
  auto put = [](int slot, const char* name, uint32_t time, uint32_t length = 2048) {
    ArrayRecoveryRecord& r = RecoveryTable[slot];
    r.tag = kRecoveryTag;
    r.length = length;
    r.creationTime = time;
    std::snprintf(r.name, sizeof r.name, "%s", name);
  };
  put(0, "third", PackRecoveryTime(2024, 3, 1, 0, 0, 0));
  put(5, "first", PackRecoveryTime(2023, 12, 31, 23, 59, 59));
  put(20, "short", PackRecoveryTime(2020, 1, 1, 0, 0, 0), 1000);  // tagged: a record of its own length
  put(40, "untagged", PackRecoveryTime(2019, 1, 1, 0, 0, 0));
  RecoveryTable[40].tag = 0x41525258u;  // not a record
  put(63, "second", PackRecoveryTime(2024, 2, 28, 12, 0, 0));
  SortRecoveryRecords();
  EXPECT_EQ(RecoveryLastIndex, 3);
  EXPECT_EQ(Name(RecoveryTable[0]), "short");
  EXPECT_EQ(Name(RecoveryTable[1]), "first");
  EXPECT_EQ(Name(RecoveryTable[2]), "second");
  EXPECT_EQ(Name(RecoveryTable[3]), "third");
  for (int i = 4; i < kRecoveryTableSlots; ++i) EXPECT_NE(V(RecoveryTable[i].tag), kRecoveryTag) << i;
}

TEST(RecoveryRecords, CompareCreationTimes) {
  struct Case {
    uint32_t a, b;
    int result;
  } cases[] = {
      {PackRecoveryTime(2024, 1, 1, 0, 0, 1), PackRecoveryTime(2024, 1, 1, 0, 0, 0), 1},
      {PackRecoveryTime(2024, 1, 1, 0, 0, 0), PackRecoveryTime(2024, 1, 1, 0, 0, 0), 0},
      {PackRecoveryTime(2024, 1, 31, 0, 0, 0), PackRecoveryTime(2024, 2, 1, 0, 0, 0), -1},  // month before day
      {PackRecoveryTime(2025, 1, 1, 0, 0, 0), PackRecoveryTime(2024, 12, 31, 23, 59, 59), 1},
      {PackRecoveryTime(2024, 6, 1, 1, 0, 0), PackRecoveryTime(2024, 6, 1, 0, 59, 59), 1},
  };
  for (const Case& c : cases) {
    ArrayRecoveryRecord a{}, b{};
    a.creationTime = c.a;
    b.creationTime = c.b;
    EXPECT_EQ(CompareRecoveryRecordTime(a, b), c.result) << std::hex << c.a << " " << c.b;
  }
}

TEST_F(RecoveryTest, CrossControllerBuildFillsTheTable) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {{"RAID 1", "X1", "[0,1]", 20, ""}, {"RAID 1", "X2", "[2,3]", 20, ""}},
                                            "{\"cross_controller\": 1}"));
  ASSERT_TRUE(session.Opened());
  RaidSystem root;
  EXPECT_TRUE(root.CrossController());
  SectionLockGuard guard(&RecoveryStateLock());
  EXPECT_EQ(RecoveryLastIndex, 1);
  EXPECT_TRUE(IsValidRecoveryRecord(RecoveryTable[0]));
  EXPECT_TRUE(IsValidRecoveryRecord(RecoveryTable[1]));
  EXPECT_FALSE(IsValidRecoveryRecord(RecoveryTable[2]));
}

}  // namespace

namespace {

// A record of another writer: tag, its own length, a name and a byte pattern over the rest.
std::vector<unsigned char> ForeignRecord(uint32_t length, const char* name, unsigned char seed) {
  std::vector<unsigned char> bytes(length);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
  const uint32_t tag = kRecoveryTag;
  std::memcpy(bytes.data(), &tag, 4);
  std::memcpy(bytes.data() + 4, &length, 4);
  std::memset(bytes.data() + offsetof(ArrayRecoveryRecord, name), 0, 96);
  std::memcpy(bytes.data() + offsetof(ArrayRecoveryRecord, name), name, std::strlen(name));
  return bytes;
}

// The names of the records of an area image, walked as a reader that follows lengths walks it.
std::vector<std::string> WalkedNames(const std::vector<unsigned char>& area) {
  std::vector<std::string> names;
  size_t position = 0;
  while (position + 8 <= area.size()) {
    uint32_t tag = 0, length = 0;
    std::memcpy(&tag, area.data() + position, 4);
    std::memcpy(&length, area.data() + position + 4, 4);
    if (tag != kRecoveryTag || length == 0 || length == 0xFFFFFFFFu) break;
    const char* name = reinterpret_cast<const char*>(area.data() + position + offsetof(ArrayRecoveryRecord, name));
    names.emplace_back(name, strnlen(name, std::min<size_t>(96, area.size() - position - 25)));
    position += length;
  }
  return names;
}

}  // namespace

// Records of other lengths (1,024, 2,048 and 3,000 bytes) written by another tool stay byte for
// byte at their offsets through a start, a create, a rename and a delete; the server's records go
// after the last one, where a reader that follows lengths finds them, and a rename replaces the
// array's record where it is. A refresh that changes no
// array reads no flash.
TEST_F(RecoveryTest, ForeignRecordsStayByteForByteThroughStartCreateRenameDelete) {
  SimSession session(model_test::FolderPath(), ScenarioText(6, {{"RAID 1", "KEEP", "[0,1]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  std::vector<unsigned char> foreign;
  for (const auto& r : {ForeignRecord(1024, "SHORT", 1), ForeignRecord(2048, "MIDDLE", 2), ForeignRecord(3000, "LONG", 3)})
    foreign.insert(foreign.end(), r.begin(), r.end());
  std::vector<unsigned char> area(kFlashConfigAreaSize, 0);
  std::copy(foreign.begin(), foreign.end(), area.begin());
  WriteArea(area);
  const auto foreignKept = [&](const char* step) {
    SCOPED_TRACE(step);
    const std::vector<unsigned char> now = ReadWholeArea();
    for (size_t i = 0; i < foreign.size(); ++i) {
      if (now[i] != foreign[i]) {
        ADD_FAILURE() << "byte " << i << " changed";
        break;
      }
    }
    return WalkedNames(now);
  };
  using Names = std::vector<std::string>;

  RaidSystem root;  // the start
  ASSERT_EQ(root.ArrayCount(), 1);
  EXPECT_EQ(foreignKept("start"), (Names{"SHORT", "MIDDLE", "LONG", "KEEP"}));
  const int reads = RecoveryAreaReadCount();
  root.Refresh();
  EXPECT_EQ(RecoveryAreaReadCount(), reads) << "a refresh without a change read the flash";

  NvlCreateArrayParams create{};
  create.type = 2;
  create.member_count = 2;
  create.block_code = 7;
  std::memcpy(create.name, "NEW", 3);
  create.members[0] = root.GetDisk(2)->id;
  create.members[1] = root.GetDisk(3)->id;
  const uint32_t created = root.CreateArray(&create);
  ASSERT_NE(created, 0u) << root.GetResultText();
  EXPECT_EQ(foreignKept("create"), (Names{"SHORT", "MIDDLE", "LONG", "KEEP", "NEW"}));

  // A rename replaces the array's record in place.
  ASSERT_EQ(root.RenameArray(created, "RENAMED"), 0) << root.GetResultText();
  EXPECT_EQ(foreignKept("rename"), (Names{"SHORT", "MIDDLE", "LONG", "KEEP", "RENAMED"}));

  // A deleted array's record stays recoverable.
  ASSERT_EQ(root.DeleteArray(created), 0) << root.GetResultText();
  EXPECT_EQ(foreignKept("delete"), (Names{"SHORT", "MIDDLE", "LONG", "KEEP", "RENAMED"}));

  // The mirror holds the records at their own lengths, at most 2,048 bytes each.
  ASSERT_EQ(BackupFlashConfigRecords(0, false), 0);
  ASSERT_EQ(RecoveryLastIndex, 4);
  EXPECT_EQ(V(FlashRecordMirror[2].length), 3000u);
  EXPECT_EQ(Name(FlashRecordMirror[3]), "KEEP");
}

// With no room after the last record and no record of the server's own size left that no live
// array describes, nothing is written and the console says why.
TEST_F(RecoveryTest, NoRoomAfterForeignRecordsWritesNothing) {
  SimSession session(model_test::FolderPath(), ScenarioText(4, {{"RAID 1", "KEEP", "[0,1]", 20, ""}}));
  ASSERT_TRUE(session.Opened());
  std::vector<unsigned char> area(kFlashConfigAreaSize, 0);
  size_t position = 0;
  for (int i = 0; position + 3000 <= area.size(); ++i) {
    const std::string name = "F" + std::to_string(i);
    const std::vector<unsigned char> r = ForeignRecord(3000, name.c_str(), static_cast<unsigned char>(i));
    std::copy(r.begin(), r.end(), area.begin() + static_cast<long>(position));
    position += r.size();
  }
  WriteArea(area);
  ::testing::internal::CaptureStderr();
  RaidSystem root;
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("is full"), std::string::npos) << report;
  EXPECT_TRUE(ReadWholeArea() == area);
}

}  // namespace zb
