// Recovery areas that other writers filled: every byte the server did not write itself stays as it
// was through start, create, rename, delete and restart, and a start after a start changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/core/runtime/data_paths.h"
#include "server/model/array_recovery.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/model/recovery_area.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/sim_session.h"

namespace zb {

namespace {

using model_test::ScenarioText;
using model_test::SimSession;
using Image = std::vector<unsigned char>;

const bool kEnvironment = model_test::RegisterFolderEnvironment();

// A record of another writer: the tag, its length field, a name when it has room for one and a
// byte pattern over the rest. `bytes` may differ from `length` (a lying or truncated record).
Image Foreign(uint32_t length, const std::string& name, unsigned char seed, size_t bytes = 0) {
  Image r(bytes != 0 ? bytes : length);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<unsigned char>(seed + 1 + i * 7);
  const uint32_t tag = kRecoveryTag;
  std::memcpy(r.data(), &tag, std::min<size_t>(4, r.size()));
  if (r.size() >= 8) std::memcpy(r.data() + 4, &length, 4);
  const size_t at = offsetof(ArrayRecoveryRecord, name);
  if (r.size() >= at + 96) {
    std::memset(r.data() + at, 0, 96);
    std::memcpy(r.data() + at, name.data(), name.size());
  }
  return r;
}

// An area image: the parts back to back from offset 0, the rest `fill`.
Image AreaOf(const std::vector<Image>& parts, unsigned char fill = 0) {
  Image area(kFlashConfigAreaSize, fill);
  size_t at = 0;
  for (const Image& p : parts) {
    std::copy(p.begin(), p.begin() + static_cast<long>(std::min(p.size(), area.size() - at)), area.begin() + static_cast<long>(at));
    at += p.size();
  }
  return area;
}

std::vector<Image> Records(int count, uint32_t length) {
  std::vector<Image> parts;
  for (int i = 0; i < count; ++i) parts.push_back(Foreign(length, "Foreign" + std::to_string(i), static_cast<unsigned char>(i)));
  return parts;
}

// Records of the given lengths in turn, then a last one whose length field claims `claim` bytes of
// the bytes that remain.
Image TruncatedArea(const std::vector<uint32_t>& lengths, uint32_t claim) {
  std::vector<Image> parts;
  size_t used = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    parts.push_back(Foreign(lengths[i], "Foreign" + std::to_string(i), static_cast<unsigned char>(i)));
    used += lengths[i];
  }
  parts.push_back(Foreign(claim, "Truncated", 99, kFlashConfigAreaSize - used));
  return AreaOf(parts);
}

// `count` lengths taken from `cycle` in turn.
std::vector<uint32_t> Lengths(int count, const std::vector<uint32_t>& cycle) {
  std::vector<uint32_t> lengths;
  for (int i = 0; i < count; ++i) lengths.push_back(cycle[static_cast<size_t>(i) % cycle.size()]);
  return lengths;
}

struct AreaCase {
  std::string what;
  Image area;
  bool room;  // the record of the array "KEEP" fits after start
};

std::vector<AreaCase> AreaCases() {
  std::vector<AreaCase> cases;
  cases.push_back({"an empty area", AreaOf({}), true});
  cases.push_back({"an all-0xFF area", AreaOf({}, 0xFF), true});
  for (uint32_t length : {8u, 9u, 100u, 1023u, 1024u, 2047u, 2048u, 2049u, 4096u, 8192u}) {
    cases.push_back({"three records of " + std::to_string(length) + " bytes", AreaOf(Records(3, length)), true});
    cases.push_back({"three records of " + std::to_string(length) + " bytes, then 0xFF", AreaOf(Records(3, length), 0xFF), true});
  }
  cases.push_back({"15 records", AreaOf(Records(15, 1024)), true});
  cases.push_back({"16 records", AreaOf(Records(16, 1024)), false});
  cases.push_back({"16 records of 2,048 bytes", AreaOf(Records(16, 2048)), false});
  cases.push_back({"20 records of 8 bytes", AreaOf(Records(20, 8)), false});
  cases.push_back({"18 records of 1,024 to 4,096 bytes", AreaOf([] {
                     std::vector<Image> parts;
                     for (uint32_t length : Lengths(18, {2048, 1024, 4096, 3000}))
                       parts.push_back(Foreign(length, "Foreign" + std::to_string(parts.size()), static_cast<unsigned char>(parts.size())));
                     return parts;
                   }()),
                   false});
  // About 13,500 bytes left after 15 records, and a last record claiming more than the area holds.
  cases.push_back({"15 records and a last one claiming more than the area holds",
                   TruncatedArea(Lengths(15, {2048, 4096, 4096, 3000, 4096}), 65536), false});
  cases.push_back({"a last record claiming 8,192 bytes where 6,000 follow",
                   TruncatedArea({2048, 2048, 65536 - 6000 - 4096}, 8192), false});
  cases.push_back({"a last record claiming 0x7FFFFFFF bytes", TruncatedArea({2048, 30000}, 0x7FFFFFFFu), false});
  {
    // A record whose length says 2,048 where 1,024 bytes follow, then two more records.
    Image first = Foreign(2048, "Liar", 1, 1024);
    cases.push_back({"a lying length hiding two records", AreaOf({first, Foreign(2048, "Hidden1", 2), Foreign(2048, "Hidden2", 3)}), false});
    // The walk lands on the third record's start: the server's record goes after it.
    cases.push_back({"a lying length that lands on a record", AreaOf({first, Foreign(1024, "Hidden1", 2), Foreign(2048, "Next", 3)}), true});
    // The same with a hidden record whose tail is blank where the walk ends.
    Image hidden = Foreign(3072, "Hidden", 4);
    std::fill(hidden.begin() + 1024, hidden.end(), 0);
    cases.push_back({"a lying length hiding a record with a blank tail", AreaOf({first, hidden}), false});
  }
  {
    Image garbage(300);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(0x5A ^ i);
    cases.push_back({"garbage right after the last record", AreaOf({Foreign(1024, "F", 1), garbage}), false});
    cases.push_back({"garbage alone", AreaOf({garbage}), false});
    cases.push_back({"garbage 4,096 bytes after the last record",
                     AreaOf({Foreign(1024, "F", 1), Image(4096, 0), garbage}), true});
    cases.push_back({"garbage 1,000 bytes after the last record", AreaOf({Foreign(1024, "F", 1), Image(1000, 0), garbage}), false});
  }
  for (uint32_t length : {1u, 5u, 7u}) {
    // A length inside the record's own header, blank bytes after it.
    Image header(8, 0);
    const uint32_t tag = kRecoveryTag;
    std::memcpy(header.data(), &tag, 4);
    std::memcpy(header.data() + 4, &length, 4);
    cases.push_back({"a record of length " + std::to_string(length), AreaOf({header}), false});
  }
  cases.push_back({"records up to the area's end", AreaOf(Records(8, 8192)), false});
  cases.push_back({"1,000 bytes left after the last record", AreaOf({Foreign(kFlashConfigAreaSize - 1000, "Big", 7)}), false});
  cases.push_back({"exactly 2,048 bytes left", AreaOf({Foreign(kFlashConfigAreaSize - 2048, "Big", 8)}), true});
  return cases;
}

// Raw access to controller 0's area through the device library, as another tool has it.
size_t AreaOffset() {
  uint32_t base = 0, end = 0;
  EXPECT_EQ(nvl_flash_read_buf(0, NVL_FLASH_AREA_BASE, &base, 4), 0);
  EXPECT_EQ(nvl_flash_read_buf(0, NVL_FLASH_AREA_END, &end, 4), 0);
  return end - base;
}

void PutArea(const Image& area) {
  const size_t offset = AreaOffset();
  const unsigned char on = 15, off = 0;
  ASSERT_EQ(nvl_flash_write_buf(0, NVL_FLASH_WRITE_ENABLE, &on, 1), 0);
  for (size_t chunk = 0; chunk < area.size(); chunk += 1024)
    ASSERT_EQ(nvl_flash_write_buf(0, static_cast<int>(offset + chunk), area.data() + chunk, 1024), 0);
  ASSERT_EQ(nvl_flash_write_buf(0, NVL_FLASH_WRITE_ENABLE, &off, 1), 0);
}

Image GetArea() {
  const size_t offset = AreaOffset();
  Image area(kFlashConfigAreaSize, 0);
  for (size_t chunk = 0; chunk < area.size(); chunk += 1024)
    EXPECT_EQ(nvl_flash_read_buf(0, static_cast<int>(offset + chunk), area.data() + chunk, 1024), 0);
  return area;
}

std::string NameAt(const Image& area, size_t position) {
  const char* name = reinterpret_cast<const char*>(area.data() + position + offsetof(ArrayRecoveryRecord, name));
  return std::string(name, strnlen(name, 96));
}

// The positions of the server's records in an area: walked records of 2,048 bytes named as one of
// the test's arrays.
std::vector<size_t> ServerRecords(const Image& area, const std::set<std::string>& names) {
  std::vector<size_t> found;
  for (const AreaRecord& r : WalkRecoveryArea(area.data(), area.size())) {
    if (r.whole && r.length == kRecoveryRecordSize && names.count(NameAt(area, r.position))) found.push_back(r.position);
  }
  return found;
}

// Every byte that differs from `before` lies inside a record of the server's own and was blank.
void ExpectForeignBytesKept(const Image& before, const Image& now, const std::set<std::string>& names) {
  const std::vector<size_t> own = ServerRecords(now, names);
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == now[i]) continue;
    const bool inOwn = std::any_of(own.begin(), own.end(), [i](size_t p) { return i >= p && i < p + kRecoveryRecordSize; });
    if (!inOwn || (before[i] != 0x00 && before[i] != 0xFF)) {
      ADD_FAILURE() << "byte " << i << " changed from " << int(before[i]) << " to " << int(now[i]);
      return;
    }
  }
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RecoveryAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRecoveryListPath(model_test::FolderPath() + "/nvlzbrec-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");
  }
};

// The start, a create, a rename, a delete and two restarts over every area image.
TEST_F(RecoveryAreaTest, EveryForeignByteStaysThroughStartCreateRenameDeleteRestart) {
  const std::set<std::string> names = {"KEEP", "NEW", "RENAMED"};
  for (const AreaCase& c : AreaCases()) {
    SCOPED_TRACE(c.what);
    SimSession session(model_test::FolderPath(), ScenarioText(4, {{"RAID 1", "KEEP", "[0,1]", 20, ""}}));
    ASSERT_TRUE(session.Opened());
    PutArea(c.area);
    std::string console;
    std::unique_ptr<RaidSystem> root;
    const auto step = [&](const char* what, const std::function<void()>& run) {
      SCOPED_TRACE(what);
      ::testing::internal::CaptureStderr();
      run();
      console += ::testing::internal::GetCapturedStderr();
      const Image now = GetArea();
      ExpectForeignBytesKept(c.area, now, names);
      return now;
    };
    ::testing::internal::CaptureStderr();
    root = std::make_unique<RaidSystem>();  // the start
    console += ::testing::internal::GetCapturedStderr();
    const Image started = GetArea();
    ExpectForeignBytesKept(c.area, started, names);
    if (c.room) {
      EXPECT_EQ(ServerRecords(started, {"KEEP"}).size(), 1u) << "the array's record was not kept";
    } else {
      EXPECT_TRUE(started == c.area) << "an area without room was written";
    }
    EXPECT_TRUE(step("a second start", [&] { root = std::make_unique<RaidSystem>(); }) == started)
        << "a start after a start changed the area";

    uint32_t created = 0;
    step("create", [&] {
      NvlCreateArrayParams create{};
      create.type = 2;
      create.member_count = 2;
      create.block_code = 7;
      std::memcpy(create.name, "NEW", 3);
      create.members[0] = root->GetDisk(2)->id;
      create.members[1] = root->GetDisk(3)->id;
      created = root->CreateArray(&create);
    });
    ASSERT_NE(created, 0u) << root->GetResultText();
    step("rename", [&] { ASSERT_EQ(root->RenameArray(created, "RENAMED"), 0) << root->GetResultText(); });
    step("delete", [&] { ASSERT_EQ(root->DeleteArray(created), 0) << root->GetResultText(); });
    if (!c.room) {
      // Each array without a record is named once per change: KEEP at each start, NEW, RENAMED.
      EXPECT_EQ(Count(console, "is full"), 4) << console;
      for (const char* name : {"'KEEP'", "'NEW'", "'RENAMED'"}) EXPECT_NE(console.find(name), std::string::npos) << name;
      EXPECT_TRUE(GetArea() == c.area) << "an area without room was written";
    }
    const Image once = step("restart", [&] { root = std::make_unique<RaidSystem>(); });
    EXPECT_TRUE(step("restart again", [&] { root = std::make_unique<RaidSystem>(); }) == once)
        << "a start after a start changed the area";
  }
}

// The cross-controller table lists every record of an area, also past the 16th, as long as the
// table has free slots.
TEST_F(RecoveryAreaTest, TheTableReadsRecordsPastTheSixteenth) {
  for (int count : {15, 16, 17, 18, 31}) {
    SCOPED_TRACE(count);
    SimSession session(model_test::FolderPath(), ScenarioText(4, {}, "{\"cross_controller\": 1}"));
    ASSERT_TRUE(session.Opened());
    PutArea(AreaOf(Records(count, 2048)));
    RaidSystem root;
    ASSERT_TRUE(root.CrossController());
    SectionLockGuard guard(&RecoveryStateLock());
    ASSERT_EQ(RecoveryLastIndex + 1, count);
    std::set<std::string> names;
    for (int i = 0; i <= RecoveryLastIndex; ++i)
      names.insert(std::string(RecoveryTable[i].name, strnlen(RecoveryTable[i].name, sizeof RecoveryTable[i].name)));
    EXPECT_EQ(names.size(), static_cast<size_t>(count));
    EXPECT_EQ(names.count("Foreign" + std::to_string(count - 1)), 1u);
  }
}

// Another process clears the area, or writes other records over the server's: the next refresh
// after the driver's stamp moved reads the area once and writes the server's missing records back
// after what the other process left.
TEST_F(RecoveryAreaTest, RecordsRemovedByAnotherWriterComeBackAtTheNextRefresh) {
  const struct {
    const char* what;
    Image area;
  } cases[] = {
      {"cleared", AreaOf({})},
      {"erased", AreaOf({}, 0xFF)},
      {"replaced by other records", AreaOf(Records(2, 3000))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimSession session(model_test::FolderPath(),
                       ScenarioText(4, {{"RAID 1", "KEEP", "[0,1]", 20, ""}, {"RAID 1", "MORE", "[2,3]", 20, ""}}));
    ASSERT_TRUE(session.Opened());
    RaidSystem root;
    ASSERT_EQ(ServerRecords(GetArea(), {"KEEP", "MORE"}).size(), 2u);
    PutArea(c.area);
    root.RefreshWhenChanged();
    const Image now = GetArea();
    EXPECT_EQ(ServerRecords(now, {"KEEP", "MORE"}).size(), 2u) << "the server's records did not come back";
    ExpectForeignBytesKept(c.area, now, {"KEEP", "MORE"});
    const int reads = RecoveryAreaReadCount();
    root.RefreshWhenChanged();
    root.Refresh();
    EXPECT_EQ(RecoveryAreaReadCount(), reads) << "the area was read again without a change";
    EXPECT_TRUE(GetArea() == now);
  }
}

}  // namespace

}  // namespace zb
