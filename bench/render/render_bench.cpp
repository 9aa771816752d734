// The global view as a client gets it: the XML page document against the page rendered on the
// server as HTML, for a controller with 8 and with 256 disks.
//
//   build/bench/bench_render [requests]      (default 2000 requests per kind and size)
//
// For each size a scenario is generated in a private temporary folder, the simulated machine is
// reset from it, zbnode is started on a free loopback port and logged in to; then XML and HTML
// requests alternate on two keep-alive connections and each request's time (send to last byte)
// is taken. The transformation alone is also timed in-process on the XML answer. Prints p50 and
// p99 per request. Nothing outside the temporary folder is written.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/core/render/page_renderer.h"
#include "bench/support/bench_server.h"
#include "tests/support/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBrowserAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8";

// One controller with `disks` SATA disks on 32 channels and a RAID 1 array on every fourth pair.
std::string Scenario(int disks) {
  std::string list;
  for (int a = 0, first = 0; first + 1 < disks; first += 8, ++a) {
    char array[128];
    std::snprintf(array, sizeof array, "%s{\"name\": \"A%d\", \"level\": \"RAID 1\", \"members\": [%d, %d]}",
                  a == 0 ? "" : ",", a, first, first + 1);
    list += array;
  }
  return zb::bench::MachineScenario(disks, 'B', list);
}

struct Figures {
  double p50 = 0, p99 = 0;
  size_t bytes = 0;
};

void Print(int disks, const char* kind, const Figures& f) {
  std::printf("| %d | %s | %zu | %.3f ms | %.3f ms |\n", disks, kind, f.bytes, f.p50, f.p99);
}

bool RunSize(int disks, int requests) {
  zb::bench::BenchServer server;
  if (!server.Start(Scenario(disks))) return false;
  const int port = server.Port();
  const std::string sid = server.Login();
  if (sid.empty()) return false;
  const std::string target = "/0/global.cgi?userid=" + sid;
  const std::string xmlRequest = zb::test::BuildGet(target, true);
  const std::string htmlRequest = zb::test::BuildGet(target, true, std::string("Accept: ") + kBrowserAccept + "\r\n");

  zb::test::HttpConnection xmlConnection, htmlConnection;
  if (!xmlConnection.Connect(port) || !htmlConnection.Connect(port)) return false;
  std::vector<double> xmlTimes, htmlTimes;
  std::string xmlBody;
  Figures xml, html;
  const int warmUp = 50;
  for (int i = 0; i < warmUp + requests; ++i) {
    for (int kind = 0; kind < 2; ++kind) {
      zb::test::HttpConnection& c = kind == 0 ? xmlConnection : htmlConnection;
      zb::test::HttpResponse r;
      auto start = Clock::now();
      if (!c.SendRaw(kind == 0 ? xmlRequest : htmlRequest) || !c.ReadResponse(&r, 10000) || r.status != 200) {
        std::fprintf(stderr, "request %d failed: %s\n", i, r.head.c_str());
        return false;
      }
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (i < warmUp) continue;
      (kind == 0 ? xmlTimes : htmlTimes).push_back(ms);
      (kind == 0 ? xml : html).bytes = r.body.size();
      if (kind == 0) xmlBody = r.body;
    }
  }
  server.Stop();

  // The transformation alone, on the same page document.
  zb::render::PageRenderer renderer(std::string(ZB_SOURCE_DIR) + "/webguiroot");
  std::vector<double> renderTimes;
  Figures render;
  for (int i = 0; i < warmUp + requests; ++i) {
    auto start = Clock::now();
    zb::render::RenderResult r = renderer.Render(xmlBody);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (r.outcome != zb::render::RenderResult::Outcome::kRendered) {
      std::fprintf(stderr, "render failed: %s\n", r.reason.c_str());
      return false;
    }
    render.bytes = r.html.size();
    if (i >= warmUp) renderTimes.push_back(ms);
  }

  xml.p50 = zb::bench::Percentile(xmlTimes, 0.5);
  xml.p99 = zb::bench::Percentile(xmlTimes, 0.99);
  html.p50 = zb::bench::Percentile(htmlTimes, 0.5);
  html.p99 = zb::bench::Percentile(htmlTimes, 0.99);
  render.p50 = zb::bench::Percentile(renderTimes, 0.5);
  render.p99 = zb::bench::Percentile(renderTimes, 0.99);
  Print(disks, "XML answer", xml);
  Print(disks, "HTML answer (rendered)", html);
  Print(disks, "transformation alone (in-process)", render);
  std::printf("| %d | HTML minus XML (p50 / p99) | | %.3f ms | %.3f ms |\n", disks, html.p50 - xml.p50,
              html.p99 - xml.p99);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (requests < 1) requests = 2000;
  std::printf("%d requests per kind after 50 warm-up requests\n\n", requests);
  std::printf("| disks | answer | body bytes | p50 | p99 |\n|---|---|---|---|---|\n");
  for (int disks : {8, 256}) {
    if (!RunSize(disks, requests)) return 1;
  }
  return 0;
}
