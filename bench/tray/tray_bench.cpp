// The tray program's polls of "tray.cgi" as the server sees them: a controller of 256 disks, with
// 1 and with 10 tray programs polling at once.
//
//   build/bench/bench_tray [requests]      (default 300 requests per client and kind)
//
// A scenario of 256 disks (eight RAID 1 arrays on the first sixteen) is made in a private
// temporary folder, the simulated machine is reset from it and zbnode is started on a free
// loopback port. Each client thread sends the tray's own request text (one request per
// connection, no session, as the tray program does): the event poll "func=GetEvent&queue=1&alarm=1"
// and the device list the tray's menu asks for (an empty post). The time of each request (connect
// to last byte) is taken; p50 and p99 are printed per kind and client count.
// Nothing outside the temporary folder is written; only 127.0.0.1 is contacted.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/http/request_text.h"
#include "shell/http/server_port.h"
#include "bench/support/bench_server.h"
#include "tests/support/http_client.h"

namespace {

constexpr int kDisks = 256;
constexpr int kArrays = 8;

std::string Scenario() {
  std::string list;
  for (int a = 0; a < kArrays; ++a) {
    char array[160];
    std::snprintf(array, sizeof array, "%s{\"name\": \"M%d\", \"level\": \"RAID 1\", \"members\": [%d, %d]}",
                  a == 0 ? "" : ",", a, 2 * a, 2 * a + 1);
    list += array;
  }
  return zb::bench::MachineScenario(kDisks, 'T', list);
}

struct Kind {
  const char* name;
  std::string request;
};

}  // namespace

int main(int argc, char** argv) {
  int requests = argc > 1 ? std::atoi(argv[1]) : 300;
  if (requests < 1) requests = 300;

  zb::bench::BenchServer server;
  if (!server.Start(Scenario())) return 1;
  const int port = server.Port();

  using zb::client::BuildFormRequest;
  using zb::client::Method;
  const std::string host = zb::client::HostText(port);
  const Kind kinds[] = {
      {"event poll (GetEvent)", BuildFormRequest(Method::kPost, "/0/tray.cgi", host, "func=GetEvent&queue=1&alarm=1")},
      {"device list (empty post)", BuildFormRequest(Method::kPost, "/0/tray.cgi", host, "")},
  };

  // Warm up: the first requests after the start open the driver.
  for (int i = 0; i < 20; ++i) zb::test::HttpExchange(port, kinds[1].request, 20000);
  zb::test::HttpResponse list = zb::test::HttpExchange(port, kinds[1].request, 20000);
  size_t disks = 0;
  for (size_t at = list.body.find("<disk "); at != std::string::npos; at = list.body.find("<disk ", at + 1)) ++disks;
  std::printf("%d disks on the machine, %zu listed in the device list; %d requests per client and kind\n\n",
              kDisks, disks, requests);
  std::printf("| request | clients | body bytes | p50 | p99 |\n|---|---|---|---|---|\n");
  int status = 0;
  for (const Kind& kind : kinds) {
    for (int clients : {1, 10}) {
      std::vector<double> times;
      size_t bytes = 0;
      if (!zb::bench::RunClients(port, kind.request, false, clients, requests, &times, &bytes)) {
        status = 1;
        break;
      }
      std::printf("| %s | %d | %zu | %.2f ms | %.2f ms |\n", kind.name, clients, bytes, zb::bench::Percentile(times, 0.5),
                  zb::bench::Percentile(times, 0.99));
      std::fflush(stdout);
    }
  }
  server.Stop();
  return status;
}
