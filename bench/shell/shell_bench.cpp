// Wall time of one-shot "nvlshell -u RAID -p nvl query devices" against zbnode on a simulated
// controller with 256 disks: each run is a whole process (start, card list, login, command,
// logout). Then the same four requests made in-process through the shell's own ServerSession,
// each timed from its send to the last byte of its answer: their sum is the server's share of a
// run (the rest is the process start and the client's own work). Everything lives in a private
// temporary folder; the server listens on loopback only.
//
//   build/bench/bench_shell [runs]     (default 30 runs)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/client/server_session.h"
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int CountRows(const std::string& text) {
  int n = 0;
  for (size_t at = text.find("\n1/"); at != std::string::npos; at = text.find("\n1/", at + 1)) ++n;
  return n;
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
  int rows = 0;
  int failed = 0;
  zb::shell::test::RunShellProgram({"-u", "RAID", "-p", "nvl", "query", "devices"}, env, "", folder);  // warm-up
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    zb::shell::test::RunResult r =
        zb::shell::test::RunShellProgram({"-u", "RAID", "-p", "nvl", "query", "devices"}, env, "", folder);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    outputSize = r.output.size();
    rows = CountRows(r.output);
    if (r.exitCode != 0) ++failed;
  }

  // The server's share: the same requests, in-process.
  zb::client::ExchangeOptions options;
  options.connectTimeoutMs = 5000;
  options.receiveTimeoutMs = 60000;
  options.maxBody = 8 * 1024 * 1024;
  std::vector<double> cards, login, command, logout, total;
  for (int i = 0; i < runs; ++i) {
    zb::shell::ServerSession session(port, options);
    auto t0 = std::chrono::steady_clock::now();
    bool ok = session.RefreshCards().outcome == zb::shell::Outcome::kOk;
    cards.push_back(Since(t0));
    auto t1 = std::chrono::steady_clock::now();
    ok = session.Login("RAID", "nvl").outcome == zb::shell::Outcome::kOk && ok;
    login.push_back(Since(t1));
    auto t2 = std::chrono::steady_clock::now();
    zb::shell::Reply reply = session.Command("query devices");
    command.push_back(Since(t2));
    ok = reply.outcome == zb::shell::Outcome::kOk && !reply.commandFailed && ok;
    auto t3 = std::chrono::steady_clock::now();
    ok = session.Logout().outcome == zb::shell::Outcome::kOk && ok;
    logout.push_back(Since(t3));
    total.push_back(Since(t0));
    if (!ok) ++failed;
  }
  server.Signal(SIGTERM);
  server.Wait(20000);
  const double wall = Median(ms);
  std::sort(ms.begin(), ms.end());
  printf("one-shot 'query devices', 256 disks, %d runs: min %.1f ms, median %.1f ms, p90 %.1f ms, max %.1f ms\n",
         runs, ms.front(), ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
  printf("output %zu bytes, %d disk rows; %d runs failed\n", outputSize, rows, failed);
  printf("in-process requests (median): card list %.2f ms, login %.2f ms, query devices %.2f ms, logout %.2f ms; "
         "all four %.2f ms = %.0f %% of the median run\n",
         Median(cards), Median(login), Median(command), Median(logout), Median(total), 100.0 * Median(total) / wall);
  return 0;
}
