// zbnode watches its enclosures: a fan stopped in the simulator is in the event log after one
// enclosure poll (the monitor's 17th pass) and its restart after the next; the VZ518 board gets its
// fault flags; and the enclosure processor's slot table follows the disks and arrays through the
// shipped enclosure script.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/zbnode_machine.h"

namespace {

using namespace std::chrono_literals;

// The text of every event log file below `dir`.
std::string LogText(const std::string& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    std::string content;
    if (entry.is_regular_file() && entry.path().string().find("nvlsim") == std::string::npos &&
        zb::test::ReadWholeFileText(entry.path().string(), &content))
      all += content;
  }
  return all;
}

class EnclosureStatusE2e : public zb::test::ZbnodeMachineTest {
 protected:
  // Starts zbnode on `scenario` with the shipped enclosure script; the monitor makes a pass every
  // 20 ms, so an enclosure poll comes about every third of a second.
  void Start(const std::string& scenario) {
    ASSERT_TRUE(UseEnclosureScript());
    AddEnvironment("NVLZB_MONITOR_PASS_MS=20");
    UseScenario(zb::test::RepoPath(scenario));
    ASSERT_TRUE(ResetSimulator());
    ASSERT_TRUE(StartServer());
  }

  // Waits up to 10 seconds for `check` to hold.
  template <typename F>
  bool Eventually(F check) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (check()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return check();
  }
};

TEST_F(EnclosureStatusE2e, AStoppedFanIsLoggedAndItsRestartToo) {
  Start("nvlio/scenarios/enclosures.json");
  const std::string stopped = "Controller 1, Enclosure: 1, Fan 2 status changed,Fan Speed:'4100'->'0'";
  const std::string started = "Controller 1, Enclosure: 1, Fan 2 status changed,Fan Speed:'0'->'3900'";
  // The first poll after the start only compares with what start-up stored.
  ASSERT_EQ(Sim({"set-element", "0", "0", "3", "1", "0"}), 0);
  EXPECT_TRUE(Eventually([&] { return LogText(folder.SystemDir()).find(stopped) != std::string::npos; }))
      << server_.Output();
  ASSERT_EQ(Sim({"set-element", "0", "0", "3", "1", "3900"}), 0);
  EXPECT_TRUE(Eventually([&] { return LogText(folder.SystemDir()).find(started) != std::string::npos; }))
      << server_.Output();
  const std::string log = LogText(folder.SystemDir());
  EXPECT_EQ(log.find(stopped), log.rfind(stopped)) << "logged once";
}

TEST_F(EnclosureStatusE2e, TheBoardGetsItsFaultFlags) {
  Start("nvlio/scenarios/enclosures.json");
  ASSERT_EQ(Sim({"set-board", "0", "1", "16", "0"}), 0);  // fan 1 of the VZ518 board stops
  EXPECT_TRUE(Eventually([&] { return Show().find("faults 1 0 0 0 1 1") != std::string::npos; })) << Show();
  ASSERT_EQ(Sim({"set-board", "0", "1", "16", "3100"}), 0);
  EXPECT_TRUE(Eventually([&] { return Show().find("faults 0 0 0 0 0 0") != std::string::npos; })) << Show();
}

TEST_F(EnclosureStatusE2e, SlotLightsFollowDisksAndArrays) {
  // enclosure.json: RAID 5 "Shelf" on the disks of channels 0 to 2, a spare on channel 3.
  Start("nvlio/scenarios/enclosure.json");
  EXPECT_TRUE(Eventually([&] { return Show().find("slots 1 1 1 100 0") != std::string::npos; }))
      << "pushed once the enclosure script is ready:\n" << Show();
  ASSERT_EQ(Sim({"fail-disk", "ZE000002"}), 0);
  // The failed member shows disabled (0x2) with the failure of its event (0x40); the spare takes its
  // place and the rebuild runs: needs rebuild (0x200) and a task running (0x4) on every member.
  EXPECT_TRUE(Eventually([&] { return Show().find("slots 204 42 204 204 0") != std::string::npos; }))
      << Show() << server_.Output();
}

}  // namespace
