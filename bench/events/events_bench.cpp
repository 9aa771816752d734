// Event log timings on a log just below the 1 MiB trim limit: the newest 30 events read back as the
// event pages and the mail thread read them, against reading the whole file once (the line count).
// Works in a private temporary folder that it removes at the end.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_line.h"
#include "server/events/log/event_log.h"
#include "server/events/log/event_log_file.h"
#include "server/events/log/event_log_path.h"

using namespace zb;

namespace {

constexpr std::size_t kLogSize = 0x100000 - 4096;  // just below the trim limit

// A log of realistic lines (texts of 40 to 140 characters) of kLogSize bytes at most.
std::string BuildLog() {
  std::string log;
  for (int i = 0;; ++i) {
    const std::string text = "Array 'data" + std::to_string(i % 7) + "' rebuilding completed. " +
                             std::string(static_cast<std::size_t>(i * 37 % 100), 'x');
    const std::string line =
        FormatEventLine("IWE"[i % 3], static_cast<uint8_t>(1 + i % 2), MakePackedTime({26, 3, 29, 2, 30, i % 60}), text) +
        "\r\n";
    if (log.size() + line.size() > kLogSize) return log;
    log += line;
  }
}

void ReadNewest30(benchmark::State& state) {
  EventRecord record;
  for (auto _ : state) {
    for (int n = 0; n < 30; ++n) {
      if (ReadEvent(0, &record, n) != 0) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(record);
    }
  }
  state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(ReadNewest30);

void ReadNewest(benchmark::State& state) {
  EventRecord record;
  for (auto _ : state) {
    if (ReadEvent(0, &record, 0) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(ReadNewest);

void MarkNewestMailed(benchmark::State& state) {
  for (auto _ : state) {
    if (MarkEventMailed(0, '1') != 0) state.SkipWithError("mark failed");
  }
}
BENCHMARK(MarkNewestMailed);

void CountAllLines(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CountEventLines());
}
BENCHMARK(CountAllLines);

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

int main(int argc, char** argv) {
  const char* parent = std::getenv("TMPDIR");
  std::string root = std::string(parent != nullptr && *parent != '\0' ? parent : "/tmp") + "/zbbench-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  for (const char* sub : {"/program", "/system", "/run", "/tmp"}) ::mkdir((root + sub).c_str(), 0700);
  ::setenv("NVLZB_PROGRAM_DIR", (root + "/program").c_str(), 1);
  ::setenv("NVLZB_SYSTEM_DIR", (root + "/system").c_str(), 1);
  ::setenv("NVLZB_RUN_DIR", (root + "/run").c_str(), 1);
  ::setenv("NVLIO_STATE_DIR", (root + "/system").c_str(), 1);
  ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  SetDriverName("bench");
  BuildDataPaths();

  std::string path;
  int result = 1;
  if (CurrentEventLogPath(&path)) {
    const std::string log = BuildLog();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(log.data(), 1, log.size(), f);
      std::fclose(f);
      std::printf("event log: %zu bytes, %d lines\n", log.size(), CountEventLines());
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      result = 0;
    }
  }
  ::nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  return result;
}
