// The nvlsim program: its commands change the machine that the library sees, and wrong words,
// unknown devices and bad numbers end with a clear message and a non-zero exit status.
#include <sys/stat.h>

#include "nvlio/tests/sim_fixture.h"

namespace {

using nvltest::NvlsimPath;
using nvltest::SimTest;

class NvlsimTool : public SimTest {
 protected:
  int Run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    args.insert(args.begin(), NvlsimPath());
    return RunProgram(args, out, err);
  }
};

TEST_F(NvlsimTool, RefusesWhatItCannotDo) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{}, 2, "no command"},
      {{"explode"}, 2, "unknown command \"explode\""},
      {{"show", "extra"}, 2, "show takes no arguments"},
      {{"fail-disk"}, 2, "needs one DISK"},
      {{"fail-disk", "NOSUCHSERIAL"}, 1, "no disk with serial number \"NOSUCHSERIAL\""},
      {{"fail-disk", "0x7777"}, 1, "no such disk"},
      {{"fail-disk", "0xZZ"}, 1, "is not a device id"},
      {{"pull-disk", "0x0"}, 1, "is not a device id"},
      {{"insert-disk", "ZB1A0001"}, 1, "already plugged in"},
      {{"fail-call", "nvl_frobnicate", "2"}, 1, "unknown library function \"nvl_frobnicate\""},
      {{"fail-call", "nvl_get_event", "-1"}, 2, "is not a count"},
      {{"fail-call", "nvl_get_event"}, 2, "needs NAME and N"},
      {{"lose-driver", "x"}, 2, "is not an instance number"},
      {{"lose-driver", "5"}, 1, "no such driver instance"},
      {{"advance-clock", "soon"}, 2, "is not a duration"},
      {{"in-use", "ZB1A0001", "maybe"}, 2, "yes or no"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    std::string err;
    EXPECT_EQ(Run(c.args, nullptr, &err), c.status);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// Showing the machine only reads: a state folder that does not exist is not made.
TEST_F(NvlsimTool, ShowMakesNoStateFolder) {
  const std::string missing = dir_ + "/absent/state";
  const char* before = std::getenv("NVLIO_STATE_DIR");
  const std::string kept = before != nullptr ? before : "";
  setenv("NVLIO_STATE_DIR", missing.c_str(), 1);
  std::string err;
  const int status = Run({"show"}, nullptr, &err);
  if (before != nullptr) setenv("NVLIO_STATE_DIR", kept.c_str(), 1); else unsetenv("NVLIO_STATE_DIR");
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("no simulated machine in " + missing), std::string::npos) << err;
  struct stat st;
  EXPECT_NE(stat((dir_ + "/absent").c_str(), &st), 0) << "show made the folder";
}

// Nor is the system folder above the default state folder.
TEST_F(NvlsimTool, ShowMakesNoSystemFolder) {
  const std::string missing = dir_ + "/absent-system/a/b";
  const char* state = std::getenv("NVLIO_STATE_DIR");
  const std::string keptState = state != nullptr ? state : "";
  const char* system = std::getenv("NVLZB_SYSTEM_DIR");
  const std::string keptSystem = system != nullptr ? system : "";
  unsetenv("NVLIO_STATE_DIR");
  setenv("NVLZB_SYSTEM_DIR", missing.c_str(), 1);
  std::string err;
  const int status = Run({"show"}, nullptr, &err);
  if (state != nullptr) setenv("NVLIO_STATE_DIR", keptState.c_str(), 1);
  if (system != nullptr) setenv("NVLZB_SYSTEM_DIR", keptSystem.c_str(), 1); else unsetenv("NVLZB_SYSTEM_DIR");
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("no simulated machine in " + missing + "/nvlsim"), std::string::npos) << err;
  struct stat st;
  EXPECT_NE(stat((dir_ + "/absent-system").c_str(), &st), 0) << "show made the system folder";
}

TEST_F(NvlsimTool, CommandsChangeTheMachineTheLibrarySees) {
  std::string out;
  ASSERT_EQ(Run({"show"}, &out), 0);
  EXPECT_NE(out.find("ZB1A0001"), std::string::npos);
  EXPECT_NE(out.find("ZephonBay 5805A"), std::string::npos);
  const uint32_t disk = Disks().at(0);

  ASSERT_EQ(Run({"pull-disk", "ZB1A0001"}), 0);
  EXPECT_EQ(Disks().size(), 7u);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", disk);
  ASSERT_EQ(Run({"insert-disk", hex}), 0);
  EXPECT_EQ(Disks().size(), 8u);
  ASSERT_EQ(Run({"fail-disk", hex}), 0);
  EXPECT_TRUE(Info(disk).disk.flags & NVL_DISK_DISABLED);

  ASSERT_EQ(Run({"lose-driver"}), 0);
  EXPECT_EQ(nvl_get_version(0), 0xFFFFFFFFu);
  ASSERT_EQ(Run({"restore-driver", "0"}), 0);
  EXPECT_EQ(nvl_get_version(0), 0x02010000u);

  ASSERT_EQ(Run({"fail-call", "nvl_get_controller_count", "1"}), 0);
  EXPECT_LT(nvl_get_controller_count(0), 0);
  EXPECT_EQ(nvl_get_controller_count(0), 1);

  uint64_t before = 0, after = 0;
  ASSERT_EQ(nvlsim_clock(&before), 0);
  ASSERT_EQ(Run({"advance-clock", "90000"}), 0);
  ASSERT_EQ(nvlsim_clock(&after), 0);
  EXPECT_EQ(after - before, 90000u);

  ASSERT_EQ(Run({"reset"}), 0);
  EXPECT_FALSE(Info(disk).disk.flags & NVL_DISK_DISABLED) << "a fresh machine";
}

}  // namespace
