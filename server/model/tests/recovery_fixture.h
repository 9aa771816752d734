// The fixture of the model's tests over the controllers' recovery areas as another program sees
// them: foreign records, the names a reader that follows lengths finds, whole areas and flashes read
// through the device library, and a test base that gives each test its own recovery list file and
// lifts the flash stop and the write hook afterwards. A test file registers the folder environment
// (model_test::RegisterFolderEnvironment) itself.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/runtime/data_paths.h"
#include "server/model/array_recovery.h"
#include "server/model/raid_system.h"
#include "server/model/recovery_area.h"
#include "server/model/recovery_flash.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/recovery_flash_helpers.h"

namespace zb {

namespace model_test {

using Image = std::vector<unsigned char>;
using Names = std::vector<std::string>;

// A record of another writer: tag, its own length, a name and a byte pattern over the rest.
inline Image Foreign(uint32_t length, const std::string& name, unsigned char seed) {
  Image r(length);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<unsigned char>(seed + 1 + i * 7);
  const uint32_t tag = kRecoveryTag;
  std::memcpy(r.data(), &tag, 4);
  std::memcpy(r.data() + 4, &length, 4);
  std::memset(r.data() + offsetof(ArrayRecoveryRecord, name), 0, 96);
  std::memcpy(r.data() + offsetof(ArrayRecoveryRecord, name), name.data(), name.size());
  return r;
}

// The name field of the record at `position` of an area image.
inline std::string NameAt(const Image& area, size_t position) {
  const char* name = reinterpret_cast<const char*>(area.data() + position + offsetof(ArrayRecoveryRecord, name));
  return std::string(name, strnlen(name, 96));
}

// The names of the records a reader that follows lengths finds.
inline Names Walked(const Image& area) {
  Names names;
  for (const AreaRecord& r : WalkRecoveryArea(area.data(), area.size())) names.push_back(NameAt(area, r.position));
  return names;
}

// `size` bytes of a controller's flash from `offset`, as another tool reads them.
inline Image ReadFlash(int controller, int offset, uint32_t size) {
  Image bytes(size, 0);
  for (uint32_t at = 0; at < size; at += 65536) {
    const uint32_t n = size - at < 65536 ? size - at : 65536;
    EXPECT_EQ(nvl_flash_read_buf(controller, offset + static_cast<int>(at), bytes.data() + at, static_cast<int>(n)), 0);
  }
  return bytes;
}

// The whole flash of a controller.
inline Image Flash(int controller, uint32_t size) { return ReadFlash(controller, 0, size); }

// The area of a controller whose area starts at `offset`.
inline Image AreaNow(int offset, int controller = 0) { return ReadFlash(controller, offset, kFlashConfigAreaSize); }

// The area within a flash image.
inline Image AreaOf(const Image& flash, int offset) {
  return Image(flash.begin() + offset, flash.begin() + offset + kFlashConfigAreaSize);
}

inline int AreaOffsetOf(int controller) {
  ControllerFlashArea area;
  EXPECT_TRUE(LocateRecoveryArea(controller, &area));
  return area.offset;
}

// The model id of the array named `name` after a refresh; 0 when there is none.
inline uint32_t IdOf(RaidSystem& root, const std::string& name) {
  root.Refresh();
  for (int i = 0; i < root.ArrayCount(); ++i)
    if (root.Arrays()[i]->identifier == name) return root.Arrays()[i]->id;
  return 0;
}

// The 2,048 bytes of the record at `position` of an area image, its creation time cleared (it follows
// the wall clock).
inline Image RecordBytesAt(const Image& area, size_t position) {
  Image r(area.begin() + static_cast<long>(position), area.begin() + static_cast<long>(position + kRecoveryRecordSize));
  std::memset(r.data() + offsetof(ArrayRecoveryRecord, creationTime), 0, 4);
  return r;
}

// What a reader finds at `position` of an area that a cut write left: no record (the walk ends
// there, since a record changed where it lies has no tag while it is written), or a whole record
// whose bytes (creation time aside) are one of `wholes`; never a header over a body of two records.
inline ::testing::AssertionResult NoMixedRecordAt(const Image& cut, size_t position, const std::vector<Image>& wholes) {
  const std::vector<AreaRecord> walked = WalkRecoveryArea(cut.data(), cut.size());
  for (const AreaRecord& r : walked) {
    if (r.position != position) continue;
    const Image bytes = RecordBytesAt(cut, position);
    for (const Image& whole : wholes) {
      if (r.whole && r.length == kRecoveryRecordSize && bytes == whole) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the record at " << position << " (named \"" << NameAt(cut, position)
                                         << "\") is none of the whole records it may be";
  }
  if (RecoveryAreaEnd(walked) > position)
    return ::testing::AssertionFailure() << "the walk passes over " << position << " without a record there";
  return ::testing::AssertionSuccess();
}

// The places of the whole 2,048-byte records of an area image named as one of `names` or with no
// name (a free place): the spans a record of the server may occupy.
inline std::vector<size_t> ServerPlaces(const Image& area, const std::set<std::string>& names) {
  std::vector<size_t> places;
  for (const AreaRecord& r : WalkRecoveryArea(area.data(), area.size())) {
    const std::string name = NameAt(area, r.position);
    if (r.whole && r.length == kRecoveryRecordSize && (names.count(name) != 0 || name.empty())) places.push_back(r.position);
  }
  return places;
}

// The records (RecordBytesAt) of an area image named as one of `names`.
inline std::vector<Image> RecordsNamed(const Image& area, const std::set<std::string>& names) {
  std::vector<Image> records;
  for (const AreaRecord& r : WalkRecoveryArea(area.data(), area.size())) {
    if (r.whole && r.length == kRecoveryRecordSize && names.count(NameAt(area, r.position)) != 0)
      records.push_back(RecordBytesAt(area, r.position));
  }
  return records;
}

// Every byte in which two area images differ lies in a 2,048-byte span that starts at one of
// `places`.
inline ::testing::AssertionResult ChangedOnlyAt(const Image& before, const Image& now, const std::vector<size_t>& places) {
  for (size_t i = 0; i < before.size() && i < now.size(); ++i) {
    if (before[i] == now[i]) continue;
    bool inside = false;
    for (size_t p : places) inside = inside || (i >= p && i < p + kRecoveryRecordSize);
    if (!inside) return ::testing::AssertionFailure() << "area byte " << i << " outside the server's records changed";
  }
  return ::testing::AssertionSuccess();
}

// Every record a reader finds in `now` is one `before` held at the same place byte for byte, a
// free place (a 2,048-byte header over blank bytes), or a whole record whose bytes (creation time
// aside) are one of `fresh`: no record torn between two versions.
inline ::testing::AssertionResult NoTornRecord(const Image& before, const Image& now, const std::vector<Image>& fresh) {
  const std::vector<AreaRecord> was = WalkRecoveryArea(before.data(), before.size());
  for (const AreaRecord& r : WalkRecoveryArea(now.data(), now.size())) {
    const auto begin = now.begin() + static_cast<long>(r.position), end = begin + static_cast<long>(r.length);
    bool same = false;
    for (const AreaRecord& w : was) {
      same = same || (w.position == r.position && w.length == r.length &&
                      std::equal(begin, end, before.begin() + static_cast<long>(w.position)));
    }
    if (same) continue;
    if (!r.whole || r.length != kRecoveryRecordSize)
      return ::testing::AssertionFailure() << "a record of " << r.length << " bytes appeared at " << r.position;
    const bool zeros = std::all_of(begin + 8, end, [](unsigned char b) { return b == 0; });
    const bool erased = std::all_of(begin + 8, end, [](unsigned char b) { return b == 0xFF; });
    const Image bytes = RecordBytesAt(now, r.position);
    if (zeros || erased || std::find(fresh.begin(), fresh.end(), bytes) != fresh.end()) continue;
    return ::testing::AssertionFailure() << "the record at " << r.position << " (named \"" << NameAt(now, r.position)
                                         << "\") is torn: none of the records it may be";
  }
  return ::testing::AssertionSuccess();
}

// The parameters of a new array of RAID `type` (2: RAID 1, 3: RAID 5) named `name` over the model's
// disks at `disks` (indexes of RaidSystem::GetDisk), with block code 7.
inline NvlCreateArrayParams ArrayParams(RaidSystem& root, uint8_t type, const std::string& name, const std::vector<int>& disks) {
  NvlCreateArrayParams p{};
  p.type = type;
  p.member_count = static_cast<uint8_t>(disks.size());
  p.block_code = 7;
  std::memcpy(p.name, name.data(), std::min(name.size(), sizeof p.name - 1));
  for (size_t i = 0; i < disks.size(); ++i) p.members[i] = root.GetDisk(disks[i])->id;
  return p;
}

// Each test its own recovery list file (and so its own note of an unfinished write); no flash stop
// and no write hook outlive it.
class RecoveryFlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRecoveryListPath(FolderPath() + "/nvlzbrec-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                        ".bin");
  }
  void TearDown() override {
    SetRecoveryWriteHook(nullptr);
    nvlsim_stop_flash_after(-1);
  }
};

}  // namespace model_test

}  // namespace zb
