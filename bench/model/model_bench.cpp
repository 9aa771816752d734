// Build and refresh time of the storage model over the simulated driver, for 16, 64 and 256 disks
// with 1 and 32 arrays. Scenarios are generated into a private temporary folder; nothing outside it
// is written. Run by hand: build/bench/bench_model
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/model/raid_system.h"
#include "server/model/tests/sim_session.h"
#include "tests/support/temp_folder.h"

using namespace zb;

namespace {

zb::test::TempFolder& Folder() { return zb::test::ProcessTempFolder(); }

// `arrays` RAID 1 arrays of 10 GB, spread over disk pairs.
std::string Scenario(int disks, int arrays) {
  std::vector<model_test::ArraySpec> specs;
  for (int a = 0; a < arrays; ++a) {
    const int first = (2 * a) % (disks - 1);
    specs.push_back({"RAID 1", "B" + std::to_string(a), "[" + std::to_string(first) + "," + std::to_string(first + 1) + "]",
                     10, ""});
  }
  return model_test::ScenarioText(disks, specs);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int disks : {16, 64, 256}) {
    for (int arrays : {1, 32}) b->Args({disks, arrays});
  }
}

void BM_ModelBuild(benchmark::State& state) {
  model_test::SimSession session(Folder().Path(), Scenario(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  if (!session.Opened()) {
    state.SkipWithError("the simulated driver did not open");
    return;
  }
  // The first build stores the arrays' recovery records in the simulated flash (each flash write of
  // the simulated driver is saved to its state file); later builds find them there. Time those.
  { RaidSystem warmUp; }
  for (auto _ : state) {
    auto root = std::make_unique<RaidSystem>();
    benchmark::DoNotOptimize(root->diskCount);
  }
  state.counters["disks"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ModelBuild)->Apply(Args)->Unit(benchmark::kMillisecond);

void BM_ModelRefresh(benchmark::State& state) {
  model_test::SimSession session(Folder().Path(), Scenario(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  if (!session.Opened()) {
    state.SkipWithError("the simulated driver did not open");
    return;
  }
  RaidSystem root;
  for (auto _ : state) benchmark::DoNotOptimize(root.Refresh());
}
BENCHMARK(BM_ModelRefresh)->Apply(Args)->Unit(benchmark::kMillisecond);

// The first build of a machine whose arrays have no recovery records yet (flash writes included).
void BM_ModelFirstBuild(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<model_test::SimSession>(
        Folder().Path(), Scenario(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    state.ResumeTiming();
    auto root = std::make_unique<RaidSystem>();
    benchmark::DoNotOptimize(root->diskCount);
    state.PauseTiming();
    root.reset();
    session.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ModelFirstBuild)->Args({16, 1})->Args({16, 32})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
