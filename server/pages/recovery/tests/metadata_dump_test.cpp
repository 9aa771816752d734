// The metadata dump file against the simulated machine: header, blocks by "dump_" parameter,
// labels, location texts and the sectors the device library answers; the file in the private folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/web/metadata_dump_route.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_format.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/recovery/metadata_dump.h"
#include "server/pages/recovery/recovery_page.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using Params = std::map<std::string, std::string>;

// Joins two bytes with the low one first. Each byte passes through uint8_t because a plain char
// may be signed: the header length 128 is stored as 0x80 0x00, and a sign-extended 0x80 would
// spoil the upper half of the result.
uint16_t U16(const std::string& file, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8);
}

// The zero-padded text of a field.
std::string Field(const std::string& file, size_t at, size_t width) {
  // A text that fills its field has no zero byte; find then gives npos and the whole width is
  // returned, so a full field compares correctly too.
  const std::string raw = file.substr(at, width);
  return raw.substr(0, raw.find('\0'));
}

// The range is clipped at the end of the file, so a file that is too short could pass; the tests
// therefore check the file's size before they call this.
bool AllZero(const std::string& file, size_t at, size_t length) {
  return file.substr(at, length).find_first_not_of('\0') == std::string::npos;
}

// Takes the expected values from the same simulated machine that the builder reads: SetUp collects
// the disk ids, Build runs the builder on a set of parameters, and Sectors asks the device library
// directly for the bytes a block should carry.
class MetadataDumpTest : public views_test::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    uint32_t ids[64];
    const int n = nvl_get_physical_devices(ids, 64);
    // The tests use the disks at positions 0 to 2 of disks_, so a machine with fewer than three
    // ends the setup here.
    ASSERT_GE(n, 3);
    disks_.assign(ids, ids + n);
  }
  std::string DiskParam(int i) const {
    char text[32];
    std::snprintf(text, sizeof text, "disk_%x", disks_[static_cast<size_t>(i)]);
    return text;
  }
  static bool Build(const Params& params, std::string* out) {
    auto request = arrays_test::Request(params);
    return BuildMetadataDump(*request, out);
  }
  // What the device library answers for a disk.
  static std::string Sectors(uint32_t id) {
    // Five sectors from each end make ten of 512 bytes, the 5120 that the file's header announces.
    // The structure is cleared first so that no field goes to the library unset.
    NvlMetadataDumpRequest r;
    std::memset(&r, 0, sizeof r);
    r.device_id = id;
    r.sector_count = 5;
    r.back_sector_count = 5;
    EXPECT_EQ(nvl_dump_metadata(&r), 1);
    return std::string(reinterpret_cast<const char*>(r.data), sizeof r.data);
  }
  std::vector<uint32_t> disks_;
};

TEST_F(MetadataDumpTest, TwoDisksGiveTwoBlocksWithLabelLocationAndSectors) {
  std::string file;
  ASSERT_TRUE(Build({{"dump_0", DiskParam(0)}, {"dump_1", DiskParam(2)}, {"userid", "x"}}, &file));
  // 128 header bytes and two blocks of 5248, each made of a 48-byte label, an 80-byte location and
  // 5120 bytes of sectors: 128 + 2 * 5248 = 10624.
  ASSERT_EQ(file.size(), 10624u);
  EXPECT_EQ(U16(file, 0), 2);
  EXPECT_EQ(U16(file, 2), 128);
  EXPECT_EQ(U16(file, 4), 5120);
  EXPECT_TRUE(AllZero(file, 6, 122));
  const uint32_t order[] = {disks_[0], disks_[2]};
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const size_t block = 128 + k * kDumpBlockBytes;
    NvlDeviceInfoV4 info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    ASSERT_EQ(nvl_get_device_info_v4(order[k], &info), 0);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
    std::string serial;
    GetDiskSerialText(order[k], serial);
    ASSERT_FALSE(serial.empty());
    EXPECT_EQ(Field(file, block, 48), std::to_string(raw[45]) + "-" + std::to_string(raw[46]) + "-" + serial);
    std::string location;
    DescribeDiskLocation(order[k], location);
    EXPECT_EQ(Field(file, block + 48, 80), location.substr(0, 80));
    EXPECT_EQ(file.substr(block + 128, 5120), Sectors(order[k]));
  }
}

TEST_F(MetadataDumpTest, ParametersCountWhetherOrNotTheySelectADisk) {
  struct Case {
    const char* what;
    Params params;
    uint16_t count;
    std::vector<uint32_t> blocks;  // disks of the filled blocks, in order; the rest stay zero
  };
  // The count follows the "dump_" parameters, while the filled blocks are packed at the front.
  // With ids 0 and ffffffff and index 256 selecting nothing, four parameters give four blocks and
  // only the first is filled. "dump_03" and "dump_3" share slot 3; the map sorts "dump_3" last, so
  // its disk stays. "dump_10" sorts before "dump_9" as text, yet slot 9 comes first in the file.
  const Case cases[] = {
      {"no parameter", {{"userid", "x"}}, 0, {}},
      {"non-numeric index selects slot 0", {{"dump_x", DiskParam(1)}}, 1, {disks_[1]}},
      {"the later of one index wins", {{"dump_3", DiskParam(0)}, {"dump_03", DiskParam(1)}}, 2, {disks_[0]}},
      {"ids 0 and all ones, index out of range",
       {{"dump_0", "disk_0"}, {"dump_1", "disk_ffffffff"}, {"dump_256", DiskParam(0)}, {"dump_2", DiskParam(2)}},
       4,
       {disks_[2]}},
      {"slots in index order", {{"dump_9", DiskParam(0)}, {"dump_10", DiskParam(1)}}, 2, {disks_[0], disks_[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file;
    ASSERT_TRUE(Build(c.params, &file));
    ASSERT_EQ(file.size(), 128 + c.count * kDumpBlockBytes);
    EXPECT_EQ(U16(file, 0), c.count);
    for (size_t k = 0; k < c.count; ++k) {
      const size_t block = 128 + k * kDumpBlockBytes;
      if (k < c.blocks.size()) {
        EXPECT_EQ(file.substr(block + 128, 5120), Sectors(c.blocks[k])) << k;
      } else {
        EXPECT_TRUE(AllZero(file, block, kDumpBlockBytes)) << k;
      }
    }
  }
}

TEST_F(MetadataDumpTest, OneDiskThatCannotBeDumpedFailsTheWholeDump) {
  std::string file = "untouched";
  ASSERT_EQ(nvlsim_fail_call("nvl_dump_metadata", 1), 0);
  EXPECT_FALSE(Build({{"dump_0", DiskParam(0)}, {"dump_1", DiskParam(1)}}, &file));
  EXPECT_EQ(file, "untouched");
  // The first disk is sound here and the second id is unknown, so the output must stay unchanged
  // even when part of the dump could already be built.
  EXPECT_FALSE(Build({{"dump_0", DiskParam(0)}, {"dump_1", "disk_7777"}}, &file));
  EXPECT_EQ(file, "untouched");
}

TEST_F(MetadataDumpTest, SavedInThePrivateFolderOnly) {
  WebGuiHandler* handler = arrays_test::Handler();
  auto request = arrays_test::Request({{"dump_0", DiskParam(0)}});
  std::string path;
  ASSERT_TRUE(SaveMetadataDump(handler, request.get(), &path));
  // rfind with position 0 matches only at the start, which makes this a test that the path begins
  // with the private folder.
  EXPECT_EQ(path.rfind(handler->tempDir, 0), 0u) << path;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<size_t>(st.st_size), 128 + kDumpBlockBytes);
  ::unlink(path.c_str());
  EXPECT_NE(::access("DUMP.txt", F_OK), 0) << "nothing in the working folder";

  auto failing = arrays_test::Request({{"dump_0", "disk_7777"}});
  path.clear();
  EXPECT_FALSE(SaveMetadataDump(handler, failing.get(), &path));
  EXPECT_TRUE(path.empty());

  RegisterRecoveryPages();
  EXPECT_EQ(FindMetadataDumpSaver(), &SaveMetadataDump);
}

}  // namespace

}  // namespace zb
