// The web front beside a device that does not answer: the demo machine with its enclosure script,
// every I2C transaction held ten minutes by the simulator (NVLIO_SLOW_CALLS). Each round opens three
// enclosure pages at once and, 100 ms later, the global view, the tray's event poll and the command
// "query arrays" at once; a quiet round sends the same three requests alone, one after the other.
//
//   build/bench/bench_silentbus [rounds]      (default 5)
//
// Printed: per request the median and the slowest time over the rounds (quiet and beside the
// pages), the enclosure pages' times, the load average (1 min) before and after, and last the time
// from a SIGTERM to the server's end while three pages wait for the bus. A page waits
// about a second for the enclosure that never answers; what waits behind it shows in the times of
// the requests beside it. Nothing outside the server's temporary folder is written; only 127.0.0.1
// is contacted.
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
#include "tests/support/page_text.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPages = 3;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first;
}

struct Beside {
  const char* name;
  std::string request;
  std::vector<double> quiet;
  std::vector<double> loaded;
};

// One exchange's time in seconds, or -1 when it failed (its head on stderr).
double Timed(int port, const std::string& request) {
  const Clock::time_point start = Clock::now();
  const zb::test::HttpResponse answer = zb::test::HttpExchange(port, request, 120000);
  if (answer.status != 200) {
    std::fprintf(stderr, "failed: %s\n", answer.head.c_str());
    return -1;
  }
  return SecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (rounds < 1) rounds = 5;

  std::string scenario;
  std::string script;
  if (!zb::test::ReadWholeFileText(zb::test::RepoPath("nvlio/scenarios/demo.json"), &scenario) ||
      !zb::test::ReadWholeFileText(zb::test::RepoPath("bayctl/samples/bayctl.conf"), &script)) {
    std::fprintf(stderr, "cannot read the demo scenario or its enclosure script\n");
    return 1;
  }
  zb::bench::BenchServer server;
  server.AddEnvironment("NVLIO_SLOW_CALLS=nvl_i2c_transaction=600000");
  server.AddEnvironment("NVLIO_SLOW_CALLS_END=" + server.PrivatePath("device-answers"));
  if (!server.WriteProgramFile("bayctl.conf", script) || !server.Start(scenario)) return 1;
  const std::string sid = server.Login();
  if (sid.empty()) return 1;
  const int port = server.Port();

  using zb::client::BuildFormRequest;
  using zb::client::Method;
  const std::string host = zb::client::HostText(port);
  const std::string page = zb::test::BuildGet("/0/bayctl.cgi?userid=" + sid);
  std::vector<Beside> beside = {
      {"global view", zb::test::BuildGet("/0/global.cgi?userid=" + sid), {}, {}},
      {"tray poll", BuildFormRequest(Method::kPost, "/0/tray.cgi", host, "func=GetEvent&queue=1&alarm=1"), {}, {}},
      {"query arrays",
       BuildFormRequest(Method::kPost, "/0/cli.cgi", host, "userid=" + sid + "&func=Sendcmd&cmd=query%20arrays"), {}, {}},
  };
  // The first visit opens the driver and starts the enclosure's first (held) listing.
  (void)Timed(port, page);

  const std::string loadBefore = LoadAverage();
  std::vector<double> pages;
  int status = 0;
  for (int r = 0; r < rounds && status == 0; ++r) {
    for (Beside& b : beside) {
      const double t = Timed(port, b.request);
      if (t < 0) status = 1;
      b.quiet.push_back(t);
    }
    std::vector<double> mine(kPages, 0);
    std::vector<std::thread> visits;
    for (int i = 0; i < kPages; ++i) visits.emplace_back([&, i] { mine[i] = Timed(port, page); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<double> took(beside.size(), 0);
    std::vector<std::thread> others;
    for (size_t k = 0; k < beside.size(); ++k) {
      others.emplace_back([&, k] { took[k] = Timed(port, beside[k].request); });
    }
    for (std::thread& t : others) t.join();
    for (size_t k = 0; k < beside.size(); ++k) {
      if (took[k] < 0) status = 1;
      beside[k].loaded.push_back(took[k]);
    }
    for (std::thread& t : visits) t.join();
    pages.insert(pages.end(), mine.begin(), mine.end());
  }
  const std::string loadAfter = LoadAverage();
  std::printf("%d rounds; load average (1 min) %s before, %s after\n\n", rounds, loadBefore.c_str(), loadAfter.c_str());
  std::printf("| request | quiet median | quiet max | beside %d enclosure pages: median | max |\n|---|---|---|---|---|\n",
              kPages);
  for (const Beside& b : beside) {
    std::printf("| %s | %.3f s | %.3f s | %.3f s | %.3f s |\n", b.name, zb::bench::Percentile(b.quiet, 0.5),
                zb::bench::Percentile(b.quiet, 1.0), zb::bench::Percentile(b.loaded, 0.5),
                zb::bench::Percentile(b.loaded, 1.0));
  }
  std::printf("| enclosure page (%d at once) | | | %.3f s | %.3f s |\n", kPages, zb::bench::Percentile(pages, 0.5),
              zb::bench::Percentile(pages, 1.0));
  // The shutdown while the bus still holds every transaction and three pages wait for it.
  std::vector<std::thread> visits;
  for (int i = 0; i < kPages; ++i) visits.emplace_back([&] { (void)zb::test::HttpExchange(port, page, 120000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Clock::time_point stop = Clock::now();
  server.Stop();
  std::printf("| shutdown (SIGTERM to the end) beside %d enclosure pages | | | %.3f s | |\n", kPages, SecondsSince(stop));
  for (std::thread& t : visits) t.join();
  std::ofstream(server.PrivatePath("device-answers")) << "";
  return status;
}
