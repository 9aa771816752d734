/*
 * Turns a disk count into the JSON of a simulated machine, runs zbnode on it as a child process
 * and times HTTP requests against it. The scenario builders produce the text that Start writes to
 * the temporary folder; nvlsim then resets the machine from it, and only after that does zbnode
 * start. Login and the request helpers need the port that Start picks. The timing helpers keep no
 * state of their own and work with any port.
 */
#include "bench/support/bench_server.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/free_port.h"
#include "tests/support/http_client.h"

namespace zb::bench {

std::string MachineScenario(int disks, char serialPrefix, const std::string& arraysJson, bool recoveryArea) {
  // Only the exact value "1" counts, and it overrides what the caller passed.
  if (const char* off = std::getenv("ZB_BENCH_NO_RECOVERY_AREA"); off != nullptr && std::string(off) == "1") {
    recoveryArea = false;
  }
  // The "recovery_area" key is written only to switch the area off; otherwise the simulator's own
  // default applies.
  std::string text = std::string(R"({"clock": "manual", "drivers": [{"name": "nvliop", "controllers": [{"scsi_port": 0, )") +
                     (recoveryArea ? "" : R"("recovery_area": false, )") +
                     R"("model": "ZephonBay 5805A", "channels": 32, "disks_behind_enclosures": true, "disks": [)";
  for (int i = 0; i < disks; ++i) {
    char disk[160];
    // Channels fill first, then slots: disk 33 gets channel 1, slot 1, and 256 disks take slots 0
    // to 7 of all 32 channels.
    std::snprintf(disk, sizeof disk, "%s{\"channel\": %d, \"slot\": %d, \"serial\": \"%c%07d\", \"capacity_gb\": 1000}",
                  i == 0 ? "" : ",", i % 32, i / 32, serialPrefix, i);
    text += disk;
  }
  return text + "], \"arrays\": [" + arraysJson + "]}]}]}";
}

std::string BrowserAcceptHeader() { return std::string("Accept: ") + kBrowserAccept + "\r\n"; }

std::string PairedArraysScenario(int disks, char serialPrefix) {
  std::string list;
  // An array needs both its disks to exist: 10 disks give A0 on 0 and 1 and A1 on 8 and 9, while 9
  // disks give A0 alone.
  for (int a = 0, first = 0; first + 1 < disks; first += 8, ++a) {
    char array[128];
    std::snprintf(array, sizeof array, "%s{\"name\": \"A%d\", \"level\": \"RAID 1\", \"members\": [%d, %d]}",
                  a == 0 ? "" : ",", a, first, first + 1);
    list += array;
  }
  return MachineScenario(disks, serialPrefix, list);
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Rounds to the nearest index instead of interpolating: for 10 values and p = 0.5, 0.5 * 9 + 0.5
  // gives index 5, the sixth smallest. The empty check above keeps size() - 1 from wrapping.
  size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

std::string ElementText(const std::string& xml, const std::string& name) {
  size_t at = xml.find("<" + name + ">");
  if (at == std::string::npos) return "";
  // Skips the name and its two angle brackets. An opening tag with attributes is not matched.
  at += name.size() + 2;
  return xml.substr(at, xml.find("</" + name + ">", at) - at);
}

double TimedExchange(test::HttpConnection* connection, const std::string& request, test::HttpResponse* response,
                     int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  if (!connection->SendRaw(request) || !connection->ReadResponse(response, timeoutMs) || response->status != 200) {
    std::fprintf(stderr, "request failed: %s\n", response->head.c_str());
    return -1;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool RunClients(int port, const std::string& request, bool keepAlive, int clients, int requests,
                std::vector<double>* times, size_t* bytes) {
  std::mutex lock;
  // Checked between requests, so after a failure the other threads still finish the exchange they
  // are in.
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&] {
      // Times are gathered per thread and merged once at the end, so the lock never delays a
      // measured request. A thread whose own request fails returns before the merge and adds
      // nothing.
      std::vector<double> mine;
      test::HttpConnection connection;
      if (keepAlive && !connection.Connect(port)) {
        std::fprintf(stderr, "cannot connect to port %d\n", port);
        failed = true;
        return;
      }
      size_t size = 0;
      for (int i = 0; i < requests && !failed; ++i) {
        test::HttpResponse r;
        double ms = -1;
        if (keepAlive) {
          ms = TimedExchange(&connection, request, &r);
        } else {
          // The clock starts before the connection is made, so its cost counts here; with
          // keep-alive, Connect stays outside the times.
          const auto start = std::chrono::steady_clock::now();
          r = test::HttpExchange(port, request, 30000);
          if (r.ok && r.status == 200) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
          } else {
            std::fprintf(stderr, "request failed: %s\n", r.head.c_str());
          }
        }
        if (ms < 0) {
          failed = true;
          return;
        }
        mine.push_back(ms);
        size = r.body.size();
      }
      std::lock_guard<std::mutex> hold(lock);
      times->insert(times->end(), mine.begin(), mine.end());
      // The last thread to merge decides this value.
      if (bytes != nullptr) *bytes = size;
    });
  }
  for (std::thread& t : threads) t.join();
  return !failed;
}

// Ends the server before the members are destroyed, while its folder still exists.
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
  // The added entries reach both the nvlsim reset and zbnode, since both get this same list.
  env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());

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
  std::vector<std::string> args = {"0", "new", std::to_string(port_), std::to_string(eventPort), "0", "nvliop"};
  std::string program = test::BinaryPath("zbnode");
  if (const char* prefix = std::getenv("ZB_BENCH_SERVER_PREFIX"); prefix != nullptr && *prefix != '\0') {
    // With "/usr/bin/valgrind --tool=callgrind" the program becomes /usr/bin/valgrind, and its
    // arguments are the option, zbnode's path and then zbnode's own arguments. Quotes have no
    // effect on the split, and a prefix of spaces alone leaves the plain zbnode command.
    std::istringstream words(prefix);
    std::vector<std::string> line{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    line.push_back(program);
    line.insert(line.end(), args.begin(), args.end());
    program = line.front();
    args.assign(line.begin() + 1, line.end());
  }
  if (!server_.Start(program, args, env, folder_.Sub("zbnode.out")) ||
      !test::WaitForPort(port_, 60000)) {
    std::fprintf(stderr, "zbnode did not start\n");
    return false;
  }
  return true;
}

bool BenchServer::WriteProgramFile(const std::string& name, const std::string& text) {
  return folder_.Ok() && folder_.WriteFile(folder_.ProgramDir() + "/" + name, text);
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
  // Makes a second call harmless, as when a benchmark stops the server itself and the destructor
  // follows.
  if (!server_.Running()) return;
  server_.Signal(SIGTERM);
  server_.Wait(20000);
}

}  // namespace zb::bench
