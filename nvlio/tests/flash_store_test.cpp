// The controllers' flash kept in a file of its own beside the machine's state: writes reach the
// file, state saves and flash saves of two processes lose nothing, a damaged flash file is reported
// and reads erased, and state saved with its flash inside is still read.
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "nvlio/tests/sim_fixture.h"

namespace {

using nvltest::SimTest;

class FlashStore : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    uint32_t base = 0, end = 0;
    ASSERT_EQ(nvl_flash_read_buf(0, NVL_FLASH_AREA_BASE, &base, 4), 0);
    ASSERT_EQ(nvl_flash_read_buf(0, NVL_FLASH_AREA_END, &end, 4), 0);
    area_ = static_cast<int>(end - base);
  }

  static int WriteEnabled(int offset, const std::vector<uint8_t>& bytes) {
    const uint8_t on = 15, off = 0;
    if (nvl_flash_write_buf(0, NVL_FLASH_WRITE_ENABLE, &on, 1) != 0) return -1;
    const int r = nvl_flash_write_buf(0, offset, bytes.data(), static_cast<int>(bytes.size()));
    if (nvl_flash_write_buf(0, NVL_FLASH_WRITE_ENABLE, &off, 1) != 0) return -1;
    return r;
  }

  static std::vector<uint8_t> Read(int offset, int length) {
    std::vector<uint8_t> back(static_cast<size_t>(length), 0);
    EXPECT_EQ(nvl_flash_read_buf(0, offset, back.data(), length), 0);
    return back;
  }

  std::string StatePath() const { return dir_ + "/state/state.json"; }
  std::string FlashPath() const { return dir_ + "/state/flash.bin"; }

  // Replaces a file of the state folder by rename, as another process saving would.
  static void Replace(const std::string& path, const std::string& data) {
    {
      std::ofstream out(path + ".new", std::ios::binary);
      out << data;
    }
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  }

  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  int area_ = 0;
};

TEST_F(FlashStore, FlashLivesInItsOwnFileAndSurvivesStateSaves) {
  const std::vector<uint8_t> piece(1024, 0x5A);
  ASSERT_EQ(WriteEnabled(area_ + 2048, piece), 0);
  EXPECT_TRUE(std::filesystem::exists(FlashPath()));
  EXPECT_EQ(Slurp(StatePath()).find("flash_pages"), std::string::npos) << "the state file carries no flash";

  // A change of the machine saves the state file only; the flash stays.
  ASSERT_TRUE(NVL_ID_VALID(Create(NVL_RAID_0, {Disks().at(0)}, "Keep")));
  EXPECT_EQ(Read(area_ + 2048, 1024), piece);

  // Both files are read afresh once the state file was replaced behind the library's back.
  Replace(StatePath(), Slurp(StatePath()));
  EXPECT_EQ(Read(area_ + 2048, 1024), piece);
  EXPECT_EQ(Read(area_ + 1024, 4)[0], 0xFF) << "unwritten flash reads erased";
  EXPECT_EQ(Arrays().size(), 1u);
  const uint8_t on = 15;
  EXPECT_NE(nvl_flash_write_buf(0, area_, piece.data(), 1024), 0) << "the write-enable was reset to 0";
  ASSERT_EQ(nvl_flash_write_buf(0, NVL_FLASH_WRITE_ENABLE, &on, 1), 0);
  Replace(StatePath(), Slurp(StatePath()));
  EXPECT_EQ(nvl_flash_write_buf(0, area_, piece.data(), 1024), 0) << "the write-enable is kept with the flash";
}

TEST_F(FlashStore, FlashAndStateChangesOfTwoProcessesLoseNothing) {
  const std::vector<uint32_t> disks = Disks();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int bad = 0;
    for (int i = 0; i < 16; ++i) {
      const std::vector<uint8_t> piece(1024, static_cast<uint8_t>(i + 1));
      if (WriteEnabled(area_ + 1024 * i, piece) != 0) ++bad;
    }
    _exit(bad);
  }
  int made = 0;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "P" + std::to_string(i);
    if (NVL_ID_VALID(Create(NVL_RAID_0, {disks.at(static_cast<size_t>(i % 2))}, name.c_str(), 20000000))) ++made;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(made, 8);
  EXPECT_EQ(Arrays().size(), 8u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Read(area_ + 1024 * i, 1024), std::vector<uint8_t>(1024, i + 1)) << i;
}

TEST_F(FlashStore, DamagedFlashFileIsReportedKeptAndReadsErased) {
  ASSERT_EQ(WriteEnabled(area_, std::vector<uint8_t>(1024, 0x11)), 0);
  ASSERT_TRUE(NVL_ID_VALID(Create(NVL_RAID_0, {Disks().at(0)}, "Stays")));
  const std::string good = Slurp(FlashPath());
  for (const std::string& bad : {std::string("NVLFLSH1"), good.substr(0, good.size() - 1), good + "x",
                                 std::string("garbage of another kind")}) {
    Replace(FlashPath(), bad);
    testing::internal::CaptureStderr();
    const std::vector<uint8_t> back = Read(area_, 1024);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(back, std::vector<uint8_t>(1024, 0xFF)) << bad.size();
    EXPECT_NE(err.find(FlashPath()), std::string::npos) << err;
    EXPECT_EQ(Slurp(FlashPath() + ".bad"), bad);
    EXPECT_EQ(Arrays().size(), 1u) << "the rest of the machine is kept";
    // The erased flash was saved: it is read without complaint and can be written again.
    ASSERT_EQ(WriteEnabled(area_, std::vector<uint8_t>(1024, 0x11)), 0);
  }
}

TEST_F(FlashStore, StateSavedWithItsFlashInsideIsRead) {
  // State written before the flash had a file of its own carried the pages (hex) in the controller.
  nlohmann::json j = nlohmann::json::parse(Slurp(StatePath()));
  const int page = area_ / 4096;
  j["controllers"][0]["flash_pages"] = {{std::to_string(page), std::string(8192, 'a')}};
  j["controllers"][0]["flash_write_enabled"] = false;
  std::filesystem::remove(FlashPath());
  Replace(StatePath(), j.dump());
  EXPECT_EQ(Read(area_, 16), std::vector<uint8_t>(16, 0xAA));
  // The first flash write moves it into the flash file and keeps the old pages.
  ASSERT_EQ(WriteEnabled(area_ + 1024, std::vector<uint8_t>(1024, 0x22)), 0);
  Replace(StatePath(), Slurp(StatePath()));
  EXPECT_EQ(Read(area_, 16), std::vector<uint8_t>(16, 0xAA));
  EXPECT_EQ(Read(area_ + 1024, 16), std::vector<uint8_t>(16, 0x22));
}

}  // namespace
