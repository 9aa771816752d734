// Test fixture for the device library: a private temporary folder holding the simulated machine's
// state, a manual clock, the scenario of the test, and the device opened. Helpers read records and
// build creation requests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"

namespace nvltest {

// Gives a test its own simulated machine and short ways to query it. SetUp points the environment
// variables at a fresh folder before it opens the device, and TearDown closes the device before it
// deletes that folder. The static helpers take no handle: they work on whichever device
// nvl_dev_init opened last. Environment variables belong to the process, so programs started
// through RunProgram inherit the same folders and scenario.
inline std::string ScenarioPath(const char* file) { return std::string(ZB_SOURCE_DIR) + "/nvlio/scenarios/" + file; }

class SimTest : public ::testing::Test {
 protected:
  // Scenario file of nvlio/scenarios/ for the test, or null for the built-in default.
  virtual const char* Scenario() const { return nullptr; }

  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/nvlio-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* sub : {"state", "sys", "run", "tmp", "prog"}) std::filesystem::create_directories(dir_ + "/" + sub);
    setenv("NVLIO_STATE_DIR", (dir_ + "/state").c_str(), 1);
    setenv("NVLZB_SYSTEM_DIR", (dir_ + "/sys").c_str(), 1);
    setenv("NVLZB_RUN_DIR", (dir_ + "/run").c_str(), 1);
    setenv("NVLZB_PROGRAM_DIR", (dir_ + "/prog").c_str(), 1);
    setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
    setenv("NVLIO_CLOCK", "manual", 1);
    // The variable is cleared when there is no scenario, since an earlier test in the same process
    // may have left it set.
    if (Scenario()) setenv("NVLIO_SCENARIO", ScenarioPath(Scenario()).c_str(), 1);
    else unsetenv("NVLIO_SCENARIO");
    ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
  }

  // Rebuilds the machine from scenario text written into the test's folder.
  void UseScenario(const std::string& text) {
    const std::string path = dir_ + "/scenario.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // nvlsim_reset runs.
    std::ofstream(path) << text;
    setenv("NVLIO_SCENARIO", path.c_str(), 1);
    ASSERT_EQ(nvlsim_reset(), 0) << nvlsim_last_error();
  }

  void TearDown() override {
    nvl_dev_deinit();
    std::error_code ec;
    // The error_code overload keeps a failed deletion from throwing out of the teardown.
    std::filesystem::remove_all(dir_, ec);
  }

  // A failed call marks the test as failed but still returns the record. ASSERT cannot be used
  // here, because it needs a function that returns void.
  static NvlDeviceInfoV4 Info(uint32_t id) {
    NvlDeviceInfoV4 info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    EXPECT_EQ(nvl_get_device_info_v4(id, &info), 0) << "id 0x" << std::hex << id;
    return info;
  }

  // A failed call gives an empty list, the same as a machine without disks, so callers check the
  // count.
  static std::vector<uint32_t> Disks() {
    uint32_t ids[256];
    const int n = nvl_get_physical_devices(ids, 256);
    return n < 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>(ids, ids + n);
  }

  static std::vector<uint32_t> Arrays() {
    uint32_t ids[256];
    const int n = nvl_get_logical_devices(ids, 256);
    return n < 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>(ids, ids + n);
  }

  // Drains the driver event queue.
  static std::vector<NvlDriverEvent> Events() {
    std::vector<NvlDriverEvent> out;
    NvlDriverEvent e;
    while (nvl_get_event(&e) == 0) out.push_back(e);
    return out;
  }

  static std::vector<int> EventTypes(const std::vector<NvlDriverEvent>& events) {
    std::vector<int> types;
    for (const auto& e : events) types.push_back(e.type);
    return types;
  }

  static NvlCreateArrayParamsV3 Request(uint8_t type, std::vector<uint32_t> members, const char* name,
                                        uint64_t capacity = 0, uint8_t flags = 0) {
    NvlCreateArrayParamsV3 p;
    std::memset(&p, 0, sizeof p);
    p.size = sizeof p;
    p.type = type;
    p.member_count = static_cast<uint8_t>(members.size());
    p.block_code = 7;
    p.flags = flags;
    // A longer name is cut to the field, and one that fills it has no ending zero.
    std::memcpy(p.name, name, std::min(std::strlen(name), sizeof p.name));
    p.capacity = capacity;
    for (size_t i = 0; i < members.size(); ++i) p.members[i] = members[i];
    return p;
  }

  // Returns the new array's id without checking it; 0 means that the driver refused.
  static uint32_t Create(uint8_t type, std::vector<uint32_t> members, const char* name, uint64_t capacity = 0,
                         uint8_t flags = 0) {
    NvlCreateArrayParamsV3 p = Request(type, std::move(members), name, capacity, flags);
    return nvl_create_array_v3(&p);
  }

  static uint32_t State(uint32_t array) { return Info(array).array.state & ~NVL_ARRAY_HAS_RECOVERY; }

  // Runs a program of the build with arguments; returns its exit status, its stderr in *err.
  static int RunProgram(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr);

  std::string dir_;
};

inline int SimTest::RunProgram(const std::vector<std::string>& args, std::string* out, std::string* err) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which could
    // otherwise print test output twice. 127 tells the caller that execv failed.
    _exit(127);
  }
  // The parent must drop its write ends, or read would never report the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  auto drain = [](int fd, std::string* to) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
      if (to) to->append(buf, static_cast<size_t>(n));
    close(fd);
  };
  drain(out_pipe[0], out);
  drain(err_pipe[0], err);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string NvlsimPath() { return std::string(ZB_BINARY_DIR) + "/bin/nvlsim"; }

// The built-in default machine with its eight disks at hand, D(0) to D(7) in the driver's order.
class DefaultMachine : public SimTest {
 protected:
  // The base class goes first, because Disks() needs the opened device.
  void SetUp() override {
    SimTest::SetUp();
    disks_ = Disks();
    ASSERT_EQ(disks_.size(), 8u);
  }
  uint32_t D(size_t i) const { return disks_.at(i); }
  std::vector<uint32_t> disks_;
};

}  // namespace nvltest
