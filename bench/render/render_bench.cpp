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
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/core/render/page_renderer.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBrowserAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8";

// One controller with `disks` SATA disks on 32 channels and a RAID 1 array on every fourth pair.
std::string Scenario(int disks) {
  std::string text = R"({"clock": "manual", "drivers": [{"name": "nvliop", "controllers": [{"scsi_port": 0,
    "model": "ZephonBay 5805A", "channels": 32, "disks": [)";
  for (int i = 0; i < disks; ++i) {
    char disk[160];
    std::snprintf(disk, sizeof disk, "%s{\"channel\": %d, \"slot\": %d, \"serial\": \"B%07d\", \"capacity_gb\": 1000}",
                  i == 0 ? "" : ",", i % 32, i / 32, i);
    text += disk;
  }
  text += "], \"arrays\": [";
  for (int a = 0, first = 0; first + 1 < disks; first += 8, ++a) {
    char array[128];
    std::snprintf(array, sizeof array, "%s{\"name\": \"A%d\", \"level\": \"RAID 1\", \"members\": [%d, %d]}",
                  a == 0 ? "" : ",", a, first, first + 1);
    text += array;
  }
  text += "]}]}]}";
  return text;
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

struct Figures {
  double p50 = 0, p99 = 0;
  size_t bytes = 0;
};

void Print(int disks, const char* kind, const Figures& f) {
  std::printf("| %d | %s | %zu | %.3f ms | %.3f ms |\n", disks, kind, f.bytes, f.p50, f.p99);
}

bool RunSize(int disks, int requests) {
  zb::test::TempFolder folder;
  if (!folder.Ok()) return false;
  const std::string scenario = folder.Sub("scenario.json");
  folder.WriteFile(scenario, Scenario(disks));
  std::vector<std::string> env = folder.Environment();
  env.push_back("NVLIO_SCENARIO=" + scenario);
  env.push_back("NVLIO_CLOCK=manual");

  zb::test::Program sim;
  if (!sim.Start(zb::test::BinaryPath("nvlsim"), {"reset"}, env, folder.Sub("nvlsim.out")) || !sim.Wait(30000) ||
      sim.ExitCode() != 0) {
    std::fprintf(stderr, "nvlsim reset failed: %s\n", sim.ErrorOutput().c_str());
    return false;
  }
  int port = 0, eventPort = 0;
  if (!zb::test::FindFreePorts(&port, &eventPort)) return false;
  zb::test::Program server;
  if (!server.Start(zb::test::BinaryPath("zbnode"),
                    {"0", "new", std::to_string(port), std::to_string(eventPort), "0", "nvliop"}, env,
                    folder.Sub("zbnode.out")) ||
      !zb::test::WaitForPort(port, 30000)) {
    std::fprintf(stderr, "zbnode did not start\n");
    return false;
  }
  const std::string body = "func=Auth&user=RAID&pwd=nvl";
  zb::test::HttpResponse login = zb::test::HttpExchange(
      port, "POST /login.cgi HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string sid = ElementText(login.body, "session_id");
  if (sid.empty()) {
    std::fprintf(stderr, "login failed\n");
    return false;
  }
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
  server.Signal(SIGTERM);
  server.Wait(20000);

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

  xml.p50 = Percentile(xmlTimes, 0.5);
  xml.p99 = Percentile(xmlTimes, 0.99);
  html.p50 = Percentile(htmlTimes, 0.5);
  html.p99 = Percentile(htmlTimes, 0.99);
  render.p50 = Percentile(renderTimes, 0.5);
  render.p99 = Percentile(renderTimes, 0.99);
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
