// Answers of the simulated driver that pages and the model read as a real controller gives them:
// flash pseudo offsets, parameters and their ranges, task states after pauses and failures, the
// alarm, locate LEDs, configuration-area reads, controller information and capabilities from the
// scenario, and driver events queued from outside.
#include <fstream>
#include <string>
#include <vector>

#include "nvlio/tests/sim_fixture.h"

namespace {

using nvltest::SimTest;

// Sets up a simulated machine, drives it through the nvl_ calls and checks that the answers match
// what a controller would give. A test starts from the fixture's default machine or describes its
// own in JSON through UseScenario, which decides sizes, parameters, sensors and capabilities.
// Results are read back through the matching getter, through Info and State, or as text from Show.
// Rebuilds and initialisations move only as far as the test advances the simulated clock, so their
// progress can be checked exactly. Refused calls are tested beside accepted ones, often by
// changing a single field of a good record.
class HardwareAnswers : public SimTest {
 protected:
  // The first call, without a buffer, tells the length; one more byte is added for the terminator.
  // A negative length is taken as 0, and the zero-filled buffer then still yields a valid string.
  static std::string Show() {
    const int n = nvlsim_show(nullptr, 0);
    std::vector<char> text(static_cast<size_t>(n > 0 ? n : 0) + 1);
    nvlsim_show(text.data(), text.size());
    return text.data();
  }

  // The value is copied out even when the call fails, so look at the result first. Pass null for
  // value when only the result matters.
  static int GetParameter(const char* name, uint8_t* value, int controller = 0) {
    NvlControllerParameter p;
    std::memset(&p, 0, sizeof p);
    std::strcpy(p.name, name);
    p.state = 1;
    p.controller = static_cast<uint8_t>(controller);
    const int r = nvl_get_parameter(&p);
    if (value) *value = p.value;
    return r;
  }

  // Writes to controller 0, as the cleared record leaves that field at 0. The name is copied
  // unchecked and must fit the record.
  static int SetParameter(const char* name, uint8_t value) {
    NvlControllerParameter p;
    std::memset(&p, 0, sizeof p);
    std::strcpy(p.name, name);
    p.access = 2;
    p.state = 1;
    p.value = value;
    return nvl_set_parameter(&p);
  }

  // Asks for the disk list anew on each call; an index past its end throws and fails the test.
  uint32_t D(size_t i) { return Disks().at(i); }
};

// Offset -2 answers the flash size and -3 how far before the end the recovery area starts. For
// 4194304 bytes the distance is 65536, so the area begins at 4128768. The third controller has no
// such area, and its read at -3 must fail while -2 still works.
TEST_F(HardwareAnswers, FlashPseudoOffsetsAnswerTheSizeAndTheRecoveryAreasDistanceFromTheEnd) {
  UseScenario(R"({"drivers": [{"name": "nvliop", "controllers": [
      {"scsi_port": 0, "flash_size": 4194304, "disks": [{}]},
      {"scsi_port": 1, "flash_size": 2097152, "disks": [{}]},
      {"scsi_port": 2, "flash_size": 1048576, "recovery_area": false, "disks": [{}]}]}]})");
  struct Case {
    int controller;
    int64_t size;  // answer at -2
    int64_t tail;  // answer at -3; -1: the read fails
  };
  for (const Case& c : {Case{0, 4194304, 65536}, Case{1, 2097152, 65536}, Case{2, 1048576, -1}}) {
    SCOPED_TRACE(c.controller);
    // Starts at a value that is no size, so a call that reports success without writing is
    // noticed.
    int32_t size = -1;
    ASSERT_EQ(nvl_flash_read_buf(c.controller, -2, &size, 4), 0);
    EXPECT_EQ(size, c.size);
    uint32_t tail = 0;
    const int r = nvl_flash_read_buf(c.controller, -3, &tail, 4);
    if (c.tail < 0) {
      EXPECT_NE(r, 0);
    } else {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(tail, c.tail);
      EXPECT_EQ(size - tail, c.size - 65536) << "the area is the last 64 KiB";
    }
  }
}

TEST_F(HardwareAnswers, RebuildPriorityTakesZeroToHundred) {
  for (uint8_t v : {0, 25, 50, 75, 100}) {
    ASSERT_EQ(SetParameter("Rebuild Priority", v), 0) << int{v};
    // 0xEE is none of the tested values, so a stale variable cannot pass for an answer.
    uint8_t back = 0xEE;
    ASSERT_EQ(GetParameter("Rebuild Priority", &back), 0);
    EXPECT_EQ(back, v);
  }
  EXPECT_NE(SetParameter("Rebuild Priority", 101), 0);
}

TEST_F(HardwareAnswers, ParametersFollowTheCapabilityAndTheScenario) {
  // Shows the forms a parameter can take in a scenario: null removes it, false keeps it but not
  // enabled, a number sets its value, and an object gives value and range together.
  UseScenario(R"({"drivers": [{"name": "nvliop", "caps": {"capability_bits": 1}, "controllers": [{"disks": [{}],
      "parameters": {"Auto Rebuild": null, "Audible Alarm": false, "Rebuild Priority": 75,
                     "Write Verify": {"value": 1, "min": 0, "max": 1}}}]}]})");
  uint8_t v = 0;
  EXPECT_NE(GetParameter("Report Critical RAID to OS", &v), 0) << "capability bit 0x80 clear";
  EXPECT_NE(GetParameter("Auto Rebuild", &v), 0) << "left out by the scenario";
  EXPECT_EQ(GetParameter("Continue Rebuilding on Error", &v), 0);
  ASSERT_EQ(GetParameter("Rebuild Priority", &v), 0);
  EXPECT_EQ(v, 75);
  ASSERT_EQ(GetParameter("Write Verify", &v), 0);
  EXPECT_EQ(v, 1);
  // Built by hand because GetParameter hands back only the value, and this check needs the state.
  NvlControllerParameter p;
  std::memset(&p, 0, sizeof p);
  std::strcpy(p.name, "Audible Alarm");
  // Sent as 1 and expected back as 0, which proves that the driver wrote the field.
  p.state = 1;
  ASSERT_EQ(nvl_get_parameter(&p), 0);
  EXPECT_EQ(p.state, 0) << "present and not enabled";
  EXPECT_NE(SetParameter("Audible Alarm", 0), 0);

  // A second machine without caps, to see the defaults after the restricted one.
  UseScenario(R"({"drivers": [{"name": "nvliop", "controllers": [{"disks": [{}]}]}]})");
  EXPECT_EQ(GetParameter("Report Critical RAID to OS", &v), 0) << "the default capability has 0x80";
  ASSERT_EQ(SetParameter("Report Critical RAID to OS", 1), 0);
  ASSERT_EQ(GetParameter("Report Critical RAID to OS", &v), 0);
  EXPECT_EQ(v, 1);
  const std::string show = Show();
  EXPECT_NE(show.find("\"Report Critical RAID to OS\"=1"), std::string::npos) << show;
}

// A pause by the user must outlast everything that normally sets a rebuild going. The progress
// noted at the pause is the yardstick: equal while paused, and not lower after the resume.
TEST_F(HardwareAnswers, ARebuildTheUserPausedStaysPausedUntilResumed) {
  const uint32_t a = Create(NVL_RAID_1, {D(0), D(1)}, "Mirror", 20000000);
  ASSERT_TRUE(NVL_ID_VALID(a));
  ASSERT_EQ(nvl_add_spare_disk(D(2)), 0);
  ASSERT_EQ(nvlsim_fail_disk(D(1)), 0);  // the spare takes over, the rebuild starts
  ASSERT_NE(State(a) & NVL_ARRAY_TASK_RUNNING, 0u);
  // Gives the rebuild a minute, so that the pause has progress above 0 to preserve.
  ASSERT_EQ(nvlsim_advance_clock(60000), 0);
  ASSERT_EQ(nvl_set_array_state(a, NVL_CMD_PAUSE_REBUILD), 0);
  const uint32_t kept = Info(a).array.progress;
  EXPECT_GT(kept, 0u);
  // Changes that let the controller look for rebuild work again leave the paused rebuild alone.
  ASSERT_EQ(nvl_add_spare_disk(D(3)), 0);
  ASSERT_EQ(nvlsim_fail_disk(D(4)), 0);
  ASSERT_EQ(SetParameter("Auto Rebuild", 1), 0);
  // Ten minutes pass; a rebuild that had quietly restarted would show a running task or higher
  // progress.
  ASSERT_EQ(nvlsim_advance_clock(600000), 0);
  EXPECT_EQ(State(a) & NVL_ARRAY_TASK_RUNNING, 0u);
  EXPECT_EQ(Info(a).array.progress, kept);
  EXPECT_NE(Show().find("task rebuild paused"), std::string::npos);
  ASSERT_EQ(nvl_set_array_state(a, NVL_CMD_START_REBUILD), 0);
  EXPECT_NE(State(a) & NVL_ARRAY_TASK_RUNNING, 0u);
  EXPECT_GE(Info(a).array.progress, kept);
}

// Progress counts hundredths of a percent and the whole run takes 300 s, so 90 s give 3000 and 30
// s more after the pause give 4000.
TEST_F(HardwareAnswers, PausingAForegroundInitialisationKeepsItsProgress) {
  const uint32_t a = Create(NVL_RAID_5, {D(0), D(1), D(2)}, "Fg", 20000000, NVL_CREATE_INIT_FOREGROUND);
  ASSERT_TRUE(NVL_ID_VALID(a));
  ASSERT_NE(State(a) & NVL_ARRAY_FG_INIT, 0u);
  ASSERT_EQ(nvlsim_advance_clock(90000), 0);  // 30 % of 300 s
  ASSERT_EQ(nvl_set_array_state(a, NVL_CMD_PAUSE_FG_INIT), 0);
  EXPECT_EQ(State(a) & NVL_ARRAY_FG_INIT, 0u);
  EXPECT_NE(State(a) & NVL_ARRAY_NEED_INIT, 0u);
  EXPECT_EQ(Info(a).array.progress, 3000u);
  // Had the pause not held, these 90 s would have brought the progress to 6000.
  ASSERT_EQ(nvlsim_advance_clock(90000), 0);
  EXPECT_EQ(Info(a).array.progress, 3000u) << "paused";
  EXPECT_NE(nvl_set_array_state(a, NVL_CMD_PAUSE_FG_INIT), 0) << "nothing runs";
  // The command that starts a rebuild also resumes a paused foreground initialisation.
  ASSERT_EQ(nvl_set_array_state(a, NVL_CMD_START_REBUILD), 0);
  ASSERT_EQ(nvlsim_advance_clock(30000), 0);
  EXPECT_EQ(Info(a).array.progress, 4000u) << "resumed where it stood";
  // More than the 180 s still needed, so the run ends and both state bits must be clear.
  ASSERT_EQ(nvlsim_advance_clock(300000), 0);
  EXPECT_EQ(State(a) & (NVL_ARRAY_NEED_INIT | NVL_ARRAY_FG_INIT), 0u);
}

TEST_F(HardwareAnswers, NullDeviceSettingsSucceedAndMuteTheAlarm) {
  ASSERT_TRUE(NVL_ID_VALID(Create(NVL_RAID_1, {D(0), D(1)}, "Loud", 20000000)));
  // Losing a mirror member is what sets off the alarm that the empty record then mutes.
  ASSERT_EQ(nvlsim_fail_disk(D(1)), 0);
  EXPECT_NE(Show().find("alarm sounding"), std::string::npos);
  NvlDeviceSettings s;
  std::memset(&s, 0, sizeof s);
  EXPECT_EQ(nvl_set_device_info_v2(0, &s), 0);
  EXPECT_NE(Show().find("alarm quiet"), std::string::npos);
  s.mask = NVL_SET_WRITE_CACHE;
  EXPECT_NE(nvl_set_device_info_v2(0, &s), 0) << "device 0 takes only the empty record";
  // The same empty record that device 0 accepted is refused for a disk.
  s.mask = 0;
  EXPECT_NE(nvl_set_device_info_v2(D(2), &s), 0) << "a disk needs a mask";
}

TEST_F(HardwareAnswers, TheLocateLedFormIsAcceptedAndKept) {
  const uint32_t a = Create(NVL_RAID_0, {D(0), D(1)}, "Led", 20000000);
  struct Case {
    uint32_t id;
    uint8_t value;
    bool ok;
    const char* shown;  // text of nvlsim show afterwards, or null
  };
  // The text after the word tells the two lines apart: a disk's entry ends with a bracket, an
  // array's with a line break. The disk's LED is still on when the array is checked, so the bare
  // word would match too early. A value of 2 and an unknown ID are refused.
  const Case cases[] = {{D(3), 1, true, "locate-led]"}, {a, 1, true, "locate-led\n"}, {D(3), 2, false, nullptr},
                        {0x7777, 1, false, nullptr}};
  for (const Case& c : cases) {
    NvlVdevSettings v{0, 5, 1, c.value};
    EXPECT_EQ(nvl_set_vdev_info(c.id, &v) == 0, c.ok) << std::hex << c.id;
    if (c.shown) {
      EXPECT_NE(Show().find(c.shown), std::string::npos) << Show();
    }
  }
  // Both LEDs have to go off before the word can be absent from the whole output.
  NvlVdevSettings off{0, 5, 1, 0};
  ASSERT_EQ(nvl_set_vdev_info(D(3), &off), 0);
  ASSERT_EQ(nvl_set_vdev_info(a, &off), 0);
  EXPECT_EQ(Show().find("locate-led"), std::string::npos);
  // The same call with other leading values sets the array's cache policy, so the LED form must
  // not have displaced it.
  NvlVdevSettings cache{1, 2, 1, NVL_CACHE_WRITE_THROUGH};
  ASSERT_EQ(nvl_set_vdev_info(a, &cache), 0);
  EXPECT_EQ(Info(a).cache_policy, NVL_CACHE_WRITE_THROUGH);
}

TEST_F(HardwareAnswers, ConfigurationAreaReadsAnswerAtByteSixteen) {
  NvlConfigRegAccess w;
  std::memset(&w, 0, sizeof w);
  w.device_id = D(2);
  w.op = 1;
  for (uint16_t off = 0; off < 2048; off += 512) {
    w.offset = off;
    // Each 512-byte piece gets its own upper digit, so a read from the wrong offset shows: at
    // offset 1024, byte 8 is 32 + 1 = 33.
    for (int i = 0; i < 512; ++i) w.data[i] = static_cast<uint8_t>(off / 512 * 16 + i % 7);
    ASSERT_EQ(nvl_access_config_reg(&w), 0);
  }
  // With sub set to 1, both op values read, and both must give the same bytes.
  for (uint8_t op : {1, 2}) {
    for (uint16_t off = 0; off < 2048; off += 512) {
      NvlConfigRegAccess r;
      std::memset(&r, 0, sizeof r);
      r.device_id = D(2);
      r.op = op;
      r.sub = 1;
      r.offset = off;
      ASSERT_EQ(nvl_access_config_reg(&r), 0);
      const uint8_t* back = reinterpret_cast<const uint8_t*>(&r) + 16;
      for (int i = 0; i < 512; ++i) ASSERT_EQ(back[i], off / 512 * 16 + i % 7) << off << " " << i;
    }
  }
  NvlConfigRegAccess bad;
  std::memset(&bad, 0, sizeof bad);
  bad.device_id = D(2);
  bad.op = 1;
  bad.sub = 1;
  // Not a multiple of 512, so the read is refused though the disk exists.
  bad.offset = 100;
  EXPECT_NE(nvl_access_config_reg(&bad), 0);
  // Puts the offset right again, leaving the unknown device as the only fault.
  bad.offset = 0;
  bad.device_id = 0x7777;
  EXPECT_NE(nvl_access_config_reg(&bad), 0);
}

TEST_F(HardwareAnswers, ControllerInformationComesFromTheScenario) {
  UseScenario(R"({"drivers": [{"name": "nvliop", "controllers": [
      {"scsi_port": 0, "memory_mb": 1024, "link": {"max_width": 8, "width": 4, "max_speed": 3, "speed": 2},
       "option_rom": {"offset": "0x10000", "version": "v2.1.4", "efi": true},
       "info_v3": {"iop_model": "ZR-IOP 2400", "firmware": "2.4.1.30", "serial": "ZC-77", "cpu_temperature": -5,
                   "board_temperature": 60,
                   "battery": {"charge": 57, "voltage": 1, "backup_minutes": 48, "temperature": 3},
                   "voltages": {"3v3": 3310, "1v0": 998}, "sas_address": "500605b000123456"},
       "disks": [{}]},
      {"scsi_port": 1, "info_v3": false, "disks": [{}]}]}]})");
  NvlControllerInfoV3 v3;
  ASSERT_EQ(nvl_get_controller_info_v3(0, &v3), 0);
  // Compared as a whole: a missing bit fails the test just as an extra one does.
  EXPECT_EQ(v3.valid_mask, 0x1u | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x40000 | 0x80000 | 0x800 |
                               0x800000 | 0x2000000);
  EXPECT_STREQ(v3.iop_model, "ZR-IOP 2400");
  // The scenario gives megabytes and the record bytes: 1024 becomes 1073741824.
  EXPECT_EQ(v3.memory_size, 1024u << 20);
  EXPECT_EQ(v3.firmware_version[3], 2);
  EXPECT_EQ(v3.firmware_version[2], 4);
  EXPECT_EQ(v3.firmware_version[1], 1);
  EXPECT_EQ(v3.firmware_version[0], 30);
  EXPECT_STREQ(v3.serial, "ZC-77");
  // A temperature below zero shows that the sign survives the way from the scenario to the record.
  EXPECT_EQ(v3.cpu_temperature, -5);
  EXPECT_EQ(v3.board_temperature, 60);
  EXPECT_EQ(v3.battery_installed, 1);
  EXPECT_EQ(v3.battery_charge, 57);
  EXPECT_EQ(v3.battery_voltage, 1);
  EXPECT_EQ(v3.battery_backup_time, 48u);
  EXPECT_EQ(v3.battery_temperature, 3);
  EXPECT_EQ(v3.rail_3v3, 3310);
  EXPECT_EQ(v3.rail_1v0, 998);
  const uint8_t sas[8] = {0x50, 0x06, 0x05, 0xb0, 0x00, 0x12, 0x34, 0x56};
  EXPECT_EQ(std::memcmp(v3.sas_address, sas, 8), 0);
  NvlControllerInfoV2Ext ext;
  ASSERT_EQ(nvl_get_controller_info_v2_ext(0, &ext), 0);
  EXPECT_EQ(ext.max_link_width, 8);
  EXPECT_EQ(ext.cur_link_width, 4);
  EXPECT_EQ(ext.cur_link_speed, 2);
  uint8_t rom[64];
  ASSERT_EQ(nvl_flash_read_buf(0, 0x10000, rom, sizeof rom), 0);
  // 0x55 0xAA opens a PCI expansion ROM. Bytes 4 and 5 hold the EFI signature 0x0EF1, low byte
  // first, as the scenario asks for an EFI ROM. The version text starts at byte 32.
  EXPECT_EQ(rom[0], 0x55);
  EXPECT_EQ(rom[1], 0xAA);
  EXPECT_EQ(rom[4], 0xF1);
  EXPECT_EQ(rom[5], 0x0E);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rom + 32)), "v2.1.4");

  NvlControllerInfoV2 v2;
  // The second controller has its version 3 information switched off: the older call still works
  // and says so, and the newer one fails.
  ASSERT_EQ(nvl_get_controller_info_v2(1, &v2), 0);
  EXPECT_EQ(v2.has_info_v3, 0u);
  EXPECT_NE(nvl_get_controller_info_v3(1, &v3), 0);
}

TEST_F(HardwareAnswers, TheCapabilityTypeTableComesFromTheScenario) {
  UseScenario(R"({"drivers": [{"name": "nvliop", "dv_mode": 1,
      "caps": {"types": [{"level": "RAID 0", "max_members": 8, "cache": 6}, {"level": "RAID 5", "max_members": 12},
                         {"level": "RAID 5/0", "max_members": 32, "cache": 1}],
               "min_block": 6, "max_block": 10, "flags": 9, "flags9": 0, "max_controllers": 2},
      "controllers": [{"disks": [{}]}]}]})");
  NvlDriverCapabilitiesV2 caps;
  std::memset(&caps, 0, sizeof caps);
  // The caller states the size of the head before the call.
  caps.head.size = sizeof(NvlDriverCapabilities);
  ASSERT_EQ(nvl_get_driver_capabilities_v2(&caps), 0);
  // The types keep the scenario's order, and the 0 after the third shows the unused rest of the
  // table.
  EXPECT_EQ(std::vector<uint8_t>(caps.head.raid_types, caps.head.raid_types + 4), (std::vector<uint8_t>{1, 3, 0x13, 0}));
  EXPECT_EQ(std::vector<uint8_t>(caps.head.max_members, caps.head.max_members + 3), (std::vector<uint8_t>{8, 12, 32}));
  // RAID 5 names no cache value in the scenario and gets 7; the other two keep theirs.
  EXPECT_EQ(std::vector<uint8_t>(caps.type_options, caps.type_options + 3), (std::vector<uint8_t>{6, 7, 1}));
  EXPECT_EQ(caps.head.min_block_code, 6);
  EXPECT_EQ(caps.head.max_block_code, 10);
  EXPECT_EQ(caps.head.flags, 9);
  EXPECT_EQ(caps.head.flags9, 0);
  EXPECT_EQ(caps.head.max_controllers, 2);
  EXPECT_NE(caps.capability_bits & NVL_CAPS2_DV_MODE, 0) << "a DV-mode driver says so";

  const std::string path = dir_ + "/scenario.json";
  // One fault per scenario: a smallest block above the largest, an unknown RAID level, a parameter
  // beyond its range and a firmware version with two parts instead of four. The reset has to
  // refuse each.
  for (const char* bad : {R"({"drivers": [{"name": "n", "caps": {"min_block": 11, "max_block": 10}, "controllers": [{}]}]})",
                          R"({"drivers": [{"name": "n", "caps": {"types": [{"level": "RAID 9"}]}, "controllers": [{}]}]})",
                          R"({"drivers": [{"name": "n", "controllers": [{"parameters": {"Rebuild Priority": 101}}]}]})",
                          R"({"drivers": [{"name": "n", "controllers": [{"info_v3": {"firmware": "1.2"}}]}]})"}) {
    std::ofstream(path) << bad;
    EXPECT_NE(nvlsim_reset(), 0) << bad;
  }
}

// Queues one event through the library and one through the nvlsim program, and expects both in
// that order from a single queue.
TEST_F(HardwareAnswers, PushedEventsComeOutAsTheDriverWouldReportThem) {
  const uint8_t data[3] = {0x0a, 0x0b, 0x0c};
  ASSERT_EQ(nvlsim_push_event(NVL_EVT_INCONSISTENT, D(2), data, sizeof data), 0);
  std::string out, err;
  ASSERT_EQ(RunProgram({nvltest::NvlsimPath(), "push-event", "5", "0x105", "ff01"}, &out, &err), 0) << err;
  const auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, NVL_EVT_INCONSISTENT);
  EXPECT_EQ(events[0].device_id, D(2));
  // Three bytes were pushed; the fourth must read 0.
  EXPECT_EQ(std::vector<uint8_t>(events[0].data, events[0].data + 4), (std::vector<uint8_t>{0x0a, 0x0b, 0x0c, 0}));
  EXPECT_EQ(events[1].type, 5);
  EXPECT_EQ(events[1].device_id, 0x105u);
  EXPECT_EQ(events[1].data[0], 0xff);
  EXPECT_EQ(events[1].data[1], 0x01);
  // Types 0 and 256 lie just outside the accepted range. The others have an odd number of hex
  // digits, letters that are not hex, no device ID, and 33 bytes of data, which is too much.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"push-event", "0", "0x105"}, {"push-event", "256", "0x105"}, {"push-event", "5", "0x105", "abc"},
           {"push-event", "5", "0x105", "zz"}, {"push-event", "5"}, {"push-event", "5", "0x105", std::string(66, 'a')}}) {
    std::vector<std::string> full{nvltest::NvlsimPath()};
    full.insert(full.end(), args.begin(), args.end());
    EXPECT_EQ(RunProgram(full, &out, &err), 2) << args.back();
  }
  // The earlier call to Events already took the two good events, so an empty list means that no
  // refused command queued anything.
  EXPECT_TRUE(Events().empty());
}

}  // namespace
