// Controller images (nvl_load_flash, nvl_load_bios), the disks' metadata dump (nvl_dump_metadata)
// and "nvlsim break-array".
#include <fstream>

#include "nvlio/nvlio_image.h"
#include "nvlio/tests/sim_fixture.h"

namespace {

using nvltest::NvlsimPath;
using nvltest::SimTest;

// An image file: header for `kind` with `payload` bytes, the header's fields as given.
struct ImageShape {
  // The defaults together make an image that loads, so a test that changes one field knows that
  // field caused the refusal.
  uint32_t kind = NVL_IMAGE_KIND_FIRMWARE;
  size_t payload = 1000;
  const char* magic = NVL_IMAGE_MAGIC;
  uint32_t headerLength = NVL_IMAGE_HEADER_LENGTH;
  int64_t lengthDelta = 0;  // added to the payload length the header states
  uint32_t checksumDelta = 0;
  bool terminatedVersion = true;
};

// The header is filled from the payload built here, so its length and checksum agree with the
// bytes unless a delta shifts them. A two-byte payload is 3, 10 and gives the checksum 13.
std::string ImageBytes(const ImageShape& shape) {
  NvlImageHeader h;
  std::memset(&h, 0, sizeof h);
  // Copies the full width of the field without a terminator, so a replacement magic must be at
  // least that long.
  std::memcpy(h.magic, shape.magic, sizeof h.magic);
  h.kind = shape.kind;
  h.header_length = shape.headerLength;
  // The sum is signed so that a delta of -1 works: 1000 payload bytes are then stated as 999.
  h.payload_length = static_cast<uint32_t>(static_cast<int64_t>(shape.payload) + shape.lengthDelta);
  std::string payload(shape.payload, '\0');
  uint32_t sum = 0;
  for (size_t i = 0; i < payload.size(); ++i) {
    // The pattern wraps at a byte: index 36 gives 255 and index 37 gives 262, stored as 6.
    payload[i] = static_cast<char>(i * 7 + 3);
    // Plain char may be signed; without the cast, bytes above 127 would be added as negative
    // numbers.
    sum += static_cast<uint8_t>(payload[i]);
  }
  h.checksum = sum + shape.checksumDelta;
  if (shape.terminatedVersion) {
    std::strcpy(h.version, "1.4.0.7");
  } else {
    // Fills the field to its last byte, leaving no room for a terminator.
    std::memset(h.version, 'v', sizeof h.version);
  }
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + payload;
}

class FirmwareAndDump : public SimTest {
 protected:
  // The stream is a temporary, so the file is flushed and closed before the path is returned and a
  // load can read it at once. An older file of the same name is overwritten.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/tmp/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Asks the nvlsim program instead of this process, so the text shows what a loaded image left
  // behind for others to see.
  std::string Show() {
    std::string out;
    EXPECT_EQ(RunProgram({NvlsimPath(), "show"}, &out), 0);
    return out;
  }
  // The request carries both the question and the answer: the counts set here may come back
  // changed. The result is 1 for a dump and 0 for none, unlike the load calls, which answer 0 and
  // -1.
  static int Dump(uint32_t id, NvlMetadataDumpRequest* request, int front = 5, int back = 5) {
    std::memset(request, 0, sizeof *request);
    request->device_id = id;
    request->sector_count = static_cast<uint8_t>(front);
    request->back_sector_count = static_cast<uint8_t>(back);
    return nvl_dump_metadata(request);
  }
};

TEST_F(FirmwareAndDump, GoodImagesAreLoadedAndActiveAfterRestart) {
  // Proves the text is absent beforehand, so finding it later can only come from the loads.
  EXPECT_EQ(Show().find("active after restart"), std::string::npos);
  const std::string firmware = Write("fw.bin", ImageBytes({}));
  EXPECT_EQ(nvl_load_flash(0, firmware.c_str()), 0);
  std::string shown = Show();
  EXPECT_NE(shown.find("    firmware image 1.4.0.7 (1000 bytes): loaded, active after restart\n"), std::string::npos)
      << shown;
  ImageShape bios;
  bios.kind = NVL_IMAGE_KIND_BIOS;
  bios.payload = 64 * 1024;
  EXPECT_EQ(nvl_load_bios(0, Write("bios.bin", ImageBytes(bios)).c_str(), 0, 0), 0);
  shown = Show();
  EXPECT_NE(shown.find("    BIOS image 1.4.0.7 (65536 bytes): loaded, active after restart\n"), std::string::npos)
      << shown;
  // The largest image that fits.
  ImageShape largest;
  // The upper limit itself must pass; the refusal test goes one byte beyond it.
  largest.payload = NVL_IMAGE_MAX_PAYLOAD;
  EXPECT_EQ(nvl_load_flash(0, Write("max.bin", ImageBytes(largest)).c_str()), 0);
}

TEST_F(FirmwareAndDump, BadImagesAreRefusedAndNothingIsRecorded) {
  struct Case {
    const char* what;
    std::string bytes;
    bool exists;
  };
  ImageShape oversized;
  oversized.payload = NVL_IMAGE_MAX_PAYLOAD + 1;
  ImageShape bios;
  bios.kind = NVL_IMAGE_KIND_BIOS;
  ImageShape magic;
  magic.magic = "ZBIMAGE2";
  ImageShape headerLength;
  headerLength.headerLength = 128;
  ImageShape longer;
  // The header states 1001 payload bytes while 1000 follow.
  longer.lengthDelta = 1;
  ImageShape shorter;
  shorter.lengthDelta = -1;
  ImageShape checksum;
  checksum.checksumDelta = 1;
  ImageShape version;
  version.terminatedVersion = false;
  ImageShape headerOnly;
  // Length and checksum are both 0 and agree with the file, so the missing payload is the only
  // ground for refusal.
  headerOnly.payload = 0;
  const Case cases[] = {
      {"missing", "", false},
      {"empty", "", true},
      {"oversized", ImageBytes(oversized), true},
      {"a BIOS image", ImageBytes(bios), true},
      {"wrong magic", ImageBytes(magic), true},
      {"wrong header length", ImageBytes(headerLength), true},
      {"longer than the file", ImageBytes(longer), true},
      {"shorter than the file", ImageBytes(shorter), true},
      {"bad checksum", ImageBytes(checksum), true},
      {"unterminated version", ImageBytes(version), true},
      {"header only", ImageBytes(headerOnly), true},
      {"half a header", ImageBytes({}).substr(0, 32), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ + "/tmp/case.bin";
    // Clears the previous case's file, so that a case with exists false really meets a missing
    // file wherever it stands in the table.
    std::remove(path.c_str());
    if (c.exists) Write("case.bin", c.bytes);
    EXPECT_EQ(nvl_load_flash(0, path.c_str()), -1);
  }
  // A firmware image is no BIOS image, and a controller that does not exist takes nothing.
  const std::string firmware = Write("fw.bin", ImageBytes({}));
  EXPECT_EQ(nvl_load_bios(0, firmware.c_str(), 0, 0), -1);
  EXPECT_EQ(nvl_load_flash(5, firmware.c_str()), -1);
  EXPECT_EQ(nvl_load_flash(0, nullptr), -1);
  // Has to come before the last load below, which succeeds and would put this text into the
  // output.
  EXPECT_EQ(Show().find("active after restart"), std::string::npos);
  // The injected failure hits one call: the same file is refused once and then accepted.
  ASSERT_EQ(nvlsim_fail_call("nvl_load_flash", 1), 0);
  EXPECT_EQ(nvl_load_flash(0, firmware.c_str()), -1);
  EXPECT_EQ(nvl_load_flash(0, firmware.c_str()), 0);
}

// The dump is a row of 512-byte sectors, the front ones first and the back ones directly after
// them.
TEST_F(FirmwareAndDump, DumpAnswersTheConfigurationAreaAndTheLastSectors) {
  const uint32_t disk = Disks().at(1);
  // A configuration area with content: its second 512-byte piece.
  NvlConfigRegAccess write;
  std::memset(&write, 0, sizeof write);
  write.device_id = disk;
  write.offset = 512;
  // With sub left at 0 this is a write; the reads in these tests set sub to 1.
  write.op = 1;
  for (int i = 0; i < 512; ++i) write.data[i] = static_cast<uint8_t>(0xA0 + i % 16);
  ASSERT_EQ(nvl_access_config_reg(&write), 0);

  NvlMetadataDumpRequest request;
  // Asks for more than a dump holds; both counts come back cut to 5.
  ASSERT_EQ(Dump(disk, &request, 9, 7), 1);
  EXPECT_EQ(request.sector_count, 5);
  EXPECT_EQ(request.back_sector_count, 5);
  EXPECT_EQ(std::memcmp(request.data + 512, write.data, 512), 0);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(request.data[i], 0) << i;  // the first piece is still blank
  const uint64_t capacity = Info(disk).capacity;
  struct Sector {
    int index;     // in the dump
    uint64_t lba;  // sector of the disk it shows
  };
  // With five front sectors, index 5 + k shows sector capacity - 5 + k. The picks are the last
  // front sector and both ends of the back part.
  const Sector patterns[] = {{4, 4}, {5, capacity - 5}, {9, capacity - 1}};
  for (const Sector& s : patterns) {
    SCOPED_TRACE(s.index);
    const uint8_t* at = request.data + 512 * s.index;
    uint64_t lba = 0;
    uint32_t id = 0;
    // A sector outside the configuration area names itself: its own number in the first 8 bytes,
    // then the disk's ID in 4.
    std::memcpy(&lba, at, 8);
    std::memcpy(&id, at + 8, 4);
    EXPECT_EQ(lba, s.lba);
    EXPECT_EQ(id, disk);
    // Byte i holds i xor the low byte of the sector number: for sector 4, byte 100 is 96.
    EXPECT_EQ(at[100], static_cast<uint8_t>((100 ^ s.lba) & 0xFF));
  }
  ASSERT_EQ(Dump(disk, &request, 1, 0), 1);
  EXPECT_EQ(request.sector_count, 1);
  EXPECT_EQ(request.back_sector_count, 0);

  // No dump of a disk that is not there, failed, or of an array.
  EXPECT_EQ(Dump(0x7777, &request), 0);
  // A refused request keeps the ID and count it was sent with.
  EXPECT_EQ(request.device_id, 0x7777u);
  EXPECT_EQ(request.sector_count, 5);
  EXPECT_EQ(nvl_dump_metadata(nullptr), 0);
  ASSERT_EQ(nvlsim_fail_call("nvl_dump_metadata", 1), 0);
  EXPECT_EQ(Dump(disk, &request), 0);
  EXPECT_EQ(Dump(disk, &request), 1);
  // Comes last because the disk gives no more dumps once it has failed.
  ASSERT_EQ(nvlsim_fail_disk(disk), 0);
  EXPECT_EQ(Dump(disk, &request), 0);
}

TEST_F(FirmwareAndDump, BreakArrayDropsTheArrayAndKeepsTheMembersRecords) {
  const std::vector<uint32_t> disks = Disks();
  const uint32_t array = Create(NVL_RAID_1, {disks[0], disks[1]}, "Pair");
  ASSERT_NE(array, 0u);
  // A second array shows that only the named one is dropped.
  const uint32_t other = Create(NVL_RAID_0, {disks[2], disks[3]}, "Other");
  ASSERT_NE(other, 0u);
  NvlConfigRegAccess write;
  std::memset(&write, 0, sizeof write);
  write.device_id = disks[0];
  write.op = 1;
  // Eleven characters without the terminator, placed at offset 0 of the member's configuration
  // area.
  std::memcpy(write.data, "YRRA-record", 11);
  ASSERT_EQ(nvl_access_config_reg(&write), 0);

  char id[32];
  std::snprintf(id, sizeof id, "0x%x", array);
  std::string err;
  ASSERT_EQ(RunProgram({NvlsimPath(), "break-array", id}, nullptr, &err), 0) << err;
  EXPECT_EQ(Arrays(), std::vector<uint32_t>{other});
  // A free slot may read as 0 or as all ones, so both are accepted.
  const uint32_t firstArray = Info(disks[0]).disk.array_ids[0];
  EXPECT_TRUE(firstArray == 0 || firstArray == 0xFFFFFFFFu) << "the member's space is free again";
  NvlConfigRegAccess read;
  std::memset(&read, 0, sizeof read);
  read.device_id = disks[0];
  read.op = 1;
  read.sub = 1;
  ASSERT_EQ(nvl_access_config_reg(&read), 0);
  // The answer to a read begins at byte 16 of the record, so it is taken from the raw bytes and
  // not through data.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&read) + 16, "YRRA-record", 11), 0);

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Status 2 marks a malformed command line, 1 a command that was understood but refused. The
  // second row repeats the ID that was just broken, which no longer names an array.
  const Case refusals[] = {
      {{"break-array"}, 2, "break-array needs one array ID"},
      {{"break-array", id}, 1, "no array"},
      {{"break-array", "0x0"}, 1, "is not an array id"},
      {{"break-array", "soon"}, 1, "is not an array id"},
  };
  for (const Case& c : refusals) {
    std::vector<std::string> args{NvlsimPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    err.clear();
    EXPECT_EQ(RunProgram(args, nullptr, &err), c.status);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  EXPECT_EQ(Arrays(), std::vector<uint32_t>{other});
}

}  // namespace
