// Recovery record checks, the list's capacity and time texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "server/pages/recovery/record_check.h"
#include "server/pages/recovery/recovery_page.h"

namespace zb {

namespace {

// A record that passes both checks, for the cases to spoil in one respect each. Clearing it first
// leaves a zero byte after the name and after each serial text, which the checks on full fields
// depend on.
ArrayRecoveryRecord Sound() {
  ArrayRecoveryRecord r;
  std::memset(&r, 0, sizeof r);
  r.tag = kRecoveryTag;
  r.length = kRecoveryRecordSize;
  r.raidType = 3;
  r.memberCount = 3;
  std::strcpy(r.name, "R5");
  for (int i = 0; i < 3; ++i) std::snprintf(r.memberTexts[i], sizeof r.memberTexts[i], "ZBT%05d", i);
  return r;
}

TEST(RecordCheck, EveryFieldThatCouldMisleadARecoveryIsChecked) {
  struct Case {
    const char* what;
    std::function<void(ArrayRecoveryRecord&)> change;
    bool sound;
  };
  // The limits are tested on both sides: 64 members pass and 65 fail. Serial texts are checked
  // only up to the member count: with three members, an unterminated text in slot 2 is refused,
  // while the same bytes in slot 3 do no harm.
  const std::vector<Case> cases = {
      {"as made", [](ArrayRecoveryRecord&) {}, true},
      {"64 members", [](ArrayRecoveryRecord& r) {
         r.memberCount = 64;
         for (int i = 0; i < 64; ++i) std::snprintf(r.memberTexts[i], sizeof r.memberTexts[i], "S%d", i);
       }, true},
      {"RAID 5/0", [](ArrayRecoveryRecord& r) { r.raidType = 10; }, true},
      {"no tag", [](ArrayRecoveryRecord& r) { r.tag = 0x59525241u; }, false},
      {"short length", [](ArrayRecoveryRecord& r) { r.length = 1024; }, false},
      {"no members", [](ArrayRecoveryRecord& r) { r.memberCount = 0; }, false},
      {"65 members", [](ArrayRecoveryRecord& r) { r.memberCount = 65; }, false},
      {"255 members", [](ArrayRecoveryRecord& r) { r.memberCount = 255; }, false},
      {"type 6", [](ArrayRecoveryRecord& r) { r.raidType = 6; }, false},
      {"type 11", [](ArrayRecoveryRecord& r) { r.raidType = 11; }, false},
      {"name fills its field", [](ArrayRecoveryRecord& r) { std::memset(r.name, 'N', sizeof r.name); }, false},
      {"serial fills its 24 bytes",
       [](ArrayRecoveryRecord& r) { std::memset(r.memberTexts[2], 'S', sizeof r.memberTexts[2]); }, false},
      {"unused serial slot may hold anything",
       [](ArrayRecoveryRecord& r) { std::memset(r.memberTexts[3], 'S', sizeof r.memberTexts[3]); }, true},
  };
  for (const Case& c : cases) {
    ArrayRecoveryRecord r = Sound();
    c.change(r);
    // The check answers null for a sound record and a problem otherwise, so the comparison with
    // null is what has to agree with the table.
    EXPECT_EQ(RecoveryRecordProblem(r) == nullptr, c.sound) << c.what;
  }
  // The copy on a member disk carries no tag or length; its other fields are checked alike.
  ArrayRecoveryRecord onDisk = Sound();
  onDisk.tag = 0;
  onDisk.length = 0;
  EXPECT_EQ(DiskRecordProblem(onDisk), nullptr);
  onDisk.memberCount = 255;  // a disk without a record
  EXPECT_NE(DiskRecordProblem(onDisk), nullptr);
}

TEST(RecordCheck, AnUploadedImageIsSoundOnlyWhenEveryRecordIs) {
  std::vector<unsigned char> image(sizeof(ArrayRecoveryRecord) * kFlashRecordSlots, 0);
  // Copies a record to the byte position of its slot, so a later put on the same slot replaces the
  // earlier record. The cases below build on each other this way: slot 1 is spoiled, then made
  // sound again before slot 5 is filled.
  auto put = [&](int slot, const ArrayRecoveryRecord& r) { std::memcpy(&image[slot * sizeof r], &r, sizeof r); };
  EXPECT_NE(RecoveryImageProblem(image.data(), image.size()), nullptr);  // no tag at its start
  put(0, Sound());
  put(1, Sound());
  EXPECT_EQ(RecoveryImageProblem(image.data(), image.size()), nullptr);
  EXPECT_NE(RecoveryImageProblem(image.data(), 100), nullptr);  // shorter than one record
  ArrayRecoveryRecord bad = Sound();
  bad.memberCount = 70;
  put(1, bad);
  EXPECT_NE(RecoveryImageProblem(image.data(), image.size()), nullptr);
  put(1, Sound());
  put(5, Sound());  // behind an empty slot: it would be dropped on the way to flash
  EXPECT_NE(RecoveryImageProblem(image.data(), image.size()), nullptr);
}

TEST(RecordCheck, TypeNamesCapacityAndTimeTexts) {
  // The type codes are not the RAID levels: 3 is RAID 5 and 5 is RAID 3. Codes without a type,
  // such as 0 and 6, give an empty text and not null.
  const std::pair<int, const char*> names[] = {{1, "RAID 0"}, {2, "RAID 1"},   {3, "RAID 5"},   {4, "RAID 6"},
                                               {5, "RAID 3"}, {7, "JBOD"},     {8, "RAID 1/0"}, {9, "RAID 0/1"},
                                               {10, "RAID 5/0"}, {6, ""},      {0, ""}};
  for (const auto& [type, name] : names) EXPECT_STREQ(RecoveryTypeName(type), name) << type;
  // Units are decimal: 1953125000 sectors * 512 = 1,000,000,000,000 bytes, which is 1000 GB. The
  // change to TB comes only above that value, so 2,000,000,000,000 bytes read "2.00 TB".
  EXPECT_EQ(RecoveryCapacityText(1953125000ull), "1000.00 GB");  // exactly 1000 GB stays in GB
  EXPECT_EQ(RecoveryCapacityText(3906250000ull), "2.00 TB");
  EXPECT_EQ(RecoveryCapacityText(0), "0.00 GB");
  EXPECT_EQ(RecoveryCapacityText(39062500ull), "20.00 GB");
  // Hour, minute and second are written without leading zeros, hence "6:5:9".
  EXPECT_EQ(RecoveryTimeText(PackRecoveryTime(2026, 12, 17, 6, 5, 9)), "2026/12/17 6:5:9");
}

}  // namespace

}  // namespace zb
