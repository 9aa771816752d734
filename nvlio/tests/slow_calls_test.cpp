// The simulator's slow-call knob: which calls an NVLIO_SLOW_CALLS text slows, and by how much.
#include "nvlio/sim/slow_calls.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

TEST(SlowCalls, TheTextNamesCallsBusesAndDevices) {
  struct Case {
    const char* setting;
    const char* name;
    int bus;
    int address;
    int ms;
  } cases[] = {
      {nullptr, "nvl_load_flash", -1, -1, 0},
      {"", "nvl_load_flash", -1, -1, 0},
      {"nvl_load_flash=5000", "nvl_load_flash", -1, -1, 5000},
      {"nvl_load_flash=5000", "nvl_load_bios", -1, -1, 0},
      {"nvl_load_flash_x=5000", "nvl_load_flash", -1, -1, 0},
      {"nvl_load_bios=1,nvl_load_flash=2", "nvl_load_flash", -1, -1, 2},
      {"nvl_load_flash=0", "nvl_load_flash", -1, -1, 0},
      // Refused numbers are ignored, and a later entry may still apply.
      {"nvl_load_flash=-1,nvl_load_flash=7", "nvl_load_flash", -1, -1, 7},
      {"nvl_load_flash=12x", "nvl_load_flash", -1, -1, 0},
      {"nvl_load_flash=", "nvl_load_flash", -1, -1, 0},
      {"nvl_load_flash=600001", "nvl_load_flash", -1, -1, 0},
      {"nvl_load_flash", "nvl_load_flash", -1, -1, 0},
      {",,nvl_load_flash=600000,", "nvl_load_flash", -1, -1, 600000},
      // I2C: every bus, one bus, one device on a bus.
      {"nvl_i2c_transaction=200", "nvl_i2c_transaction", 0x40, 0x6C, 200},
      {"nvl_i2c_transaction@40=300", "nvl_i2c_transaction", 0x40, 0x6D, 300},
      {"nvl_i2c_transaction@40=300", "nvl_i2c_transaction", 0x02, 0x02, 0},
      {"nvl_i2c_transaction@40.6C=400", "nvl_i2c_transaction", 0x40, 0x6C, 400},
      {"nvl_i2c_transaction@40.6c=400", "nvl_i2c_transaction", 0x40, 0x6D, 0},
      {"nvl_i2c_transaction@40.6c=400", "nvl_i2c_transaction", 0x41, 0x6C, 0},
      {"nvl_i2c_transaction@40=300", "nvl_i2c_transaction", -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting != nullptr ? c.setting : "(none)") + " / " + c.name);
    EXPECT_EQ(nvlsim::SlowCallMs(c.setting, c.name, c.bus, c.address), c.ms);
  }
}

// A wait of two minutes ends once the end file exists, whether it was there before the call or
// comes while the call waits; the bound (one minute) is far above what either takes.
TEST(SlowCalls, TheEndFileEndsEveryWait) {
  char folder[] = "/tmp/zbslowXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string end = std::string(folder) + "/end";
  ASSERT_EQ(setenv("NVLIO_SLOW_CALLS", "nvl_load_bios=120000", 1), 0);
  ASSERT_EQ(setenv("NVLIO_SLOW_CALLS_END", end.c_str(), 1), 0);
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "the file is there first" : "the file comes during the wait");
    std::thread writer([&] {
      if (!before) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (FILE* f = std::fopen(end.c_str(), "w")) std::fclose(f);
    });
    if (before) writer.join();
    const auto start = std::chrono::steady_clock::now();
    nvlsim::WaitAsSlowCall("nvl_load_bios");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    if (!before) writer.join();
    std::remove(end.c_str());
  }
  unsetenv("NVLIO_SLOW_CALLS");
  unsetenv("NVLIO_SLOW_CALLS_END");
  rmdir(folder);
}

}  // namespace
