// The simulated devices behind the pass-through calls: the base ATA and SCSI disk responders, the
// driver's DV-mode vendor commands with the layout of the block they answer, and I2C requests that
// no device answers.
#include <fstream>
#include <string>
#include <vector>

#include "nvlio/tests/sim_fixture.h"

namespace {

using nvltest::SimTest;

// Requests are built by hand, sent through the library's public calls, and the raw reply bytes are
// compared with the simulated machine. Most tests run on the fixture's default machine, while the
// two for an active DV mode load a small scenario of their own first. Refusals are checked beside
// the answers, often by changing one field of a request that has just worked.
class DevicesTest : public SimTest {
 protected:
  // EXPECT is used because gtest's ASSERT macros cannot appear in a function that returns a value;
  // an unknown serial therefore fails the test but still returns 0.
  static uint32_t DiskBySerial(const char* serial) {
    uint32_t id = 0;
    EXPECT_EQ(nvlsim_find_disk(serial, &id), 0) << serial;
    return id;
  }
};

// ATA strings hold two characters per 16-bit word with the first in the high byte, so "ZB" lies in
// memory as 'B', 'Z' and each pair is swapped back. Trailing padding is cut; a field of only
// spaces gives an empty string, because npos + 1 wraps to 0.
std::string AtaText(const uint8_t* data, size_t width) {
  std::string s;
  for (size_t i = 0; i + 1 < width; i += 2) {
    s.push_back(static_cast<char>(data[i + 1]));
    s.push_back(static_cast<char>(data[i]));
  }
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

TEST_F(DevicesTest, AtaIdentifyAnswersTheDisksIdentityAndOtherCommandsAreAborted) {
  NvlIdePassthroughRequest r;
  std::memset(&r, 0, sizeof r);
  r.device_id = DiskBySerial("ZB2A0003");  // 2000 GB SATA disk of the default machine
  r.command = 0xEC;
  r.read_data11 = r.read_data12 = 1;
  ASSERT_EQ(nvl_ide_pass_through(&r), 0);
  // Offsets are word numbers times two: the serial starts at word 10, the firmware at word 23 and
  // the model at word 27.
  EXPECT_EQ(AtaText(r.data + 20, 20), "ZB2A0003");
  EXPECT_EQ(AtaText(r.data + 46, 8), "ZS05");
  EXPECT_EQ(AtaText(r.data + 54, 40), "ZB-HD2000S");
  uint64_t lba48 = 0;
  // Words 100 to 103 hold the sector count, low word first. For this disk it is 3906250000, or
  // 0xE8D4A510, so word 100 is 0xA510 and word 101 is 0xE8D4. The bytes are widened before
  // shifting because the shifts go up to 56 bits.
  for (int w = 0; w < 4; ++w) lba48 |= uint64_t{r.data[200 + 2 * w]} << (16 * w) | uint64_t{r.data[201 + 2 * w]} << (16 * w + 8);
  EXPECT_EQ(lba48, 2000ull * 1000000000 / 512);

  r.command = 0xB0;  // S.M.A.R.T.: no responder for it here
  EXPECT_NE(nvl_ide_pass_through(&r), 0);
  // The command goes back to the one that worked, so the refusals that follow come from the device
  // id.
  r.command = 0xEC;
  r.device_id = DiskBySerial("ZBK00007");  // a SAS disk takes no ATA command
  EXPECT_NE(nvl_ide_pass_through(&r), 0);
  r.device_id = 0x7777;
  EXPECT_NE(nvl_ide_pass_through(&r), 0);
}

TEST_F(DevicesTest, ScsiInquiryAndReadCapacityComeFromTheDisk) {
  NvlScsiPassthroughRequest req;
  std::memset(&req, 0, sizeof req);
  req.device_id = DiskBySerial("ZBK00008");
  req.direction = 1;
  req.cdb_length = 6;
  req.cdb[0] = 0x12;
  req.cdb[4] = 96;
  req.data_length = 96;
  // The reply starts with an 8-byte header whose first byte is the SCSI status; the data follows
  // from byte 8. The 0xEE fill shows up any byte that was not written.
  std::vector<uint8_t> reply(8 + 96, 0xEE);
  ASSERT_EQ(nvl_scsi_passthrough(&req, sizeof req, reply.data(), static_cast<uint32_t>(reply.size())), 0);
  EXPECT_EQ(reply[0], 0);  // good
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&reply[8 + 16]), 9), "ZB-SAS600");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&reply[8 + 32]), 4), "ZK03");

  req.cdb_length = 10;
  // Clears the old allocation length in byte 4, which would otherwise land in the address field of
  // this command.
  std::memset(req.cdb, 0, sizeof req.cdb);
  req.cdb[0] = 0x25;
  req.data_length = 8;
  ASSERT_EQ(nvl_scsi_passthrough(&req, sizeof req, reply.data(), static_cast<uint32_t>(reply.size())), 0);
  const uint32_t last = uint32_t{reply[8]} << 24 | uint32_t{reply[9]} << 16 | uint32_t{reply[10]} << 8 | reply[11];
  // READ CAPACITY gives the last block's address, not the count, in big-endian order: 1171875000
  // blocks give 1171874999.
  EXPECT_EQ(last, 600ull * 1000000000 / 512 - 1);
  EXPECT_EQ(reply[14], 2);  // 512-byte blocks
  EXPECT_EQ(reply[15], 0);

  req.cdb[0] = 0x5E;  // PERSISTENT RESERVE IN: no responder answers it: check condition
  // The call itself succeeds; the command's failure shows only in the status byte.
  ASSERT_EQ(nvl_scsi_passthrough(&req, sizeof req, reply.data(), static_cast<uint32_t>(reply.size())), 0);
  EXPECT_EQ(reply[0], 2);
}

// One DV-mode vendor command to device id 1.
int DvCommand(uint8_t op, uint8_t sub, std::vector<uint8_t> bytes, uint8_t* block = nullptr) {
  NvlScsiPassthroughRequest req;
  std::memset(&req, 0, sizeof req);
  req.device_id = 1;
  req.cdb_length = 16;
  req.cdb[0] = op;
  req.cdb[2] = sub;
  // Parameters travel inside the command block from byte 4 on, so at most 12 fit in its 16 bytes.
  for (size_t i = 0; i < bytes.size(); ++i) req.cdb[4 + i] = bytes[i];
  uint8_t reply[44] = {0};
  // 0xC1 reads a 36-byte block behind the 8-byte header, 44 in all; 0xC0 has no data phase and
  // gets only the header back.
  if (op == 0xC1) {
    req.direction = 1;
    req.data_length = 36;
  } else {
    req.direction = 2;
  }
  const int r = nvl_scsi_passthrough(&req, sizeof req, reply, op == 0xC1 ? 44 : 8);
  if (r == 0 && block) std::memcpy(block, reply + 8, 36);
  return r;
}

// The block read back holds 32 position flags followed by the four margin bytes, so setting the
// margins must leave the flag at position 5 alone.
TEST_F(DevicesTest, DvModeByPositionKeepsPositionsAndMargins) {
  UseScenario(R"({"drivers": [{"name": "nvliop", "dv_mode": 1, "controllers": [{"disks": [{}, {}]}]}]})");
  uint8_t block[36];
  EXPECT_NE(DvCommand(0xC1, 2, {}, block), 0);  // the other mode does not answer
  ASSERT_EQ(DvCommand(0xC0, 1, {0, 5, 0, 1}), 0);       // position 5 on
  ASSERT_EQ(DvCommand(0xC0, 2, {4, 4, 22, 22}), 0);     // margin parameters p, p, q, q
  ASSERT_EQ(DvCommand(0xC1, 1, {}, block), 0);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(block[i], i == 5 ? 1 : 0) << i;
  EXPECT_EQ(std::vector<uint8_t>(block + 32, block + 36), (std::vector<uint8_t>{4, 4, 22, 22}));
  // Positions run from 0 to 31, so 32 is the first one refused.
  EXPECT_NE(DvCommand(0xC0, 1, {0, 32, 0, 1}), 0);  // no position 32
  EXPECT_NE(DvCommand(0xC0, 4, {0, 0, 1, 0, 0, 1}), 0);  // by array: mode 2 only
}

TEST_F(DevicesTest, DvModeByArrayKeepsTheKey) {
  UseScenario(R"({"drivers": [{"name": "nvliop", "dv_mode": 2, "controllers": [{"disks": [{}, {}],
      "arrays": [{"name": "D", "level": "RAID 0", "members": [0, 1], "capacity_gb": 10}]}]}]})");
  const uint32_t array = Arrays().at(0);
  const uint32_t key = Info(array).array.key;
  // A key of zero could not be told apart from the cleared entry expected at the end.
  ASSERT_NE(key, 0u);
  // The array id goes in low byte first, and the last byte switches the entry on or off.
  std::vector<uint8_t> id{static_cast<uint8_t>(array), static_cast<uint8_t>(array >> 8),
                          static_cast<uint8_t>(array >> 16), static_cast<uint8_t>(array >> 24), 0, 1};
  ASSERT_EQ(DvCommand(0xC0, 4, id), 0);
  uint8_t block[36];
  ASSERT_EQ(DvCommand(0xC1, 2, {}, block), 0);
  uint32_t stored = 0;
  std::memcpy(&stored, block, 4);
  EXPECT_EQ(stored, key);
  id[5] = 0;  // off
  ASSERT_EQ(DvCommand(0xC0, 4, id), 0);
  ASSERT_EQ(DvCommand(0xC1, 2, {}, block), 0);
  std::memcpy(&stored, block, 4);
  EXPECT_EQ(stored, 0u);
}

// No scenario is loaded here, so the default machine has to refuse both reads and the margin
// write.
TEST_F(DevicesTest, WithoutDvModeEveryVendorCommandIsRefused) {
  uint8_t block[36];
  EXPECT_NE(DvCommand(0xC1, 1, {}, block), 0);
  EXPECT_NE(DvCommand(0xC1, 2, {}, block), 0);
  EXPECT_NE(DvCommand(0xC0, 2, {4, 4, 22, 22}), 0);
}

TEST_F(DevicesTest, AnI2cRequestNoDeviceAnswersFails) {
  const uint8_t request[8] = {0, 0x40, 0x90, 0, 0, 0, 0, 0};  // address 0x48: nothing there
  uint8_t reply[64];
  // Starts at a nonzero value so that the 0 checked below proves the failed call wrote it.
  uint32_t received = 7;
  EXPECT_NE(nvl_i2c_transaction(request, sizeof request, reply, sizeof reply, &received), 0);
  EXPECT_EQ(received, 0u);
  const uint8_t other_controller[8] = {3, 0x40, 0x8C, 0, 0xF4, 0, 0, 0};
  EXPECT_NE(nvl_i2c_transaction(other_controller, sizeof other_controller, reply, sizeof reply, &received), 0);
  EXPECT_EQ(nvl_get_enclosure_count(0), -1);  // no enclosure device on the default machine
}

}  // namespace
