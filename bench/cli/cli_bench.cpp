// Time of one cli.cgi request (POST, the command, the reply read to its end) for "query devices"
// and "query arrays" against a real zbnode on loopback, over simulated controllers of 8 and 256
// disks (with 2 and 32 arrays). Each machine lives in a private temporary folder; nothing outside
// it is written. Run by hand: build/bench/bench_cli (zbnode from build/bin).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace {

// A scenario of `disks` disks (8 per channel) and one array per 8 disks: RAID 1, RAID 5, RAID 0.
// The recovery area is on, as on a real controller, unless ZB_BENCH_NO_RECOVERY_AREA=1.
std::string Scenario(int disks) {
  const char* off = std::getenv("ZB_BENCH_NO_RECOVERY_AREA");
  std::string text =
      std::string("{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"controllers\": [{\"scsi_port\": 0, ") +
      (off != nullptr && std::string(off) == "1" ? "\"recovery_area\": false, " : "") + "\"channels\": " +
      std::to_string((disks + 7) / 8) + ", \"disks\": [";
  for (int i = 0; i < disks; ++i) {
    char disk[160];
    std::snprintf(disk, sizeof disk, "%s{\"channel\": %d, \"slot\": %d, \"serial\": \"ZBB%05d\", \"capacity_gb\": 1000}",
                  i ? ", " : "", i / 8, i % 8, i);
    text += disk;
  }
  text += "], \"arrays\": [";
  for (int a = 0; a < disks / 8; ++a) {
    const int f = 8 * a;
    std::string members;
    const char* level = "RAID 0";
    switch (a % 3) {
      case 0: level = "RAID 1"; members = std::to_string(f) + "," + std::to_string(f + 1); break;
      case 1: level = "RAID 5"; members = std::to_string(f) + "," + std::to_string(f + 1) + "," + std::to_string(f + 2); break;
      default: members = std::to_string(f) + "," + std::to_string(f + 1); break;
    }
    text += std::string(a ? ", " : "") + "{\"level\": \"" + level + "\", \"name\": \"B" + std::to_string(a) +
            "\", \"members\": [" + members + "], \"capacity_gb\": 10}";
  }
  return text + "]}]}]}";
}

std::string ElementText(const std::string& xml, const std::string& name) {
  const size_t at = xml.find("<" + name + ">");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 2;
  return xml.substr(from, xml.find("</" + name + ">", from) - from);
}

// One running server over a machine of `disks` disks, logged in.
struct Server {
  zb::test::TempFolder folder;
  zb::test::Program program;
  int port = 0;
  std::string sid;
  bool ok = false;

  explicit Server(int disks) {
    int eventPort = 0;
    if (!folder.Ok() || !zb::test::FindFreePorts(&port, &eventPort)) return;
    const std::string scenario = folder.Sub("scenario.json");
    if (!folder.WriteFile(scenario, Scenario(disks))) return;
    std::vector<std::string> env = folder.Environment();
    env.push_back("NVLIO_SCENARIO=" + scenario);
    if (!program.Start(zb::test::BinaryPath("zbnode"),
                       {"0", "new", std::to_string(port), std::to_string(eventPort), "0", "nvliop"}, env,
                       folder.Sub("zbnode.out"))) {
      return;
    }
    if (!zb::test::WaitForPort(port, 30000)) return;
    sid = ElementText(Post("/login.cgi", "func=Auth&user=RAID&pwd=nvl").body, "session_id");
    Post("/0/global.cgi", "userid=" + sid);  // the first request of a session opens the driver again
    ok = !sid.empty();
  }
  ~Server() {
    if (program.Running()) {
      program.Signal(SIGTERM);
      program.Wait(20000);
    }
  }
  zb::test::HttpResponse Post(const std::string& target, const std::string& body) {
    const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return zb::test::HttpExchange(port, request, 30000);
  }
};

Server* ServerOf(int disks) {
  static std::map<int, std::unique_ptr<Server>> servers;
  auto& s = servers[disks];
  if (!s) s = std::make_unique<Server>(disks);
  return s.get();
}

void BM_CliQuery(benchmark::State& state, const char* line) {
  Server* server = ServerOf(static_cast<int>(state.range(0)));
  if (!server->ok) {
    state.SkipWithError("zbnode did not start");
    return;
  }
  const std::string body = "userid=" + server->sid + "&func=Sendcmd&cmd=" + line;
  size_t bytes = 0;
  for (auto _ : state) {
    zb::test::HttpResponse r = server->Post("/0/cli.cgi", body);
    if (!r.ok || r.body.find("<res>") == std::string::npos) {
      state.SkipWithError("no command reply");
      return;
    }
    bytes = r.body.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

BENCHMARK_CAPTURE(BM_CliQuery, query_devices, "query devices")->Arg(8)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CliQuery, query_arrays, "query arrays")->Arg(8)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
