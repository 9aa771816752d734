// The simulated enclosure processor through the device library: its buffers, fault latching and
// the buzzer, firmware write and read-back, enclosure information, refused frames, the nvlsim
// commands and what nvlsim show prints.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "nvlio/tests/sim_fixture.h"

namespace {

// Raw I2C frames and nvlsim commands reach the same simulated processor by two routes, so a test
// can change a reading on one and see its effect on the other. Frame lays out the bytes, Send
// passes them on and guards the reply buffer, and Read and Write wrap Send for the two command
// bytes 0x3C and 0x3B. The constants here are buffer numbers, the sixth byte of a frame. Most
// expected values repeat enclosure.json and must change with it. The last two suites leave that
// scenario: one has no processor, the other feeds in processor descriptions that must be refused.
constexpr uint8_t kStatus = 0x10, kThresholds = 0x11, kSlots = 0x12, kCommands = 0x13, kBuzzer = 0x14,
                  kAlarm = 0x25, kFirmware = 0x82;

// The length is passed apart from the data, so a test can send a frame whose two sizes disagree.
// Length and offset are 24-bit fields, high byte first: offset 524287 (0x7FFFF) becomes 07 FF FF,
// and bits above the 24th are dropped.
std::vector<uint8_t> Frame(uint8_t command, uint8_t buffer, uint32_t length, uint32_t offset,
                           const std::vector<uint8_t>& data = {}, uint8_t address = 0) {
  std::vector<uint8_t> f = {0, 0x00, 0x04, address, command, buffer,
                            static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length), static_cast<uint8_t>(offset >> 16),
                            static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)};
  // Data starts right after the 12 header bytes, so a one-byte write makes a frame of 13 bytes.
  for (uint8_t b : data) f.push_back(b);
  return f;
}

// The bytes stay empty when the transaction failed. The readers use at(), so a reply that is too
// short throws and fails the test instead of reading past the end.
struct Reply {
  int result = 0;
  std::vector<uint8_t> bytes;
  // High byte first: 0x14 0x50 gives 0x1450, which is 5200.
  uint32_t Be16(size_t at) const { return (uint32_t{bytes.at(at)} << 8) | bytes.at(at + 1); }
  // Joins two 16-bit halves, the high one first; the unsigned type keeps bit 31 usable for the
  // fault word.
  uint32_t Be32(size_t at) const { return (Be16(at) << 16) | Be16(at + 2); }
};

// The buffer is one byte longer than the capacity told to the library, and that last byte keeps
// 0xEE unless the reply runs over.
Reply Send(const std::vector<uint8_t>& frame, uint32_t capacity = 256) {
  Reply r;
  std::vector<uint8_t> buffer(capacity + 1, 0xEE);
  uint32_t received = 777;
  r.result = nvl_i2c_transaction(frame.data(), static_cast<uint32_t>(frame.size()), buffer.data(), capacity, &received);
  if (r.result == 0) r.bytes.assign(buffer.begin(), buffer.begin() + received);
  // Checked after failed transactions too. It has to be an EXPECT, because an ASSERT cannot return
  // from a function that yields a value.
  EXPECT_EQ(buffer[capacity], 0xEE) << "the reply passed its capacity";
  return r;
}
// Keeps Send's capacity of 256 bytes, so longer reads, such as the 1024-byte firmware ones, call
// Send themselves.
Reply Read(uint8_t buffer, uint32_t length, uint32_t offset = 0) { return Send(Frame(0x3C, buffer, length, offset)); }
// Takes the length from the data so that the two agree; frames that must disagree are built with
// Frame directly.
int Write(uint8_t buffer, uint32_t offset, const std::vector<uint8_t>& data) {
  return Send(Frame(0x3B, buffer, static_cast<uint32_t>(data.size()), offset, data)).result;
}

int Nvlsim(std::vector<const char*> args) {
  return nvlsim_device_command("enclosure-processor", args.data(), static_cast<int>(args.size()));
}

class EnclosureProcessor : public nvltest::SimTest {
 protected:
  const char* Scenario() const override { return "enclosure.json"; }
};

TEST_F(EnclosureProcessor, StatusPageFromTheScenario) {
  const Reply s = Read(kStatus, 32);
  ASSERT_EQ(s.result, 0);
  ASSERT_EQ(s.bytes.size(), 32u);
  EXPECT_EQ(s.bytes[0], 4);
  EXPECT_EQ(s.Be16(2), 5200u);
  EXPECT_EQ(s.Be16(8), 5050u);
  // The scenario's four fan speeds fill the words at 2, 4, 6 and 8; the next word has no fan and
  // reads 0.
  EXPECT_EQ(s.Be16(10), 0u);
  EXPECT_EQ(s.bytes[18], 34);
  EXPECT_EQ(s.bytes[19], 41);
  EXPECT_EQ(s.Be16(20), 12050u);
  EXPECT_EQ(s.Be16(22), 5010u);
  EXPECT_EQ(s.Be16(24), 3310u);
  EXPECT_EQ(s.Be32(26), 0u);
  EXPECT_EQ(s.bytes[30], 0);
  // Part of a page, and a reply cut to the caller's capacity.
  EXPECT_EQ(Read(kStatus, 2, 18).bytes, (std::vector<uint8_t>{34, 41}));
  // The frame asks for 32 bytes but offers room for 4. The read still succeeds, and Send's guard
  // byte then sits at index 4, where an uncut reply would overwrite it.
  const Reply cut = Send(Frame(0x3C, kStatus, 32, 0), 4);
  EXPECT_EQ(cut.bytes.size(), 4u);
}

TEST_F(EnclosureProcessor, ThresholdsSlotsAndAlarmAreWrittenAndReadBack) {
  // Two separate one-byte writes, at offsets 0 and 4, so the read below also shows that the bytes
  // between them are left alone.
  ASSERT_EQ(Write(kThresholds, 0, {45}), 0);
  ASSERT_EQ(Write(kThresholds, 4, {2}), 0);
  const Reply t = Read(kThresholds, 8);
  // In order: the new enclosure limit 45, the power supply limit 60, the lowest good fan speed
  // 0x05DC (1500), fan mode 2 and three zero bytes.
  EXPECT_EQ(t.bytes, (std::vector<uint8_t>{45, 60, 0x05, 0xDC, 2, 0, 0, 0}));
  EXPECT_EQ(Read(kStatus, 1, 1).bytes[0], 2);  // the fan mode shows on the status page
  // Slots are 32-bit words, high byte first; offset 4 is the second word, and the first must stay
  // 0.
  ASSERT_EQ(Write(kSlots, 4, {0, 0, 0x01, 0x14}), 0);
  EXPECT_EQ(Read(kSlots, 8).bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x01, 0x14}));
  ASSERT_EQ(Write(kAlarm, 0, {1}), 0);
  EXPECT_EQ(Read(kAlarm, 1).bytes[0], 1);
  // The alarm frame the device page sends: 13 bytes, 1-byte reply.
  std::vector<uint8_t> alarm = Frame(0x3B, kAlarm, 1, 0, {0});
  uint8_t one = 0xEE;
  // Starts at 9 so that the 0 expected below can only come from the call: a write returns no bytes
  // even when room is offered.
  uint32_t count = 9;
  EXPECT_EQ(nvl_i2c_transaction(alarm.data(), 13, &one, 1, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Read(kAlarm, 1).bytes[0], 0);
}

TEST_F(EnclosureProcessor, RefusedFramesChangeNothing) {
  const struct {
    std::vector<uint8_t> frame;
    const char* why;
  } cases[] = {
      {Frame(0x3B, kStatus, 1, 0, {1}), "the status page is read-only"},
      {Frame(0x3B, kThresholds, 1, 4, {3}), "fan mode 3"},
      {Frame(0x3B, kThresholds, 2, 7, {1, 1}), "past the buffer"},
      {Frame(0x3C, kThresholds, 9, 0), "read past the buffer"},
      {Frame(0x3C, kCommands, 1, 0), "commands cannot be read"},
      {Frame(0x3B, kCommands, 1, 0, {7}), "unknown command"},
      {Frame(0x3B, kBuzzer, 1, 0, {2}), "buzzer value 2"},
      {Frame(0x3B, 0x55, 1, 0, {1}), "no such buffer"},
      {Frame(0x3B, kThresholds, 4, 0, {1}), "fewer data bytes than the length"},
      {Frame(0x3C, kStatus, 0, 0), "length 0"},
      {Frame(0x3A, kStatus, 1, 0), "unknown command byte"},
      {Frame(0x3C, kStatus, 1, 0, {}, 5), "another enclosure address"},
      {std::vector<uint8_t>{0, 0x00, 0x04, 0, 0x3C}, "short frame"},
      {Frame(0x3B, kFirmware, 2, 524287, {1, 2}), "past the firmware buffer"},
  };
  // Only the refusal is checked here; the reads after the loop show whether a refused frame was
  // partly applied.
  for (const auto& c : cases) EXPECT_NE(Send(c.frame).result, 0) << c.why;
  // The scenario's own values. Had the short-data frame been applied in part, the first byte would
  // be 1; had the write at offset 7 been, the last byte would be 1; had fan mode 3 been stored, it
  // would show at offset 4.
  EXPECT_EQ(Read(kThresholds, 8).bytes, (std::vector<uint8_t>{50, 60, 0x05, 0xDC, 0, 0, 0, 0}));
  EXPECT_EQ(Read(kBuzzer, 1).bytes[0], 0);
}

TEST_F(EnclosureProcessor, FaultsLatchSoundTheBuzzerAndClear) {
  // 900 rpm is under the lowest good speed of 1500, and 58 degrees below is over the enclosure
  // limit of 50.
  ASSERT_EQ(Nvlsim({"set-fan", "0", "2", "900"}), 0) << nvlsim_last_error();
  ASSERT_EQ(Nvlsim({"set-sensor", "0", "enclosure", "58"}), 0) << nvlsim_last_error();
  // A fan's fault bit is its number, here bit 2, and the enclosure temperature has bit 8, so the
  // word is 0x104.
  EXPECT_EQ(Read(kStatus, 32).Be32(26), (1u << 2) | (1u << 8));
  EXPECT_EQ(Read(kBuzzer, 1).bytes[0], 1);
  ASSERT_EQ(Write(kCommands, 0, {0x02}), 0);  // silence
  EXPECT_EQ(Read(kBuzzer, 1).bytes[0], 0);
  // Both readings return to good values before the next check, so bits that are still set can only
  // be latched ones.
  ASSERT_EQ(Nvlsim({"set-fan", "0", "2", "5000"}), 0);
  ASSERT_EQ(Nvlsim({"set-sensor", "0", "enclosure", "30"}), 0);
  EXPECT_EQ(Read(kStatus, 32).Be32(26), (1u << 2) | (1u << 8));  // latched until cleared
  ASSERT_EQ(Write(kCommands, 0, {0x01}), 0);
  EXPECT_EQ(Read(kStatus, 32).Be32(26), 0u);
  ASSERT_EQ(Nvlsim({"set-sensor", "0", "5v", "4000"}), 0);  // 20 % low
  EXPECT_EQ(Read(kStatus, 32).Be32(26), 1u << 11);
  ASSERT_EQ(Write(kCommands, 0, {0x01}), 0);  // still wrong: latches again
  EXPECT_EQ(Read(kStatus, 32).Be32(26), 1u << 11);
  // The rail is put right first, since a bad reading would latch bit 11 again and spoil the exact
  // comparison below.
  ASSERT_EQ(Nvlsim({"set-sensor", "0", "5v", "5000"}), 0);
  // Replaces the whole fault word rather than adding to it: bit 11, latched above, is gone from
  // the value read next.
  ASSERT_EQ(Nvlsim({"set-fault", "0", "0x80000000"}), 0);
  EXPECT_EQ(Read(kStatus, 32).Be32(26), 0x80000000u);
  ASSERT_EQ(Nvlsim({"set-fault", "0", "0"}), 0);
  EXPECT_EQ(Read(kStatus, 32).Be32(26), 0u);
}

TEST_F(EnclosureProcessor, NvlsimRefusesBadArguments) {
  // The upper cases sit against real bounds: fans are numbered 0 to 3, and 70000 does not fit the
  // 16-bit speed on the status page.
  const std::vector<std::vector<const char*>> bad = {
      {"set-fan", "1", "0", "100"},   {"set-fan", "0", "4", "100"},        {"set-fan", "0", "0", "70000"},
      {"set-sensor", "0", "fan", "1"}, {"set-sensor", "0", "enclosure", "200"}, {"set-sensor", "0", "12v", "x"},
      {"set-fault", "0", "-1"},       {"set-fault", "0"},                  {"spin", "0"},
  };
  // The message prints two words, so every row needs at least two.
  for (const auto& args : bad) EXPECT_NE(Nvlsim(args), 0) << args[0] << " " << args[1];
  EXPECT_NE(nvlsim_device_command("no-such-device", bad[0].data(), 1), 0);
}

TEST_F(EnclosureProcessor, FirmwareIsStoredAndReadBack) {
  std::vector<uint8_t> chunk(1024);
  // Neighbouring bytes differ, so a shifted offset shows. Bytes 1 to 3 are 7, 14 and 21, which the
  // last read expects at 0x401.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(Write(kFirmware, 0x400, chunk), 0);
  std::vector<uint8_t> readback = Frame(0x3C, kFirmware + 1, 100, 0x400);
  // The 52 bytes added after the header must be ignored by a read.
  readback.resize(64, 0);  // the read-back frame is 64 bytes
  const Reply r = Send(readback, 100);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.bytes, std::vector<uint8_t>(chunk.begin(), chunk.begin() + 100));
  // The image was written from 0x400 on; bytes before it that nobody wrote read as 0xFF.
  EXPECT_EQ(Read(kFirmware, 4, 0).bytes, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  // The image outlives the process's library: a new start reads it from the state folder.
  nvl_dev_deinit();
  ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
  EXPECT_EQ(Read(kFirmware, 3, 0x401).bytes, (std::vector<uint8_t>{7, 14, 21}));
}

TEST_F(EnclosureProcessor, EnclosureInformationAndShow) {
  EXPECT_EQ(nvl_get_enclosure_count(0), 1);
  NvlEnclosureInfoV4 info{};
  ASSERT_EQ(nvl_get_enclosure_info_v4(0, 0, &info), 0);
  EXPECT_EQ(info.flags, 1);
  EXPECT_EQ(info.address, 0u);
  NvlEnclosureInfoV3 v3{};
  EXPECT_EQ(nvl_get_enclosure_info_v3(0, 0, &v3), 0);
  EXPECT_NE(nvl_get_enclosure_info_v4(0, 1, &info), 0);
  // Sets the first slot word to 1, which the last expected line shows as "slots 1 0 0".
  ASSERT_EQ(Write(kSlots, 0, {0, 0, 0, 1}), 0);
  std::vector<char> text(8192);
  ASSERT_GT(nvlsim_show(text.data(), text.size()), 0);
  const std::string shown = text.data();
  EXPECT_NE(shown.find("enclosure 0: processor at 0x00, fans 5200 5100 4950 5050 rpm (lowest good 1500, mode auto)"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("enclosure 34 C (limit 50), power supply 41 C (limit 60), rails 12V 12050 5V 5010 3.3V 3310 mV"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("faults 0x00000000, buzzer quiet, alarm on, firmware 0 bytes, slots 1 0 0"), std::string::npos)
      << shown;
}

TEST_F(EnclosureProcessor, FirmwareStoreKeepsKindAndSumAndTakesTheCorruptFault) {
  std::vector<uint8_t> chunk(1024);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7);
  uint32_t sum = 0;
  for (uint8_t b : chunk) sum += b;
  // Written through buffer 0x83, which records kind 1; the later writes through 0x82 turn it to
  // kind 0.
  ASSERT_EQ(Write(kFirmware + 1, 0x400, chunk), 0);
  EXPECT_EQ(Send(Frame(0x3C, kFirmware + 1, 1024, 0x400), 1024).bytes, chunk);
  std::vector<char> text(8192);
  ASSERT_GT(nvlsim_show(text.data(), text.size()), 0);
  // Bytes 0..0x3ff were never written: they count as 0xFF.
  char line[160];
  // The size counts from offset 0 to the end of the write, 0x400 + 1024 = 2048. The chunk adds up
  // to 130560 and the gap to 1024 * 255 = 261120, so the sum printed is 0x0005fa00.
  std::snprintf(line, sizeof line, "firmware store: 2048 bytes written, kind 1, byte sum 0x%08x, fault none, type byte 1",
                sum + 1024u * 0xFF);
  EXPECT_NE(std::string(text.data()).find(line), std::string::npos) << text.data();

  // Armed: the byte at 0x500 is stored flipped by every write that covers it, and only that one.
  ASSERT_EQ(Nvlsim({"vz-fault", "0", "corrupt", "0x500"}), 0) << nvlsim_last_error();
  ASSERT_EQ(Write(kFirmware, 0, {1, 2, 3}), 0);
  EXPECT_EQ(Read(kFirmware, 3).bytes, (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_EQ(Write(kFirmware, 0x400, chunk), 0);
  std::vector<uint8_t> expected = chunk;
  // Offset 0x500 is index 0x100 of a chunk written at 0x400; its byte 0x00 comes back as 0xFF.
  expected[0x100] ^= 0xFF;
  EXPECT_EQ(Send(Frame(0x3C, kFirmware, 1024, 0x400), 1024).bytes, expected);
  ASSERT_GT(nvlsim_show(text.data(), text.size()), 0);
  EXPECT_NE(std::string(text.data()).find("kind 0, byte sum"), std::string::npos) << text.data();
  EXPECT_NE(std::string(text.data()).find("fault corrupt 0x500"), std::string::npos) << text.data();
  ASSERT_EQ(Nvlsim({"vz-fault", "0", "none"}), 0);
  // The chunk is written again because the flip was made when the byte was stored.
  ASSERT_EQ(Write(kFirmware, 0x400, chunk), 0);
  EXPECT_EQ(Send(Frame(0x3C, kFirmware, 1024, 0x400), 1024).bytes, chunk);
  // 0x80000 is one past the last firmware offset, 524287. Each row needs three words for the
  // message.
  for (std::vector<const char*> bad : std::vector<std::vector<const char*>>{
           {"vz-fault", "0", "corrupt"}, {"vz-fault", "0", "corrupt", "0x80000"}, {"vz-fault", "0", "flip", "1"},
           {"vz-fault", "7", "none"}, {"vz-fault", "0", "none", "1"}})
    EXPECT_NE(Nvlsim(bad), 0) << bad[2];
}

// Overrides no scenario, so the base fixture's machine is used.
class NoEnclosureProcessor : public nvltest::SimTest {};

TEST_F(NoEnclosureProcessor, TheDefaultMachineHasNone) {
  // The count is negative here, not 0: callers must treat it as a failure.
  EXPECT_LT(nvl_get_enclosure_count(0), 0);
  EXPECT_NE(Read(kStatus, 32).result, 0);
  const char* args[] = {"set-fan", "0", "0", "100"};
  EXPECT_NE(Nvlsim({args[0], args[1], args[2], args[3]}), 0);
}

TEST(EnclosureScenario, BadProcessorValuesAreRefused) {
  // Checked by building a machine from a scenario text in a private state folder.
  const std::string bad[] = {
      R"({"fans": [1,2,3,4,5,6,7,8,9]})", R"({"fans": [70000]})", R"({"enclosure_temperature": 300})",
      R"({"fan_mode": 3})",               R"({"address": "x"})",  R"([1])",
      R"({"type": 256})",                 R"({"corrupt_offset": 524288})",
  };
  // The numeric cases lie just outside what a field holds, such as type 256 for a byte or
  // corrupt_offset 524288, one past the firmware buffer.
  for (const std::string& proc : bad) {
    // mkdtemp writes the final name into this array, so it must be writable and fresh for each
    // round.
    char tmpl[] = "/tmp/nvlio-enc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/state");
    {
      // The unnamed stream closes at the end of the statement, so the text is on disk before the
      // reset reads it. The processor text goes in unquoted and must itself be valid JSON.
      std::ofstream(dir + "/s.json")
          << R"({"drivers": [{"name": "nvliop", "controllers": [{"scsi_port": 0, "enclosure_processor": )" << proc
          << "}]}]}";
    }
    setenv("NVLIO_STATE_DIR", (dir + "/state").c_str(), 1);
    setenv("NVLIO_SCENARIO", (dir + "/s.json").c_str(), 1);
    EXPECT_NE(nvlsim_reset(), 0) << proc;
    std::filesystem::remove_all(dir);
  }
  // This test has no fixture to tidy up, and the variable still names a deleted file.
  unsetenv("NVLIO_SCENARIO");
}

}  // namespace
