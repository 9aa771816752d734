// Time of the event page's builders on an event log of 1 MiB (the size at which the log is trimmed):
// page 0 (the newest thirty), page 300 (near the oldest end) and the events newer than a time, and
// the tray's two-second drain of the rings (func GetEvent, queue, alarm). Everything runs in this
// process over the simulated driver, in a private temporary folder. Run by hand:
// build/bench/bench_eventpages.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/access/session_manager.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/core/web/page_document.h"
#include "server/core/web/web_gui_handler.h"
#include "server/events/log/event_line.h"
#include "server/events/log/event_log.h"
#include "server/events/log/event_log_file.h"
#include "server/events/log/event_log_path.h"
#include "server/model/raid_system.h"
#include "server/pages/events/event_page.h"
#include "tests/support/temp_folder.h"

using namespace zb;

namespace {

WebGuiHandler* handler = nullptr;
int logLines = 0;

bool Prepare() {
  if (!zb::test::ProcessTempFolder().Ok()) return false;
  setenv("NVLIO_CLOCK", "manual", 1);
  if (nvlsim_reset() != 0 || nvl_dev_init(nullptr, 1) != 0) return false;
  SetServerDriver("nvliop", 0);
  BuildDataPaths();
  DeleteEventLog(0);
  std::string path;
  if (!CurrentEventLogPath(&path)) return false;
  // Lines of a typical length until the log holds 1 MiB, written in one go.
  std::string text;
  for (int i = 0; text.size() < 0x100000; ++i, ++logLines) {
    text += FormatEventLine('W', 1, MakePackedTime({24, 5, 3, 14, (i / 60) % 60, i % 60}),
                            "Disk 'ZB-HD1000S' (Location: NVL DISK 1_" + std::to_string(i % 8 + 1) +
                                ") temperature is higher than threshold.") +
            "\r\n";
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  handler = new WebGuiHandler;
  RaidSystem::GetInstance();
  return true;
}

void Build(benchmark::State& state, const std::map<std::string, std::string>& params) {
  static const bool ready = Prepare();
  if (!ready) {
    state.SkipWithError("the simulated machine or the log could not be prepared");
    return;
  }
  SessionInfo session;
  session.user.rights = 0x0F00007F;
  for (auto _ : state) {
    HttpRequest request;
    request.params = params;
    std::unique_ptr<PageDocument> doc(ManageEvents(handler, &request, &session));
    benchmark::DoNotOptimize(doc.get());
  }
  state.counters["log_lines"] = logLines;
}

void BM_EventPage0(benchmark::State& state) { Build(state, {{"NextPageNum", "0"}}); }
void BM_EventPage300(benchmark::State& state) { Build(state, {{"NextPageNum", "300"}}); }
void BM_EventsNewerThanTime(benchmark::State& state) { Build(state, {{"time", "1"}}); }
void BM_TrayEventDrain(benchmark::State& state) {
  Build(state, {{"func", "GetEvent"}, {"queue", "1"}, {"alarm", "1"}});
}

BENCHMARK(BM_EventPage0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventPage300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventsNewerThanTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrayEventDrain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
