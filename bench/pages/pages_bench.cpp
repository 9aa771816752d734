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
//   - the server's resident memory before the load, after it (idle, 3 s later) and at its peak;
//   - the administrator's click: a read-ahead switch of a disk posted to devman.cgi as a browser
//     posts it, answered with the array page as HTML (the machine changed, so every answer is a
//     first transformation), one client: its time and the server's CPU per click (from
//     /proc/<pid>/stat over all clicks);
//   - concurrent first transformations: four clients, each logged in with a session of its own
//     (so its own page text), each clicking a disk of its own; then the resident memory 10 s after.
// Then the clicks alone on 256 disks in 128 RAID 1 arrays (one on every pair of disks), where the
// array page is mostly array cards. ZB_BENCH_LAYOUT=pairs runs only that machine, =spread only the
// others.
// With ZB_BENCH_CLICKS_ONLY=1 only the one client's clicks are made (at 256 disks), for a profiler:
//   ZB_BENCH_CLICKS_ONLY=1 perf record --call-graph dwarf -o /tmp/x/perf.data build/bench/bench_pages 40
// or, counting instructions, with the server under callgrind (see bench/support/bench_server.h):
//   ZB_BENCH_CLICKS_ONLY=1 ZB_BENCH_SERVER_PREFIX="/usr/bin/valgrind --tool=callgrind
//   --callgrind-out-file=/tmp/x/cg.out" build/bench/bench_pages 40
// At 256 disks the array page's XML, as the server gave it, is also transformed by xsltproc under
// callgrind (when /usr/bin/valgrind and /usr/bin/xsltproc are there) with the server's stylesheet:
// its instructions (parsing, the stylesheet and writing the HTML), which do not move with the load.
// Prints Markdown rows: p50 and p99 in ms. Nothing outside the private temporary folder is written.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_server.h"
#include "shell/http/request_text.h"
#include "shell/http/server_port.h"
#include "tests/support/http_client.h"
#include "tests/support/program_launcher.h"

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

// The user and system CPU time the process used so far, in ms.
double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());  // utime, stime
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The first `count` disk ids ("disk_...") of the array page's XML.
std::vector<std::string> DiskIds(const std::string& xml, size_t count) {
  std::vector<std::string> ids;
  const std::string mark = "<disk id=\"";
  for (size_t at = xml.find(mark); at != std::string::npos && ids.size() < count; at = xml.find(mark, at + 1)) {
    const size_t start = at + mark.size();
    const size_t end = xml.find('"', start);
    if (end == std::string::npos) break;
    ids.push_back(xml.substr(start, end - start));
  }
  return ids;
}

// The browser's post of the read-ahead switch of disk `devid` on a kept connection.
std::string ClickRequest(int port, const std::string& sid, const std::string& devid) {
  const std::string body = "func=ChangeReadAhead&devid=" + devid + "&userid=" + sid;
  return "POST /0/devman.cgi HTTP/1.1\r\nHost: " + zb::client::HostText(port) +
         "\r\nConnection: Keep-Alive\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         zb::bench::BrowserAcceptHeader() + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// `count` clicks on one kept connection, each switching the next disk of `devids` (in turn, so that
// no page text comes back and every answer is a first transformation). Times in ms into *times.
bool Clicks(int port, const std::string& sid, const std::vector<std::string>& devids, int count,
            std::vector<double>* times, size_t* bytes) {
  zb::test::HttpConnection c;
  if (!c.Connect(port)) return false;
  for (int i = 0; i < count; ++i) {
    zb::test::HttpResponse r;
    const double ms = zb::bench::TimedExchange(&c, ClickRequest(port, sid, devids[static_cast<size_t>(i) % devids.size()]), &r);
    if (ms < 0) return false;
    times->push_back(ms);
    if (bytes != nullptr) *bytes = r.body.size();
  }
  return true;
}

// The instructions xsltproc spends transforming `xmlPath` with `xslPath` under callgrind; 0 when
// valgrind or xsltproc is missing or the count is not found in callgrind's summary.
unsigned long long TransformInstructions(const std::string& xslPath, const std::string& xmlPath) {
  if (access("/usr/bin/valgrind", X_OK) != 0 || access("/usr/bin/xsltproc", X_OK) != 0) return 0;
  // Both paths are the bench's own (the build's web root, the private temporary folder): no quote.
  if (xslPath.find('\'') != std::string::npos || xmlPath.find('\'') != std::string::npos) return 0;
  const std::string command = "/usr/bin/valgrind --tool=callgrind --callgrind-out-file=/dev/null "
                              "/usr/bin/xsltproc --nonet '" + xslPath + "' '" + xmlPath + "' 2>&1 >/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return 0;
  unsigned long long count = 0;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    const char* refs = std::strstr(line, "refs:");
    if (refs == nullptr) continue;
    for (const char* c = refs + 5; *c != '\0' && *c != '\n'; ++c) {
      if (*c >= '0' && *c <= '9') count = count * 10 + static_cast<unsigned long long>(*c - '0');
    }
  }
  pclose(out);
  return count;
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

// The page requests alone and under load, and the memory after them.
bool RunPageCases(int disks, int requests, zb::bench::BenchServer& server, const std::string& sid) {
  const int port = server.Port();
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

  return true;
}

// `disks` disks with a RAID 1 array on every pair of them (disks / 2 arrays).
std::string EveryPairScenario(int disks) {
  std::string list;
  for (int first = 0; first + 1 < disks; first += 2) {
    char array[128];
    std::snprintf(array, sizeof array, "%s{\"name\": \"A%d\", \"level\": \"RAID 1\", \"members\": [%d, %d]}",
                  first == 0 ? "" : ",", first / 2, first, first + 1);
    list += array;
  }
  return zb::bench::MachineScenario(disks, 'P', list);
}

bool RunMachine(int disks, int requests, bool clicksOnly, bool everyPair) {
  zb::bench::BenchServer server;
  if (!server.Start(everyPair ? EveryPairScenario(disks) : zb::bench::PairedArraysScenario(disks, 'P'))) return false;
  if (everyPair) std::printf("| %d | (%d RAID 1 arrays, one on every pair of disks) | | | | |\n", disks, disks / 2);
  const int port = server.Port();
  const std::string sid = server.Login();
  if (sid.empty()) return false;
  const std::string html = zb::bench::BrowserAcceptHeader();
  const Case globalXml{zb::test::BuildGet("/0/global.cgi?userid=" + sid, true)};
  const Case arraysXml{zb::test::BuildGet("/0/arrman.cgi?userid=" + sid, true)};
  const Case arraysHtml{zb::test::BuildGet("/0/arrman.cgi?userid=" + sid, true, html)};

  std::vector<double> warm;
  if (!Run(port, globalXml, 1, 20, &warm) || !Run(port, arraysHtml, 1, 5, &warm)) return false;
  if (!clicksOnly && !RunPageCases(disks, requests, server, sid)) return false;

  // The click, one client: every answer is the array page transformed for the first time.
  zb::test::HttpResponse page;
  {
    zb::test::HttpConnection c;
    if (!c.Connect(port) || zb::bench::TimedExchange(&c, arraysXml.request, &page) < 0) return false;
  }
  const std::vector<std::string> ids = DiskIds(page.body, static_cast<size_t>(disks));
  if (ids.size() < 8) {
    std::fprintf(stderr, "the array page lists fewer than 8 disks\n");
    return false;
  }
  if (disks == 256) {
    const std::string xml = server.PrivatePath("arrman.xml");
    std::ofstream(xml, std::ios::binary) << page.body;
    const std::string program = zb::test::BinaryPath("zbnode");
    const std::string xsl = program.substr(0, program.rfind('/') + 1) + "webguiroot/xsl/en_arrman.xsl";
    const unsigned long long instructions = TransformInstructions(xsl, xml);
    if (instructions > 0) {
      std::printf("| %d | array page: xsltproc under callgrind, %.1f M instructions (XML %zu bytes) | | | | |\n",
                  disks, static_cast<double>(instructions) / 1e6, page.body.size());
      std::fflush(stdout);
    }
  }
  const int clicks = requests / 2 > 20 ? requests / 2 : 20;
  std::vector<double> clickTimes;
  size_t clickBytes = 0;
  const double cpuBefore = CpuMs(server.Pid());
  if (!Clicks(port, sid, ids, clicks, &clickTimes, &clickBytes)) return false;
  const double cpuPerClick = (CpuMs(server.Pid()) - cpuBefore) / clicks;
  Row(disks, "click: read-ahead switch answered with the array page as HTML", 1, clickTimes, clickBytes);
  std::printf("| %d | click: server CPU per click %.1f ms (%d clicks) | | | | |\n", disks, cpuPerClick, clicks);
  std::fflush(stdout);
  if (clicksOnly) return true;

  // Concurrent first transformations: four sessions of their own (the limit of one account), each
  // clicking disks of its own.
  std::vector<std::string> sessions = {sid};
  for (int i = 1; i < 4; ++i) {
    sessions.push_back(server.Login());
    if (sessions.back().empty()) return false;
  }
  std::vector<double> firstTimes;
  std::atomic<bool> firstFailed{false};
  std::vector<std::thread> clients;
  std::mutex timesLock;
  const double cpuFirstBefore = CpuMs(server.Pid());
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      const size_t share = ids.size() / 4;
      const std::vector<std::string> mine(ids.begin() + static_cast<long>(share * static_cast<size_t>(t)),
                                          ids.begin() + static_cast<long>(share * static_cast<size_t>(t + 1)));
      std::vector<double> times;
      if (!Clicks(port, sessions[static_cast<size_t>(t)], mine, clicks / 2, &times, nullptr)) firstFailed = true;
      std::lock_guard<std::mutex> lock(timesLock);
      firstTimes.insert(firstTimes.end(), times.begin(), times.end());
    });
  }
  for (std::thread& t : clients) t.join();
  if (firstFailed) return false;
  const double cpuPerFirst = (CpuMs(server.Pid()) - cpuFirstBefore) / static_cast<double>(firstTimes.size());
  Row(disks, "first transformations: 4 clients, own session and disks each, clicking", 4, firstTimes, clickBytes);
  std::printf("| %d | first transformations: server CPU per answer %.1f ms | | | | |\n", disks, cpuPerFirst);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::printf("| %d | memory: resident 10 s after the first transformations %.1f MiB, peak %.1f MiB | | | | |\n",
              disks, MemoryMib(server.Pid(), "VmRSS:"), MemoryMib(server.Pid(), "VmHWM:"));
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
  const bool clicksOnly = std::getenv("ZB_BENCH_CLICKS_ONLY") != nullptr;
  // ZB_BENCH_LAYOUT=pairs: only the machine of 256 disks in 128 arrays; =spread: only the others.
  const char* layout = std::getenv("ZB_BENCH_LAYOUT");
  const std::string only = layout != nullptr ? layout : "";
  for (int disks : {8, 256}) {
    if (clicksOnly && disks != 256) continue;
    if (only == "pairs") continue;
    if (!RunMachine(disks, requests, clicksOnly, false)) return 1;
  }
  // The same 256 disks with an array on every pair: the array page's cost per array card.
  if (only != "spread" && !RunMachine(256, requests, true, true)) return 1;
  if (getloadavg(load, 3) == 3) std::printf("\nload average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
