// Fuzz target of the command interpreter: the input is a few command lines (separated by line
// feeds), each run as cli.cgi runs it (preparation, then the command) against the simulated
// controller of a private folder. Every reply must stay within its buffer and end with its
// terminator. The machine is built afresh every 64 inputs so that created arrays do not pile up.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/cli/cli_interpreter.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/model/raid_system.h"

using namespace zb;

namespace {

// One controller of eight disks on their own ports, with a RAID 1 and a RAID 5.
const char* kScenario =
    "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"controllers\": [{\"scsi_port\": 0, "
    "\"recovery_area\": false, \"channels\": 8, \"disks\": ["
    "{\"channel\": 0, \"slot\": 0}, {\"channel\": 1, \"slot\": 0}, {\"channel\": 2, \"slot\": 0}, "
    "{\"channel\": 3, \"slot\": 0}, {\"channel\": 4, \"slot\": 0}, {\"channel\": 5, \"slot\": 0}, "
    "{\"channel\": 6, \"slot\": 0}, {\"channel\": 7, \"slot\": 0}], \"arrays\": ["
    "{\"level\": \"RAID 1\", \"name\": \"Pair\", \"members\": [0, 1]}, "
    "{\"level\": \"RAID 5\", \"name\": \"Par\", \"members\": [2, 3, 4]}]}]}]}";

void Setup() {
  char folder[] = "/tmp/zb-cli-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  const std::string base = folder;
  for (const char* sub : {"/program", "/system", "/run", "/state", "/tmp"}) {
    if (mkdir((base + sub).c_str(), 0700) != 0) std::abort();
  }
  const std::string scenario = base + "/scenario.json";
  std::FILE* f = std::fopen(scenario.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fputs(kScenario, f);
  std::fclose(f);
  setenv("NVLZB_PROGRAM_DIR", (base + "/program").c_str(), 1);
  setenv("NVLZB_SYSTEM_DIR", (base + "/system").c_str(), 1);
  setenv("NVLZB_RUN_DIR", (base + "/run").c_str(), 1);
  setenv("NVLIO_STATE_DIR", (base + "/state").c_str(), 1);
  setenv("TMPDIR", (base + "/tmp").c_str(), 1);
  setenv("NVLIO_SCENARIO", scenario.c_str(), 1);
  setenv("NVLIO_CLOCK", "manual", 1);
  SetServerDriver("nvliop", 0);
  if (nvl_dev_init("\\\\.\\scsi0:", 1) != 0) std::abort();
  BuildDataPaths();
  RaidSystem::GetInstance();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int runs = 0;
  if (++runs % 64 == 0) {
    nvlsim_reset();
    RaidSystem::GetInstance()->Invalidate();
  }
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<char> output(kCliOutputSize);
  size_t start = 0;
  for (int line = 0; line < 4 && start <= input.size(); ++line) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string text = input.substr(start, end - start);
    start = end + 1;
    // The rights word comes from the line's length so that refused commands are reached too.
    const uint32_t rights = text.size() % 5 == 0 ? 0x10000000u : 0xFFFFFFFFu;
    std::memset(output.data(), 0, output.size());
    PrepareCli();
    ExecuteCliCommand(text.c_str(), output.data(), output.size(), rights, "fuzz");
    if (output.back() != 0 || std::strlen(output.data()) >= output.size()) std::abort();
    if (end >= input.size()) break;
  }
  return 0;
}
