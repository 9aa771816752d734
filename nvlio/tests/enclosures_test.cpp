// The scenario's disk enclosures through the device library: the count, the information records of
// each generation, elements, the VZ518 sensor board's registers, the disks' location flag, the
// processor's firmware-version register and the nvlsim commands that change them.
#include <string>
#include <vector>

#include "nvlio/tests/sim_fixture.h"

namespace {

// Five enclosures are read by typed calls and by raw 12-byte I2C frames, and changed by nvlsim
// commands whose effect the same reads must then show. BoardRequest lays out a sensor-board frame
// and ReadBoard sends it and decodes the reply. The enclosures are not interchangeable: number 1
// has the board, 3 and 4 do not answer the later record generations, so the indices in the tests
// matter. Expected values come from enclosures.json and must change with it.
class Enclosures : public nvltest::SimTest {
 protected:
  const char* Scenario() const override { return "enclosures.json"; }
};

// Reads and writes share this layout: register at byte 7, value at 8, sub-address at 10, enclosure
// at 11. Reads pass value 0.
std::vector<uint8_t> BoardRequest(uint8_t reg, uint8_t value, uint8_t sub, uint8_t enclosure) {
  return {0, 6, 0xF0, 0, 0x14, 0xFE, 0, reg, value, 4, sub, enclosure};
}

// Reads a board register: the value, or -1 when the request failed.
int64_t ReadBoard(uint8_t reg, uint8_t sub, uint8_t enclosure) {
  const std::vector<uint8_t> request = BoardRequest(reg, 0, sub, enclosure);
  uint8_t reply[4] = {};
  uint32_t received = 0;
  if (nvl_i2c_transaction(request.data(), 12, reply, 4, &received) != 0) return -1;
  EXPECT_EQ(received, 4u);
  // Low byte first, unlike the processor's status page: 1C 0C 00 00 is 3100. The top byte is
  // widened before its shift so that a value with bit 31 set stays positive and cannot be taken
  // for the -1 of a failure.
  return reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<int64_t>(reply[3]) << 24;
}

// In the commands used here the second number picks the enclosure and the third the element or
// board register.
int Command(std::vector<const char*> args) {
  return nvlsim_device_command("enclosures", args.data(), static_cast<int>(args.size()));
}

TEST_F(Enclosures, CountAndRecordsOfEachGeneration) {
  // Counts every enclosure, including those that refuse the newer records; valid indices are
  // therefore 0 to 4.
  EXPECT_EQ(nvl_get_enclosure_count(0), 5);

  NvlEnclosureInfoV4 v4;
  std::memset(&v4, 0, sizeof v4);
  ASSERT_EQ(nvl_get_enclosure_info_v4(0, 1, &v4), 0);
  EXPECT_EQ(std::string(v4.product_id), "VZ518");
  EXPECT_EQ(std::string(v4.vendor), "NVL");
  // Compared over a fixed four characters, so the check does not depend on a terminating zero.
  EXPECT_EQ(std::string(v4.revision, 4), "1.05");
  // Bit 3 is set (1 << 3 = 8), which matches the sub-address 3 that the board answers to.
  EXPECT_EQ(v4.board_bit, 8u);
  EXPECT_EQ(v4.element_count, 2u);
  EXPECT_EQ(v4.flags, 1);

  // Enclosure 3 answers generations 1 to 3 only; its second-generation record carries elements.
  EXPECT_NE(nvl_get_enclosure_info_v4(0, 3, &v4), 0);
  NvlEnclosureInfoV2 v2;
  ASSERT_EQ(nvl_get_enclosure_info_v2(0, 3, &v2), 0);
  EXPECT_EQ(std::string(v2.product_id), "VZ2960");
  EXPECT_EQ(v2.elements[1].type, 3);
  EXPECT_EQ(v2.elements[1].status, 2);
  EXPECT_EQ(v2.elements[3].value, 128u);
  EXPECT_EQ(std::string(v2.elements[5].name), "3.3V");
  EXPECT_EQ(v2.elements[6].type, 0) << "the list ends with an empty entry";

  // Enclosure 4 answers only the first generation.
  NvlEnclosureInfo v1;
  ASSERT_EQ(nvl_get_enclosure_info(0, 4, &v1), 0);
  EXPECT_EQ(std::string(v1.product_id), "ZephonBay 3718A");
  EXPECT_EQ(v1.type, 2);
  EXPECT_NE(nvl_get_enclosure_info_v2(0, 4, &v2), 0);
  EXPECT_NE(nvl_get_enclosure_info_v3(0, 4, &v4), 0);

  // Index 5 equals the count, the first one past the end.
  EXPECT_NE(nvl_get_enclosure_info(0, 5, &v1), 0) << "no sixth enclosure";
}

TEST_F(Enclosures, ElementsAndTheirChanges) {
  NvlEnclosureElementInfo e;
  ASSERT_EQ(nvl_get_enclosure_element_info(0, 0, 2, &e), 0);
  EXPECT_EQ(e.type, 3);
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.value, 4200u);
  // The blanks around the name belong to it and must come through untrimmed.
  EXPECT_EQ(std::string(e.name), " Fan 1 ");
  EXPECT_NE(nvl_get_enclosure_element_info(0, 0, 9, &e), 0) << "past the last element";

  // Sets status 2 and value 0 on element 2; the change must show on the next read without a
  // restart.
  ASSERT_EQ(Command({"set-element", "0", "0", "2", "2", "0"}), 0);
  ASSERT_EQ(nvl_get_enclosure_element_info(0, 0, 2, &e), 0);
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.value, 0u);

  EXPECT_NE(Command({"set-element", "0", "0", "9", "1", "1"}), 0) << "no element 9";
  EXPECT_NE(Command({"set-element", "0", "7", "0", "1", "1"}), 0) << "no enclosure 7";
  // 256 cut to a byte would become 0, so it has to be refused rather than stored.
  EXPECT_NE(Command({"set-element", "0", "0", "0", "256", "1"}), 0) << "status outside a byte";
}

TEST_F(Enclosures, BoardRegistersAnswerTheirSubAddress) {
  // The VZ518 board of enclosure 1 sits at sub-address 3 (board bit 8).
  EXPECT_EQ(ReadBoard(16, 3, 1), 3100);
  EXPECT_EQ(ReadBoard(32, 3, 1), 4510);
  EXPECT_EQ(ReadBoard(51, 3, 1), 12040);
  EXPECT_EQ(ReadBoard(64, 3, 1), 1);
  // A wrong sub-address must make the request fail, not return another board's value.
  EXPECT_EQ(ReadBoard(16, 2, 1), -1) << "another sub-address";
  // The board has three fans, counted from register 16, so 19 is the first number past them.
  EXPECT_EQ(ReadBoard(19, 3, 1), -1) << "no such register";
  EXPECT_EQ(ReadBoard(16, 0, 0), -1) << "enclosure 0 has no board";

  // A stopped fan reads 0, which must stay distinct from the -1 of a failed request.
  ASSERT_EQ(Command({"set-board", "0", "1", "17", "0"}), 0);
  EXPECT_EQ(ReadBoard(17, 3, 1), 0);
  EXPECT_NE(Command({"set-board", "0", "1", "80", "1"}), 0) << "fault flags are written by the host";
  EXPECT_NE(Command({"set-board", "0", "0", "16", "1"}), 0) << "enclosure 0 has no board";

  // Fault flags: the sub-address is not sent with a write.
  const std::vector<uint8_t> write = BoardRequest(84, 1, 0, 1);
  uint8_t reply[64];
  uint32_t received = 9;
  ASSERT_EQ(nvl_i2c_transaction(write.data(), 12, reply, sizeof reply, &received), 0);
  // A write succeeds with no reply bytes; the count started at 9, so the call itself must have set
  // it to 0.
  EXPECT_EQ(received, 0u);
  char text[8192];
  ASSERT_GT(nvlsim_show(text, sizeof text), 0);
  // The flags start at register 80, so register 84 is the fifth of the six shown.
  EXPECT_NE(std::string(text).find("faults 0 0 0 0 1 0"), std::string::npos) << text;
}

TEST_F(Enclosures, DisksInEnclosuresCarryTheirLocation) {
  int inEnclosure = 0, atPorts = 0;
  for (uint32_t id : Disks()) {
    const NvlDeviceInfoV4 info = Info(id);
    const uint32_t flags = info.disk.flags;
    // Comparing the two tests as booleans demands exactly one flag: a disk with both or with
    // neither fails.
    EXPECT_NE((flags & NVL_DISK_IN_ENCLOSURE) != 0, (flags & NVL_DISK_PORT_LOCATION) != 0);
    if (flags & NVL_DISK_IN_ENCLOSURE) {
      ++inEnclosure;
      EXPECT_LE(info.disk.channel, 1) << "the channel names the enclosure";
    } else {
      ++atPorts;
    }
  }
  // Both totals are pinned, so a disk that moves from one group to the other is noticed even
  // though its flags are consistent.
  EXPECT_EQ(inEnclosure, 6);
  EXPECT_EQ(atPorts, 2);
}

TEST_F(Enclosures, ProcessorFirmwareVersionRegister) {
  // The processor's own frame layout, not the board's: command 0x3C, buffer 0x22, length 4, offset
  // 0.
  const std::vector<uint8_t> frame = {0, 0x00, 0x04, 0, 0x3C, 0x22, 0, 0, 4, 0, 0, 0};
  uint8_t reply[4] = {};
  uint32_t received = 0;
  ASSERT_EQ(nvl_i2c_transaction(frame.data(), 12, reply, 4, &received), 0);
  ASSERT_EQ(received, 4u);
  // The version's leading number is in the last byte: the reply 07 00 01 02 is read from the end
  // as 2, 1, 0, 7.
  EXPECT_EQ(reply[3], 2);
  EXPECT_EQ(reply[2], 1);
  EXPECT_EQ(reply[1], 0);
  EXPECT_EQ(reply[0], 7);
}

TEST_F(Enclosures, ShowListsElementsAndBoards) {
  char text[8192];
  ASSERT_GT(nvlsim_show(text, sizeof text), 0);
  const std::string shown = text;
  // The leading blanks are part of the match, so the indentation of the listing is checked too.
  EXPECT_NE(shown.find("    disk enclosure 1: \"VZ518\", 2 elements"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2: type 3 \" Fan 1 \" status 1 value 4200"), std::string::npos) << shown;
  EXPECT_NE(shown.find("board: fans 3100 3050 2990"), std::string::npos) << shown;
}

}  // namespace
