// Texts, status words, predicates and small formatters of the storage model, as tables of cases.
// Objects are built as offline placeholders and given a record by hand, so no driver is needed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/core/runtime/trim_blanks.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"
#include "server/model/model_hooks.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/raid_system_test_access.h"

namespace zb {

namespace {

// Runs the model's formatters and predicates over tables of inputs and expected results. Disks and
// arrays get their records from PrepareDisk and Prepare, usually a new object for each row so that
// nothing carries over. Arrays hang on the RootFixture root, whose generation and hot removal flag
// are set through RaidSystemTestAccess, because the status form and several predicates ask the
// root for them when called. The check-progress reader is shared by the whole process, so the test
// that installs one removes it at the end.
const bool kEnvironment = model_test::RegisterFolderEnvironment();

TEST(TrimBlanks, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \r\n ", ""},
      {"abc", "abc"},
      {"  abc", "abc"},
      {"abc  \r\n", "abc"},
      {" \n a b \r ", "a b"},
      {"\tabc\t", "\tabc\t"},  // only blanks, CR and LF are trimmed
  };
  for (const Case& c : cases) {
    // Trimming happens in place, so the literal is copied into a writable buffer first. A row of
    // 32 characters or more would be cut by snprintf before it is trimmed.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s", c.in);
    TrimBlanks(buffer);
    EXPECT_STREQ(buffer, c.out) << "input '" << c.in << "'";
  }
  TrimBlanks(nullptr);  // ignored
}

// Gives a disk object a record by hand.
void PrepareDisk(PhysicalDisk& disk, uint32_t flags, uint8_t type = 1) {
  std::memset(&disk.info, 0, sizeof disk.info);
  disk.info.kind = NVL_KIND_DISK;
  disk.info.disk.flags = flags;
  disk.info.disk.device_type = type;
  // A disk left as constructed reports "Offline", as the end of the DiskStatusWords test shows, so
  // kind, idValid and id are filled in along with the record. The id 0x123 is also the one that
  // HalfDone answers for.
  disk.kind = kDeviceKindDisk;
  disk.idValid = true;
  disk.id = 0x123;
}

TEST(FormatCapacity, Table) {
  // Sectors are 512 bytes, units are decimal and digits are cut off, not rounded: 19531 sectors
  // fall just short of 10,000,000 bytes and show 0.00 GB, one more shows 0.01 GB. Exactly 1000 GB
  // stays in GB, while 1001 GB changes to TB and reads 1.00. The largest count is held at the
  // 64-bit limit of bytes, about 18446744.07 TB. A tape gives a single blank.
  struct Case {
    uint64_t sectors;
    uint8_t deviceType;
    const char* text;
  } cases[] = {
      {0, 1, "0.00 GB"},
      {19531, 1, "0.00 GB"},             // 9,999,872 bytes
      {19532, 1, "0.01 GB"},             // 10,000,384 bytes
      {1000000000000ull / 512, 1, "1000.00 GB"},
      {1001000000000ull / 512, 1, "1.00 TB"},
      {3907029168ull, 1, "2.00 TB"},     // a 2 TB disk
      {UINT64_MAX, 1, "18446744.07 TB"},  // bounded: the byte count never wraps
      {1001000000000ull / 512, 3, " "},  // tape
  };
  for (const Case& c : cases) {
    PhysicalDisk disk(nullptr, 0);
    PrepareDisk(disk, 0, c.deviceType);
    std::string text;
    disk.FormatCapacity(c.sectors, text);
    EXPECT_EQ(text, c.text) << c.sectors << " sectors, type " << int(c.deviceType);
  }
}

TEST(FormatTransferMode, Table) {
  // The rows take the edges of the code ranges. PIO modes use the code itself, and multiword DMA
  // counts from code 5, so 7 is mode 2. 16 is the last known code, which makes 17 the first
  // "Unknown".
  struct Case {
    uint8_t code;
    const char* text;
  } cases[] = {{0, "PIO 0"},         {4, "PIO 4"},     {5, "MW DMA Mode 0"}, {7, "MW DMA Mode 2"},
               {8, "ATA/16"},        {13, "ATA/100"},  {14, "ATA/133"},      {15, "SATA150"},
               {16, "SATA300"},      {17, "Unknown"},  {255, "Unknown"}};
  for (const Case& c : cases) {
    std::string text;
    FormatTransferMode(c.code, text);
    EXPECT_EQ(text, c.text) << int(c.code);
  }
}

TEST(FormatDeviceTypeAndOsName, Table) {
  std::string text;
  FormatDeviceTypeText(1, text);
  EXPECT_EQ(text, "Hard Disk");
  FormatDeviceTypeText(2, text);
  EXPECT_EQ(text, "CD_ROM");
  FormatDeviceTypeText(3, text);
  EXPECT_EQ(text, "Tape");
  FormatDeviceTypeText(9, text);
  EXPECT_EQ(text, "Unknown");

  // 255 in either number means there is no disk name, and the caller's string is then left as it
  // was. Starting from "kept" makes that visible.
  std::string name = "kept";
  FormatOsDiskName(255, 3, name);
  EXPECT_EQ(name, "kept");
  FormatOsDiskName(2, 255, name);
  EXPECT_EQ(name, "kept");
  FormatOsDiskName(2, 3, name);
  EXPECT_EQ(name, "NVL DISK 2_3");
}

TEST(DiskStatusWords, Table) {
  // Words and mask bits are built side by side: 0x10000 | 0x1 gives "Uninitialized, Disabled" and
  // 0x2 | 0x8 = 0xA. They do not always pair up, since flag 0x8 sets mask bit 0x4 while the text
  // stays "Normal".
  struct Case {
    uint32_t flags;
    bool criticalMark;
    const char* text;
    uint32_t mask;
  } cases[] = {
      {0, false, "Normal", 0},
      {0x8, false, "Normal", 0x4},
      {0x20000, false, "Legacy", 0x1},
      {0x10000, false, "Uninitialized", 0x2},
      {0x30000, false, "Legacy", 0x1},  // legacy wins over uninitialized
      {0x1 | 0x40000000 | 0x80000000u, false, "Disabled", 0x8},  // disabled stops the list
      {0x10000 | 0x1, false, "Uninitialized, Disabled", 0xA},
      {0x40000000 | 0x40000 | 0x80000000u, false, "Critical, BadSector, Spare", 0x2060},
      {0x80000000u, true, "Critical, Spare", 0x60},  // the critical mark shows as critical
  };
  for (const Case& c : cases) {
    PhysicalDisk disk(nullptr, 0);
    PrepareDisk(disk, c.flags);
    if (c.criticalMark) disk.SetCriticalMark();
    std::string text;
    // Starts with bits set, so a row passes only if the function overwrites the mask and does not
    // merely add to it.
    uint32_t mask = 0xFFFF;
    disk.GetStatusText(text, mask, true);
    EXPECT_EQ(text, c.text) << std::hex << c.flags;
    EXPECT_EQ(mask, c.mask) << std::hex << c.flags;
  }
  PhysicalDisk offline(nullptr, 0);
  std::string text;
  uint32_t mask = 7;
  offline.GetStatusText(text, mask, true);
  EXPECT_EQ(text, "Offline");
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(offline.identifier, "Offline Disk");
}

// A root without a driver (its capabilities cannot be read), used only for its flags.
class RootFixture : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so a generation set in one test does
  // not reach the next. As a fixture member it also outlives the arrays and disks declared inside
  // the test bodies, which hold a pointer to it.
  RaidSystem root;
};

// An array object given a record.
struct ArraySetup {
  // type goes into the driver's record and level into the model object. Both must be given because
  // Prepare does not derive one from the other. A nonzero parent makes the array a member of
  // another one.
  uint8_t type;
  int level;
  uint32_t state;
  uint32_t parent = 0;
};

void Prepare(RaidArray& array, const ArraySetup& s) {
  std::memset(&array.info, 0, sizeof array.info);
  array.info.kind = NVL_KIND_ARRAY;
  array.info.array.raid_type = s.type;
  array.info.array.state = s.state;
  array.info.array.member_count = 4;
  array.info.parent_id = s.parent;
  array.kind = kDeviceKindArray;
  array.idValid = true;
  array.id = 0x10001;
  array.level = s.level;
  array.identifier = "A1";
}

TEST_F(RootFixture, ArrayStatusWordsBothGenerations) {
  // The same state can read differently in the two forms. For type 4, 0x8 | 0x2 | 0x4 gives
  // "Critical, Rebuilding 45%" with mask 0x10 | 0x80 = 0x90 in the current form, but only
  // "Critical" with 0x10 in the legacy one. The word also hides a difference that the mask keeps:
  // state 0x8 sets bit 0x10 and state 0x2 sets bit 0x40, and both read "Critical".
  struct Case {
    uint8_t type;
    int level;
    uint32_t state;
    const char* current;  // generation 2 and above
    uint32_t currentMask;
    const char* legacy;   // below generation 2
    uint32_t legacyMask;
  } cases[] = {
      {1, 1, 0x0, "Normal", 0, "Normal", 0},
      {3, 3, 0x1 | 0x8, "Disabled", 0x8, "Disabled", 0x8},
      {3, 3, 0x8, "Critical", 0x10, "Critical", 0x10},
      {4, 4, 0x8 | 0x2 | 0x4, "Critical, Rebuilding 45%", 0x90, "Critical", 0x10},
      {3, 3, 0x2 | 0x4, "Rebuilding 45%", 0x80, "Rebuilding 45%", 0x80},
      {3, 3, 0x2, "Critical", 0x40, "Critical", 0x40},
      {3, 3, 0x1000 | 0x200, "Initializing (Foreground) 45%", 0x200, "Initializing (Foreground) 45%", 0x200},
      {3, 3, 0x1000 | 0x4, "Initializing (Background) 45%", 0x200, "Initializing (Background) 45%", 0x200},
      {3, 3, 0x1000, "Uninitialized", 0x2, "Uninitialized", 0x2},
      {3, 3, 0x2 | 0x200, "Critical", 0x40, "Initializing 45%", 0x200},
      {3, 3, 0x100, "Verifying 45%", 0x100, "Verifying 45%", 0x100},
      {2, 2, 0x4, "Normal", 0, "Duplicating 45%", 0x80},
      {3, 3, 0x400, "Expanding/Migrating 12%", 0x400, "Expanding/Migrating 12%", 0x400},
      {3, 3, 0x800 | 0x8, "Expanding/Need Migrating, Critical", 0x810, "Expanding/Need Migrating, Critical", 0x810},
  };
  for (const Case& c : cases) {
    RaidArray array(&root, 0);
    Prepare(array, {c.type, c.level, c.state});
    // The two progress texts differ on purpose, so a row shows whether the task's or the
    // transform's progress was used.
    array.progressText = "45%";
    array.transformProgressText = "12%";
    std::string text;
    uint32_t mask = 0;
    array.FormatStatusText(c.state, text, mask);
    EXPECT_EQ(text, c.current) << std::hex << c.state;
    EXPECT_EQ(mask, c.currentMask) << std::hex << c.state;
    // Cleared between the two calls so that bits from the current form cannot pass for bits of the
    // legacy one.
    mask = 0;
    array.FormatStatusTextV1(c.state, text, mask);
    EXPECT_EQ(text, c.legacy) << std::hex << c.state;
    EXPECT_EQ(mask, c.legacyMask) << std::hex << c.state;

    // GetStatusText picks the form by the root's generation.
    RaidSystemTestAccess::SetGeneration(root, 1);
    array.GetStatusText(text, mask, false);
    EXPECT_EQ(text, c.legacy);
    RaidSystemTestAccess::SetGeneration(root, 2);
    array.GetStatusText(text, mask, false);
    EXPECT_EQ(text, c.current);
  }
}

TEST_F(RootFixture, CriticalMarkShowsAsNeedsRebuild) {
  RaidArray array(&root, 0);
  Prepare(array, {3, 3, 0});
  RaidSystemTestAccess::SetGeneration(root, 2);
  // The record's state stays 0, so the word and bit 0x40 come from the mark alone. The last
  // argument decides whether the mark counts: with false the array reads "Normal" again.
  array.SetCriticalMark();
  std::string text;
  uint32_t mask = 0;
  array.GetStatusText(text, mask, true);
  EXPECT_EQ(text, "Critical");
  EXPECT_EQ(mask, 0x40u);
  array.GetStatusText(text, mask, false);
  EXPECT_EQ(text, "Normal");
}

TEST_F(RootFixture, ArrayPredicates) {
  // stop is a code and not a flag: 0 for nothing to stop, 1 for a rebuild or initialisation and 2
  // for a verify. State 0x100, a running verify, shows how the columns work together:
  // CanVerify(false) refuses, CanVerify(true) looks past the task and accepts, transform and
  // unplug are blocked, and stop is 2. For type 4 with 0x8 | 0x2, a rebuild is possible only when
  // 0x2000 is set too.
  struct Case {
    uint8_t type;
    int level;
    uint32_t state;
    uint32_t parent;
    bool rebuild, addDisk, initialize, verify, verifyIgnoringTask, transform, unplug;
    int stop;
  } cases[] = {
      // type level state parent     rebuild add   init   verify vIgn  xform  unplug stop
      {3, 3, 0x0, 0, /*        */ false, false, false, true, true, true, true, 0},
      {3, 3, 0x2, 0, /*        */ true, false, false, false, false, true, true, 0},
      {1, 1, 0x2, 0, /*        */ false, false, false, false, false, true, true, 0},  // RAID 0 never rebuilds
      {3, 3, 0x8, 0, /*        */ false, true, false, false, false, true, true, 0},
      {3, 3, 0x8 | 0x4, 0, /*  */ false, false, false, false, false, false, false, 1},
      {4, 4, 0x8 | 0x2000 | 0x2, 0, true, true, false, false, false, true, true, 0},
      {4, 4, 0x8 | 0x2000, 0, /* */ false, true, false, true, true, true, true, 0},
      {4, 4, 0x8 | 0x2, 0, /*  */ false, true, false, false, false, true, true, 0},
      {3, 3, 0x1000, 0, /*     */ false, false, true, false, false, true, true, 0},
      {3, 3, 0x1000 | 0x4, 0, /**/ false, false, false, false, false, false, false, 1},
      {3, 3, 0x1000 | 0x4, 0x20000, false, false, false, false, false, false, false, 0},  // member initialising
      {3, 3, 0x100, 0, /*      */ false, false, false, false, true, false, false, 2},
      {3, 3, 0x200, 0, /*      */ false, false, false, false, true, false, false, 1},
      {3, 3, 0x400, 0, /*      */ false, false, false, false, true, false, false, 0},  // not the transform source
      {3, 3, 0x1, 0, /*        */ false, false, false, false, false, false, false, 0},
      {3, 3, 0x0, 0x20000, /*  */ false, false, false, true, true, false, false, 0},  // a member array
  };
  RaidSystemTestAccess::SetGeneration(root, 2);
  for (const Case& c : cases) {
    RaidArray array(&root, 0);
    Prepare(array, {c.type, c.level, c.state, c.parent});
    SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " state 0x" << std::hex << c.state
                                      << " parent 0x" << c.parent);
    EXPECT_EQ(array.CanRebuild(), c.rebuild);
    EXPECT_EQ(array.CanAddDisk(), c.addDisk);
    EXPECT_EQ(array.CanInitialize(), c.initialize);
    EXPECT_EQ(array.CanVerify(false), c.verify);
    EXPECT_EQ(array.CanVerify(true), c.verifyIgnoringTask);
    EXPECT_EQ(array.CanTransform(), c.transform);
    EXPECT_EQ(array.CanUnplug(), c.unplug);
    EXPECT_EQ(array.CanStop(), c.stop);
  }
}

TEST_F(RootFixture, GenerationGatesTransformAndUnplug) {
  RaidArray array(&root, 0);
  Prepare(array, {3, 3, 0});
  // Changed after the array was built, and the answers still follow it, so the array must ask its
  // root at the time of the call and keep no copy of the generation.
  RaidSystemTestAccess::SetGeneration(root, 1);
  EXPECT_FALSE(array.CanTransform());
  EXPECT_FALSE(array.CanUnplug());
  RaidSystemTestAccess::SetGeneration(root, 2);
  EXPECT_TRUE(array.CanTransform());
  EXPECT_TRUE(array.CanUnplug());
}

TEST_F(RootFixture, DiskUnplugNeedsHotRemovalAndNoArray) {
  PhysicalDisk disk(&root, 0);
  PrepareDisk(disk, 0);
  RaidSystemTestAccess::SetGeneration(root, 2);
  RaidSystemTestAccess::SetHotRemoval(root, false);
  EXPECT_FALSE(disk.CanUnplug());
  RaidSystemTestAccess::SetHotRemoval(root, true);
  EXPECT_TRUE(disk.CanUnplug());
  // From generation 2 on the array list decides. A real id in the first slot blocks unplugging,
  // while both 0 and 0xFFFFFFFF count as an empty slot.
  disk.info.disk.array_ids[0] = 0x10001;
  EXPECT_FALSE(disk.CanUnplug());
  disk.info.disk.array_ids[0] = 0xFFFFFFFFu;
  EXPECT_TRUE(disk.CanUnplug());
  // Below generation 2 the parent id stands in for the array list.
  RaidSystemTestAccess::SetGeneration(root, 1);
  disk.info.parent_id = 0x10001;
  EXPECT_FALSE(disk.CanUnplug());
  disk.info.disk.flags = NVL_DISK_DISABLED;
  // The parent is cleared so that the refusal can no longer come from array membership, with the
  // disk now marked disabled.
  disk.info.parent_id = 0;
  EXPECT_FALSE(disk.CanUnplug());
}

bool HalfDone(uint32_t diskId, uint64_t* next, uint64_t* capacity) {
  // Returning false means that no check runs on that disk. Only the id set by PrepareDisk gets an
  // answer.
  if (diskId != 0x123) return false;
  *next = 1000;
  *capacity = 3000;
  return true;
}

TEST(DiskCheckProgress, ReadThroughTheCheckTable) {
  PhysicalDisk disk(nullptr, 0);
  PrepareDisk(disk, 0);
  SetCheckProgressReader(nullptr);
  EXPECT_EQ(disk.GetCheckProgress(), -1);  // no check table: no check runs
  SetCheckProgressReader(HalfDone);
  EXPECT_EQ(disk.GetCheckProgress(), 6666);  // 1000 x 20000 / 3000, truncated
  disk.SampleProgress();
  EXPECT_FALSE(disk.ring.Empty());
  // Changing the id makes HalfDone return false for the same object, so the next sample has to
  // drop the old entries. Otherwise a finished check could still feed the rate of a later one.
  disk.id = 0x124;  // a disk without a running check: the ring is reset
  disk.SampleProgress();
  EXPECT_TRUE(disk.ring.Empty());
  SetCheckProgressReader(nullptr);
}

TEST(InterfaceGeneration, FromVersion) {
  // The mapping does not rise with the version, so the rows sit on its edges. Up to 0x01010000 the
  // result is 3, from 0x01010001 to 0x01FFFFFF it is 1, exactly 0x02000000 is 2, and from
  // 0x02000001 on it is 3 again.
  struct Case {
    uint32_t version;
    int generation;
  } cases[] = {{0, 3},          {0x01000000, 3}, {0x01010000, 3}, {0x01010001, 1}, {0x01FFFFFF, 1},
               {0x02000000, 2}, {0x02000001, 3}, {0x02010000, 3}, {0xFFFFFFFF, 3}};
  for (const Case& c : cases) EXPECT_EQ(InterfaceGenerationOf(c.version), c.generation) << std::hex << c.version;
}

// What each generation decides, as a root that read it reports: the first interface alone, the
// third-generation records from 3 on, neither for 2.
TEST_F(RootFixture, GenerationDecidesTheFeatures) {
  struct Case {
    int generation;
    bool interfaceV1, interfaceV3;
  } cases[] = {{1, true, false}, {2, false, false}, {3, false, true}};
  for (const Case& c : cases) {
    // One root takes the three generations in turn, so both answers must be worked out from the
    // current value and not fixed when the root is built.
    RaidSystemTestAccess::SetGeneration(root, c.generation);
    EXPECT_EQ(root.UsesInterfaceV1(), c.interfaceV1) << c.generation;
    EXPECT_EQ(root.UsesInterfaceV3(), c.interfaceV3) << c.generation;
  }
}

TEST(KeepPrintable, RemovesControlCharactersAndPads) {
  // The array is full and has no terminating NUL, so the function must go by the size it is given.
  // Dropping 0x01, 0x7F and 0xFF moves the five letters to the front, and the three freed bytes at
  // the end become NUL.
  char buffer[8] = {'a', '\x01', 'b', '\x7f', 'c', '\xff', 'd', 'e'};
  KeepPrintable(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, 5), "abcde");
  for (int i = 5; i < 8; ++i) EXPECT_EQ(buffer[i], '\0');
}

}  // namespace

}  // namespace zb
