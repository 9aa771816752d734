// Wall time of one-shot "nvlshell -u RAID -p nvl query devices" against zbnode on a simulated
// controller with 256 disks: each run is a whole process (start, card list, login, command,
// logout). Everything lives in a private temporary folder; the server listens on loopback only.
//
//   build/bench/bench_shell [runs]     (default 30 runs)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/client/tests/shell_runner.h"
#include "tests/support/free_port.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace {

// One driver "nvliop", one controller, `disks` disks of 1000 GB, 8 per channel, no arrays.
std::string Scenario(int disks) {
  std::string text = "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"version\": \"0x02010000\", "
                     "\"controllers\": [{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"channels\": " +
                     std::to_string((disks + 7) / 8) + ", \"disks\": [";
  for (int i = 0; i < disks; ++i) {
    char disk[200];
    snprintf(disk, sizeof disk,
             "%s{\"channel\": %d, \"slot\": %d, \"model\": \"ZB-HD1000S\", \"serial\": \"ZBB%05d\", "
             "\"capacity_gb\": 1000}",
             i ? ", " : "", i / 8, i % 8, i);
    text += disk;
  }
  return text + "], \"arrays\": []}]}]}";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
  zb::test::TempFolder folder;
  if (!folder.Ok()) return 1;
  int port = 0, eventPort = 0;
  if (!zb::test::FindFreePorts(&port, &eventPort)) return 1;
  std::vector<std::string> env = zb::shell::test::ShellEnvironment(folder, port);
  folder.WriteFile(folder.Sub("bench.json"), Scenario(256));
  env.push_back("NVLIO_SCENARIO=" + folder.Sub("bench.json"));
  zb::test::Program sim;
  if (!sim.Start(zb::test::BinaryPath("nvlsim"), {"reset"}, env, folder.Sub("sim.out")) || !sim.Wait(30000) ||
      sim.ExitCode() != 0) {
    fprintf(stderr, "nvlsim reset failed\n");
    return 1;
  }
  zb::test::Program server;
  if (!server.Start(zb::test::BinaryPath("zbnode"),
                    {"0", "new", std::to_string(port), std::to_string(eventPort), "0", "nvliop"}, env,
                    folder.Sub("zbnode.out")) ||
      !zb::test::WaitForPort(port, 20000)) {
    fprintf(stderr, "zbnode did not start\n");
    return 1;
  }
  std::vector<double> ms;
  size_t outputSize = 0;
  int failed = 0;
  zb::shell::test::RunShellProgram({"-u", "RAID", "-p", "nvl", "query", "devices"}, env, "", folder);  // warm-up
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    zb::shell::test::RunResult r =
        zb::shell::test::RunShellProgram({"-u", "RAID", "-p", "nvl", "query", "devices"}, env, "", folder);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    outputSize = r.output.size();
    if (r.exitCode != 0) ++failed;
  }
  server.Signal(SIGTERM);
  server.Wait(20000);
  std::sort(ms.begin(), ms.end());
  printf("one-shot 'query devices', 256 disks, %d runs: min %.1f ms, median %.1f ms, p90 %.1f ms, max %.1f ms\n",
         runs, ms.front(), ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
  printf("output %zu bytes; %d runs ended non-zero%s\n", outputSize, failed,
         failed ? " (the server's command interpreter may not answer commands yet)" : "");
  return 0;
}
