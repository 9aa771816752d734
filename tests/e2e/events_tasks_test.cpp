// zbnode end to end with the simulated controller: a disk that fails reaches the event log within
// a monitor pass, and a stored daily verify starts on the controller at its time of day.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/zbnode_machine.h"

namespace {

using namespace std::chrono_literals;

using zb::test::Eventually;
using zb::test::ReadAll;

// The local time of t packed as the task file keeps times.
uint32_t Packed(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return static_cast<uint32_t>(tm.tm_sec) | static_cast<uint32_t>(tm.tm_min) << 6 |
         static_cast<uint32_t>(tm.tm_mon + 1) << 12 | static_cast<uint32_t>(tm.tm_hour) << 16 |
         static_cast<uint32_t>(tm.tm_mday) << 22 | static_cast<uint32_t>((tm.tm_year + 1900 - 2000) % 32) << 27;
}

// One 253-byte task slot: a daily verify of the array named `key`, starting at `start`.
std::string DailyVerifySlot(const char* name, const char* key, uint32_t created, uint32_t start) {
  std::string slot(253, '\0');
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&slot[at], &v, 4); };
  std::memcpy(&slot[4], name, std::strlen(name));
  std::memcpy(&slot[68], key, std::strlen(key));
  put32(128, 0x1 | 0x4 | 0x200);  // verify, enabled, daily
  std::memcpy(&slot[197], key, std::strlen(key));
  put32(229, created);
  put32(233, created);
  put32(237, start);
  put32(241, 0xFFFFFFFFu);
  put32(245, 1);  // every day
  return slot;
}

class EventsTasksTest : public zb::test::ZbnodeMachineTest {
 protected:
  void StartServer() {
    AddEnvironment("NVLZB_MONITOR_PASS_MS=200");
    UseScenario(zb::test::RepoPath("nvlio/scenarios/array-states.json"));
    ASSERT_TRUE(ResetSimulator());
    ASSERT_TRUE(ZbnodeMachineTest::StartServer());
  }
  std::string Log() { return ReadAll(folder.SystemDir() + "/nvlzb_nvliop.log"); }
};

TEST_F(EventsTasksTest, FailedDiskIsLogged) {
  StartServer();
  ASSERT_EQ(Sim({"fail-disk", "ZS000001"}), 0);
  EXPECT_TRUE(Eventually([&] { return Log().find("ZS000001' at Controller1-Channel1 failed.") != std::string::npos; }))
      << Log();
}

TEST_F(EventsTasksTest, StoredDailyVerifyStartsAtItsTime) {
  const std::time_t now = std::time(nullptr);
  const std::time_t start = now + 6;
  ASSERT_TRUE(folder.WriteFile(folder.SystemDir() + "/nvlzbtask.dat",
                               DailyVerifySlot("nightly verify", "Normal_R1", Packed(now - 3600), Packed(start))));
  StartServer();
  EXPECT_TRUE(Eventually([&] { return Log().find("Scheduled task (nightly verify) started.") != std::string::npos; },
                         25s))
      << Log();
  EXPECT_GE(std::time(nullptr), start - 4) << "not before its time";
}

}  // namespace
