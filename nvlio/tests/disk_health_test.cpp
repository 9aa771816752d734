// The simulated disks' health through the C interface: the S.M.A.R.T. and SCSI answers of the
// profile, the nvlsim health commands with their checks, bad sectors found and repaired, and the
// profile's scenario keys, the verify pace.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "nvlio/tests/sim_fixture.h"

namespace {

class DiskHealthSim : public nvltest::SimTest {
 protected:
  const char* Scenario() const override { return "disk-health.json"; }
  static int Command(const std::vector<std::string>& words) {
    std::vector<const char*> args;
    for (const std::string& w : words) args.push_back(w.c_str());
    return nvlsim_device_command("disk-health", args.data(), static_cast<int>(args.size()));
  }
  static NvlIdePassthroughRequest Smart(uint32_t disk, uint8_t features) {
    NvlIdePassthroughRequest r;
    std::memset(&r, 0, sizeof r);
    r.device_id = disk;
    r.features = features;
    r.lba_mid = 0x4F;
    r.lba_high = 0xC2;
    r.device = 0xA0;
    r.command = 0xB0;
    r.read_data11 = r.read_data12 = 1;
    return r;
  }
  // LOG SENSE of a page: the reply's status and the bytes returned.
  static int LogSense(uint32_t disk, uint8_t page, std::vector<uint8_t>* out) {
    uint8_t block[sizeof(NvlScsiPassthroughRequest)] = {};
    NvlScsiPassthroughRequest r;
    std::memset(&r, 0, sizeof r);
    r.device_id = disk;
    r.direction = 1;
    r.cdb_length = 10;
    r.cdb[0] = 0x4D;
    r.cdb[2] = static_cast<uint8_t>(0x40 | page);
    r.cdb[8] = 252;
    r.data_length = 252;
    std::memcpy(block, &r, sizeof r);
    std::vector<uint8_t> reply(260, 0);
    if (nvl_scsi_passthrough(reinterpret_cast<NvlScsiPassthroughRequest*>(block), sizeof block, reply.data(),
                             static_cast<uint32_t>(reply.size())) != 0)
      return -1;
    uint32_t length = 0;
    std::memcpy(&length, &reply[4], 4);
    out->assign(reply.begin() + 8, reply.begin() + 8 + length);
    return reply[0];
  }
};

TEST_F(DiskHealthSim, SmartAnswersFollowCommands) {
  const std::vector<uint32_t> disks = Disks();
  ASSERT_EQ(disks.size(), 4u);
  NvlIdePassthroughRequest r = Smart(disks[0], 0xD0);
  ASSERT_EQ(nvl_ide_pass_through(&r), 0);
  EXPECT_EQ(r.data[2 + 12 * 3], 194);
  EXPECT_EQ(r.data[2 + 12 * 3 + 5], 38);  // raw temperature
  ASSERT_EQ(Command({"set-smart", "ZBH00001", "5", "10"}), 0);
  ASSERT_EQ(Command({"set-temp", "ZBH00001", "70"}), 0);
  r = Smart(disks[0], 0xD0);
  ASSERT_EQ(nvl_ide_pass_through(&r), 0);
  EXPECT_EQ(r.data[2 + 12 * 1 + 3], 10);
  EXPECT_EQ(r.data[2 + 12 * 3 + 5], 70);
  r = Smart(disks[0], 0xDA);
  ASSERT_EQ(nvl_ide_pass_through(&r), 0);
  EXPECT_EQ(r.out_lba_mid, 0xF4);
  EXPECT_EQ(r.out_lba_high, 0x2C);
  // S.M.A.R.T. off: no data until it is enabled again (the change is kept by the machine).
  r = Smart(disks[1], 0xD0);
  EXPECT_NE(nvl_ide_pass_through(&r), 0);
  r = Smart(disks[1], 0xD8);
  ASSERT_EQ(nvl_ide_pass_through(&r), 0);
  nvl_dev_deinit();
  ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
  r = Smart(disks[1], 0xD0);
  EXPECT_EQ(nvl_ide_pass_through(&r), 0);
  EXPECT_EQ(nvl_do_smart_per_device(disks[0]), 0);
}

TEST_F(DiskHealthSim, LogPagesPerDisk) {
  const std::vector<uint32_t> disks = Disks();
  std::vector<uint8_t> page;
  ASSERT_EQ(LogSense(disks[2], 0x00, &page), 0);
  EXPECT_EQ(page.size(), 4u + 9u);
  ASSERT_EQ(LogSense(disks[3], 0x00, &page), 0);
  EXPECT_EQ(std::vector<uint8_t>(page.begin() + 4, page.end()), (std::vector<uint8_t>{0, 3, 47}));
  EXPECT_EQ(LogSense(disks[3], 0x0D, &page), 2);  // not kept by that disk: check condition
  ASSERT_EQ(LogSense(disks[2], 0x0D, &page), 0);
  EXPECT_EQ(page[9], 41);
  ASSERT_EQ(Command({"set-ie", "ZBH00003", "0x5d", "0x10"}), 0);
  ASSERT_EQ(LogSense(disks[2], 0x2F, &page), 0);
  EXPECT_EQ(page[8], 0x5D);
  EXPECT_EQ(page[9], 0x10);
  EXPECT_EQ(LogSense(disks[0], 0x00, &page), 2);  // SATA disks keep no log pages
}

TEST_F(DiskHealthSim, BadSectorsFoundAndRepaired) {
  const uint32_t disk = Disks()[1];
  EXPECT_EQ(nvl_verify_data_block_v2(disk, 0, 0, 128), 0);
  ASSERT_EQ(Command({"add-bad-sectors", "ZBH00002", "100", "3"}), 0);
  EXPECT_EQ(nvl_verify_data_block_v2(disk, 0, 0, 128), 1);
  EXPECT_EQ(nvl_verify_data_block_v2(disk, 101, 0, 1), 1);
  EXPECT_EQ(nvl_verify_data_block_v2(disk, 103, 0, 1), 0);
  EXPECT_EQ(nvl_rebuild_data_block_v2(disk, 101, 0, 1), 0);
  EXPECT_EQ(nvl_verify_data_block_v2(disk, 101, 0, 1), 0);
  EXPECT_EQ(nvl_verify_data_block_v2(disk, 100, 0, 1), 1);
}

TEST_F(DiskHealthSim, VerifyTakesItsTimeAtTheDiskPace) {
  const std::vector<uint32_t> disks = Disks();
  auto timed = [&](uint32_t disk, uint32_t lba, uint32_t count, int* result) {
    const auto start = std::chrono::steady_clock::now();
    *result = nvl_verify_data_block_v2(disk, lba, 0, count);
    return std::chrono::steady_clock::now() - start;
  };
  using std::chrono::milliseconds;
  int r = -1;
  // 2,560 sectors at 12,800 a second take at least 200 ms; the answer is the same as without a pace.
  ASSERT_EQ(Command({"add-bad-sectors", "ZBH00002", "1000", "1"}), 0);
  ASSERT_EQ(Command({"set-verify-pace", "ZBH00002", "12800"}), 0);
  EXPECT_GE(timed(disks[1], 0, 2560, &r), milliseconds(200));
  EXPECT_EQ(r, 1);
  EXPECT_GE(timed(disks[1], 2560, 1280, &r), milliseconds(100));
  EXPECT_EQ(r, 0);
  // Short verifies (5 ms each) keep the pace together: 40 of them take at least 195 ms (the last
  // 5 ms may still be owed).
  const auto run = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(nvl_verify_data_block_v2(disks[1], 8192 + 64 * i, 0, 64), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - run, milliseconds(195));
  // Bounds below are far under what a million sectors would take at this pace (78 s).
  // A refused range is not paced, nor is a repair.
  EXPECT_LT(timed(disks[1], 1000, 1048576, &r), milliseconds(10000));
  EXPECT_EQ(r, -1);
  EXPECT_EQ(nvl_rebuild_data_block_v2(disks[1], 1000, 0, 1), 0);
  // The pace is the disk's own: another disk verifies at once; pace 0 takes this one back.
  EXPECT_LT(timed(disks[0], 0, 1000000, &r), milliseconds(10000));
  EXPECT_EQ(r, 1);  // its listed sectors 130 and 700000
  ASSERT_EQ(Command({"set-verify-pace", "ZBH00002", "0"}), 0);
  EXPECT_LT(timed(disks[1], 0, 1000000, &r), milliseconds(10000));
  EXPECT_EQ(r, 0);
}

TEST_F(DiskHealthSim, CommandsRefuseBadArguments) {
  const std::vector<std::vector<std::string>> refused = {
      {"set-smart", "ZBH00001", "0", "5"},       // id 0
      {"set-smart", "ZBH00001", "5", "256"},     // value too large
      {"set-smart", "NOSUCH", "5", "5"},         // no such disk
      {"set-smart", "ZBH00003", "5", "5"},       // a SAS disk has no attributes
      {"set-temp", "ZBH00001"},                  // missing value
      {"set-ie", "ZBH00003", "0x5d", "x"},       // not a number
      {"add-bad-sectors", "ZBH00001", "1048575", "2"},  // past the end
      {"add-bad-sectors", "ZBH00001", "0", "0"},  // no sectors
      {"explode", "ZBH00001"},
      {"set-verify-pace", "ZBH00001"},                   // missing pace
      {"set-verify-pace", "ZBH00001", "-5"},             // negative
      {"set-verify-pace", "ZBH00001", "1000000001"},     // beyond the largest pace
      {"set-verify-pace", "NOSUCH", "100"},
  };
  for (const auto& words : refused) EXPECT_NE(Command(words), 0) << words[0] << " " << words.back();
  EXPECT_EQ(Command({"set-temp", "0x100", "50"}), 0);  // by device id
}

TEST_F(DiskHealthSim, ScenarioChecksTheProfile) {
  const std::string path = dir_ + "/health.json";
  auto scenario = [&](const std::string& health) {
    std::ofstream(path) << R"({"drivers": [{"name": "nvliop", "controllers": [{"scsi_port": 0,
        "model": "ZephonBay 5805A", "disks": [{"channel": 0, "health": )" +
                               health + R"(}]}]}]})";
    setenv("NVLIO_SCENARIO", path.c_str(), 1);
    return nvlsim_reset();
  };
  struct Case {
    const char* health;
    bool accepted;
  } cases[] = {
      {R"({"smart": "disabled", "temperature": 50})", true},
      {R"({"attributes": [{"id": 5, "value": 1, "threshold": 36}]})", true},
      {R"({"smart": "maybe"})", false},
      {R"({"attributes": [{"id": 0}]})", false},
      {R"({"temperature": 300})", false},
      {R"({"defects": -1})", false},
      {R"([1])", false},
      {R"({"verify_pace": 20000})", true},
      {R"({"verify_pace": -1})", false},
      {R"({"verify_pace": "fast"})", false},
      {R"({"verify_pace": 1000000001})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(scenario(c.health) == 0, c.accepted) << c.health;
}

}  // namespace
