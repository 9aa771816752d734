// The array management page as a client gets it: arrman.cgi answered as the XML page document and
// as HTML rendered on the server, for a controller of 8, 64 and 256 disks holding 0, 16 and 64
// arrays.
//
//   build/bench/bench_arrays [requests]      (default 500 requests per kind and machine)
//
// For each machine a scenario is generated in a private temporary folder (recovery area on unless
// ZB_BENCH_NO_RECOVERY_AREA=1; JBOD arrays of 10 GB,
// one disk each, spread over the disks; a disk holds at most 8 of them), the simulated machine is
// reset from it, zbnode is started on a free loopback port and logged in to; then XML and HTML
// requests alternate on two keep-alive connections and each request's time (send to last byte) is
// taken. Every request reads the driver afresh, as the page does; a third kind (func=getproc)
// answers from the model as it stands, which shows the page's own share. Prints p50 and p99 per
// request.
// Nothing outside the temporary folder is written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/bench_server.h"
#include "tests/support/http_client.h"

namespace {

std::string Scenario(int disks, int arrays) {
  std::string list;
  for (int a = 0; a < arrays; ++a) {
    char array[160];
    std::snprintf(array, sizeof array, "%s{\"name\": \"J%d\", \"level\": \"JBOD\", \"members\": [%d], \"capacity_gb\": 10}",
                  a == 0 ? "" : ",", a, a % disks);
    list += array;
  }
  return zb::bench::MachineScenario(disks, 'B', list);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool RunMachine(int disks, int arrays, int requests) {
  zb::bench::BenchServer server;
  if (!server.Start(Scenario(disks, arrays))) return false;
  const int port = server.Port();
  const std::string sid = server.Login();
  if (sid.empty()) return false;
  const std::string target = "/0/arrman.cgi?userid=" + sid;
  const std::string xmlRequest = zb::test::BuildGet(target, true);
  const std::string htmlRequest = zb::test::BuildGet(target, true, zb::bench::BrowserAcceptHeader());
  // func=getproc answers from the model as it stands, without reading the driver: the page alone.
  const std::string pageRequest = zb::test::BuildGet("/0/arrman.cgi?func=getproc&userid=" + sid, true);
  const std::string* requestOf[3] = {&xmlRequest, &htmlRequest, &pageRequest};

  zb::test::HttpConnection connections[3];
  for (zb::test::HttpConnection& c : connections) {
    if (!c.Connect(port)) return false;
  }
  std::vector<double> times[3];
  size_t bytes[3] = {0, 0, 0};
  const int warmUp = 20;
  for (int i = 0; i < warmUp + requests; ++i) {
    for (int kind = 0; kind < 3; ++kind) {
      zb::test::HttpResponse r;
      const double ms = zb::bench::TimedExchange(&connections[kind], *requestOf[kind], &r, 20000);
      if (ms < 0) return false;
      if (i == warmUp && kind == 0) {
        // The page must hold what the machine holds (the first answers after the start may be the
        // global view while the server opens the driver).
        if (Count(r.body, "<disk id=") != static_cast<size_t>(disks) ||
            Count(r.body, "<array id=") != static_cast<size_t>(arrays)) {
          std::fprintf(stderr, "the page shows %zu disks and %zu arrays:\n%.1500s\n", Count(r.body, "<disk id="),
                       Count(r.body, "<array id="), r.body.c_str());
          return false;
        }
      }
      if (i < warmUp) continue;
      times[kind].push_back(ms);
      bytes[kind] = r.body.size();
    }
  }
  server.Stop();
  const char* kinds[3] = {"XML", "HTML (rendered)", "XML without driver read (getproc)"};
  for (int kind = 0; kind < 3; ++kind) {
    std::printf("| %d | %d | %s | %zu | %.2f ms | %.2f ms |\n", disks, arrays, kinds[kind], bytes[kind],
                zb::bench::Percentile(times[kind], 0.5), zb::bench::Percentile(times[kind], 0.99));
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = argc > 1 ? std::atoi(argv[1]) : 500;
  if (requests < 1) requests = 500;
  std::printf("%d requests per kind after 20 warm-up requests\n\n", requests);
  std::printf("| disks | arrays | answer | body bytes | p50 | p99 |\n|---|---|---|---|---|---|\n");
  for (int disks : {8, 64, 256}) {
    for (int arrays : {0, 16, 64}) {
      if (!RunMachine(disks, arrays, requests)) return 1;
    }
  }
  return 0;
}
