// The global view and the array page as a client gets them: the XML page document against the page
// rendered on the server as HTML, for a controller with 8 and with 256 disks.
//
//   build/bench/bench_render [requests]      (default 2000 requests per kind, page and size)
//
// For each size a scenario is generated in a private temporary folder, the simulated machine is
// reset from it, zbnode is started on a free loopback port and logged in to; then, per page, XML and
// HTML requests alternate on two keep-alive connections and each request's time (send to last byte)
// is taken. The transformation alone (PageRenderer::Render) is also timed in-process on the page's
// XML answer: the part to look at under a profiler
// (valgrind --tool=callgrind --toggle-collect='zb::render::PageRenderer::Render*').
// Prints p50 and p99 per request. Nothing outside the temporary folder is written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/core/render/memory_release.h"
#include "server/core/render/page_renderer.h"
#include "bench/support/bench_server.h"
#include "tests/support/http_client.h"

using namespace zb;

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double p50 = 0, p99 = 0;
  size_t bytes = 0;
};

void Print(int disks, const std::string& kind, const Figures& f) {
  std::printf("| %d | %s | %zu | %.3f ms | %.3f ms |\n", disks, kind.c_str(), f.bytes, f.p50, f.p99);
}

Figures Summary(const std::vector<double>& times, size_t bytes) {
  return {zb::bench::Percentile(times, 0.5), zb::bench::Percentile(times, 0.99), bytes};
}

// One page (`cgi` with the session) as XML and as HTML over HTTP, then its transformation alone.
bool RunPage(int disks, int port, const std::string& sid, const char* cgi, const char* title, int requests) {
  const std::string target = std::string("/0/") + cgi + "?userid=" + sid;
  const std::string xmlRequest = zb::test::BuildGet(target, true);
  const std::string htmlRequest = zb::test::BuildGet(target, true, zb::bench::BrowserAcceptHeader());

  zb::test::HttpConnection xmlConnection, htmlConnection;
  if (!xmlConnection.Connect(port) || !htmlConnection.Connect(port)) return false;
  std::vector<double> times[2];
  size_t bytes[2] = {};
  std::string xmlBody;
  const int warmUp = 50;
  for (int i = 0; i < warmUp + requests; ++i) {
    for (int kind = 0; kind < 2; ++kind) {
      zb::test::HttpResponse r;
      const double ms = zb::bench::TimedExchange(kind == 0 ? &xmlConnection : &htmlConnection,
                                                 kind == 0 ? xmlRequest : htmlRequest, &r, 10000);
      if (ms < 0) return false;
      if (i < warmUp) continue;
      times[kind].push_back(ms);
      bytes[kind] = r.body.size();
      if (kind == 0) xmlBody = r.body;
    }
  }

  // The transformation alone, on the same page document: without the memo of transformed pages,
  // so that every call transforms (the server answers a page asked again unchanged from it).
  zb::render::PageRenderer renderer(std::string(ZB_SOURCE_DIR) + "/webguiroot", 0);
  std::vector<double> renderTimes;
  size_t renderBytes = 0;
  for (int i = 0; i < warmUp + requests; ++i) {
    auto start = Clock::now();
    zb::render::RenderResult r = renderer.Render(xmlBody);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (r.outcome != zb::render::RenderResult::Outcome::kRendered) {
      std::fprintf(stderr, "render failed: %s\n", r.reason.c_str());
      return false;
    }
    renderBytes = r.Html().size();
    if (i >= warmUp) renderTimes.push_back(ms);
  }

  const Figures xml = Summary(times[0], bytes[0]), html = Summary(times[1], bytes[1]);
  Print(disks, std::string(title) + ", XML answer", xml);
  Print(disks, std::string(title) + ", HTML answer (rendered)", html);
  Print(disks, std::string(title) + ", transformation alone (in-process)", Summary(renderTimes, renderBytes));
  std::printf("| %d | %s, HTML minus XML (p50 / p99) | | %.3f ms | %.3f ms |\n", disks, title, html.p50 - xml.p50,
              html.p99 - xml.p99);
  std::fflush(stdout);
  return true;
}

bool RunSize(int disks, int requests) {
  zb::bench::BenchServer server;
  if (!server.Start(zb::bench::PairedArraysScenario(disks, 'B'))) return false;
  const std::string sid = server.Login();
  if (sid.empty()) return false;
  return RunPage(disks, server.Port(), sid, "global.cgi", "global view", requests) &&
         RunPage(disks, server.Port(), sid, "arrman.cgi", "array page", requests);
}

}  // namespace

int main(int argc, char** argv) {
  zb::render::UseHeapWithoutFastBins();  // as zbnode does, so the transformation alone costs what it costs there
  int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (requests < 1) requests = 2000;
  double load[3] = {};
  if (getloadavg(load, 3) == 3) std::printf("load average at the start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("%d requests per kind after 50 warm-up requests\n\n", requests);
  std::printf("| disks | answer | body bytes | p50 | p99 |\n|---|---|---|---|---|\n");
  for (int disks : {8, 256}) {
    if (!RunSize(disks, requests)) return 1;
  }
  if (getloadavg(load, 3) == 3) std::printf("\nload average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
