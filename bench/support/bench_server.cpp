#include "bench/support/bench_server.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/support/free_port.h"
#include "tests/support/http_client.h"

namespace zb::bench {

std::string MachineScenario(int disks, char serialPrefix, const std::string& arraysJson, bool recoveryArea) {
  if (const char* off = std::getenv("ZB_BENCH_NO_RECOVERY_AREA"); off != nullptr && std::string(off) == "1") {
    recoveryArea = false;
  }
  std::string text = std::string(R"({"clock": "manual", "drivers": [{"name": "nvliop", "controllers": [{"scsi_port": 0, )") +
                     (recoveryArea ? "" : R"("recovery_area": false, )") +
                     R"("model": "ZephonBay 5805A", "channels": 32, "disks": [)";
  for (int i = 0; i < disks; ++i) {
    char disk[160];
    std::snprintf(disk, sizeof disk, "%s{\"channel\": %d, \"slot\": %d, \"serial\": \"%c%07d\", \"capacity_gb\": 1000}",
                  i == 0 ? "" : ",", i % 32, i / 32, serialPrefix, i);
    text += disk;
  }
  return text + "], \"arrays\": [" + arraysJson + "]}]}]}";
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

std::string ElementText(const std::string& xml, const std::string& name) {
  size_t at = xml.find("<" + name + ">");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  return xml.substr(at, xml.find("</" + name + ">", at) - at);
}

BenchServer::~BenchServer() { Stop(); }

bool BenchServer::Start(const std::string& scenarioJson) {
  if (!folder_.Ok()) {
    std::fprintf(stderr, "cannot make the temporary folder\n");
    return false;
  }
  const std::string scenario = folder_.Sub("scenario.json");
  if (!folder_.WriteFile(scenario, scenarioJson)) {
    std::fprintf(stderr, "cannot write the scenario\n");
    return false;
  }
  std::vector<std::string> env = folder_.Environment();
  env.push_back("NVLIO_SCENARIO=" + scenario);
  env.push_back("NVLIO_CLOCK=manual");

  test::Program sim;
  if (!sim.Start(test::BinaryPath("nvlsim"), {"reset"}, env, folder_.Sub("nvlsim.out")) || !sim.Wait(60000) ||
      sim.ExitCode() != 0) {
    std::fprintf(stderr, "nvlsim reset failed: %s\n", sim.ErrorOutput().c_str());
    return false;
  }
  int eventPort = 0;
  if (!test::FindFreePorts(&port_, &eventPort)) {
    std::fprintf(stderr, "no free loopback ports\n");
    return false;
  }
  if (!server_.Start(test::BinaryPath("zbnode"),
                     {"0", "new", std::to_string(port_), std::to_string(eventPort), "0", "nvliop"}, env,
                     folder_.Sub("zbnode.out")) ||
      !test::WaitForPort(port_, 60000)) {
    std::fprintf(stderr, "zbnode did not start\n");
    return false;
  }
  return true;
}

std::string BenchServer::Login() {
  const std::string body = "func=Auth&user=RAID&pwd=nvl";
  test::HttpResponse login = test::HttpExchange(
      port_, "POST /login.cgi HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string sid = ElementText(login.body, "session_id");
  if (sid.empty()) std::fprintf(stderr, "login failed: %s\n", login.head.c_str());
  return sid;
}

void BenchServer::Stop() {
  if (!server_.Running()) return;
  server_.Signal(SIGTERM);
  server_.Wait(20000);
}

}  // namespace zb::bench
