// Pages of a large machine as their clients get them, alone and under load.
//
//   build/bench/bench_pages [requests]      (default 300 per case)
//
// For a controller of 8 disks (one RAID 1 array) and one of 256 disks (32 channels, 32 RAID 1
// arrays), both with the recovery area on unless ZB_BENCH_NO_RECOVERY_AREA=1, the simulated machine
// is reset from a generated scenario, zbnode is started on a free loopback port and logged in to,
// and then, each time from send to last byte:
//   - one client on a keep-alive connection: the global view and the array page (arrman.cgi) as XML
//     and as HTML rendered on the server, and `query devices` through cli.cgi as the console client
//     sends it (a new connection per command);
//   - ten clients at once (keep-alive): the global view as XML and the array page as HTML;
//   - while ten clients keep loading the array page as HTML: a 1 KiB stylesheet (keep-alive), the
//     tray's event poll (a new connection, no session) and the same poll on one kept connection,
//     one request after the other;
//   - the server's resident memory before the load, after it (idle, 3 s later) and at its peak.
// Prints Markdown rows: p50 and p99 in ms. Nothing outside the private temporary folder is written.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_server.h"
#include "shell/http/request_text.h"
#include "shell/http/server_port.h"
#include "tests/support/http_client.h"

namespace {

constexpr const char* kStaticFile = "/bayctl_bmp.xsl";  // 1,010 bytes of the web root's "xsl"

// VmRSS or VmHWM of the process in MiB.
double MemoryMib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::string(field).size() + 1) / 1024.0;
  }
  return 0;
}

struct Case {
  std::string request;
  bool keepAlive = true;
};

bool Run(int port, const Case& c, int clients, int requests, std::vector<double>* times, size_t* bytes = nullptr) {
  return zb::bench::RunClients(port, c.request, c.keepAlive, clients, requests, times, bytes);
}

void Row(int disks, const char* what, int clients, const std::vector<double>& times, size_t bytes = 0) {
  std::printf("| %d | %s | %d | %zu | %.2f ms | %.2f ms |\n", disks, what, clients, bytes,
              zb::bench::Percentile(times, 0.5), zb::bench::Percentile(times, 0.99));
  std::fflush(stdout);
}

bool RunMachine(int disks, int requests) {
  zb::bench::BenchServer server;
  if (!server.Start(zb::bench::PairedArraysScenario(disks, 'P'))) return false;
  const int port = server.Port();
  const std::string sid = server.Login();
  if (sid.empty()) return false;
  const std::string host = zb::client::HostText(port);
  const std::string html = zb::bench::BrowserAcceptHeader();
  const Case globalXml{zb::test::BuildGet("/0/global.cgi?userid=" + sid, true)};
  const Case globalHtml{zb::test::BuildGet("/0/global.cgi?userid=" + sid, true, html)};
  const Case arraysXml{zb::test::BuildGet("/0/arrman.cgi?userid=" + sid, true)};
  const Case arraysHtml{zb::test::BuildGet("/0/arrman.cgi?userid=" + sid, true, html)};
  const Case query{zb::client::BuildFormRequest(zb::client::Method::kPost, "/0/cli.cgi", host,
                                                "userid=" + sid + "&func=Sendcmd&cmd=query devices"),
                   false};
  const Case staticFile{zb::test::BuildGet(kStaticFile, true)};
  const Case trayPoll{
      zb::client::BuildFormRequest(zb::client::Method::kPost, "/0/tray.cgi", host, "func=GetEvent&queue=1&alarm=1"),
      false};
  // The same poll on one kept connection: the poll's own cost, without a connection and a server
  // thread started for each.
  const Case trayPollKept{zb::client::BuildFormRequest(zb::client::Method::kPost, "/0/tray.cgi", host,
                                                       "func=GetEvent&queue=1&alarm=1", true)};

  std::vector<double> warm;
  if (!Run(port, globalXml, 1, 20, &warm) || !Run(port, arraysHtml, 1, 5, &warm)) return false;
  const double rssBefore = MemoryMib(server.Pid(), "VmRSS:");

  struct Single {
    const char* what;
    const Case* c;
  } singles[] = {{"global view, XML", &globalXml},   {"global view, HTML", &globalHtml},
                 {"array page, XML", &arraysXml},    {"array page, HTML", &arraysHtml},
                 {"query devices (cli.cgi)", &query}, {"static 1 KiB alone", &staticFile},
                 {"tray poll alone", &trayPoll}};
  for (const Single& s : singles) {
    std::vector<double> times;
    size_t bytes = 0;
    if (!Run(port, *s.c, 1, requests, &times, &bytes)) return false;
    Row(disks, s.what, 1, times, bytes);
  }
  for (const Single& s : {Single{"global view, XML", &globalXml}, Single{"array page, HTML", &arraysHtml}}) {
    std::vector<double> times;
    size_t bytes = 0;
    if (!Run(port, *s.c, 10, requests / 10 > 20 ? requests / 10 : 20, &times, &bytes)) return false;
    Row(disks, s.what, 10, times, bytes);
  }

  // Ten clients keep loading the array page while one client asks for a static file, then polls.
  std::atomic<bool> stop{false};
  std::atomic<bool> loadFailed{false};
  std::vector<std::thread> load;
  for (int t = 0; t < 10; ++t) {
    load.emplace_back([&] {
      zb::test::HttpConnection c;
      if (!c.Connect(port)) {
        loadFailed = true;
        return;
      }
      while (!stop) {
        zb::test::HttpResponse r;
        if (zb::bench::TimedExchange(&c, arraysHtml.request, &r) < 0) {
          loadFailed = true;
          return;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<double> staticTimes, trayTimes, trayKeptTimes;
  const bool ok = Run(port, staticFile, 1, requests, &staticTimes) && Run(port, trayPoll, 1, requests, &trayTimes) &&
                  Run(port, trayPollKept, 1, requests, &trayKeptTimes);
  stop = true;
  for (std::thread& t : load) t.join();
  if (!ok || loadFailed) return false;
  Row(disks, "static 1 KiB while 10 clients load the array page", 1, staticTimes);
  Row(disks, "tray poll while 10 clients load the array page", 1, trayTimes);
  Row(disks, "tray poll on a kept connection while 10 clients load the array page", 1, trayKeptTimes);

  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::printf("| %d | memory: resident before the load %.1f MiB, after it (idle) %.1f MiB, peak %.1f MiB | | | | |\n",
              disks, rssBefore, MemoryMib(server.Pid(), "VmRSS:"), MemoryMib(server.Pid(), "VmHWM:"));
  std::fflush(stdout);
  server.Stop();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = argc > 1 ? std::atoi(argv[1]) : 300;
  if (requests < 10) requests = 300;
  double load[3] = {};
  if (getloadavg(load, 3) == 3) std::printf("load average at the start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("%d requests per case (ten clients: %d each)%s\n\n", requests, requests / 10 > 20 ? requests / 10 : 20,
              std::getenv("ZB_BENCH_NO_RECOVERY_AREA") ? ", recovery area off" : ", recovery area on");
  std::printf("| disks | request | clients | body bytes | p50 | p99 |\n|---|---|---|---|---|---|\n");
  for (int disks : {8, 256}) {
    if (!RunMachine(disks, requests)) return 1;
  }
  if (getloadavg(load, 3) == 3) std::printf("\nload average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
