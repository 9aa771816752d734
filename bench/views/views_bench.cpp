// Time to write the four device-tree collections (controllers, disks, logical devices, arrays) for
// 256 disks and 32 arrays of the simulated driver. The scenario is generated into a private
// temporary folder; nothing outside it is written. Run by hand: build/bench/bench_views
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <memory>
#include <string>
#include <vector>

#include "server/model/raid_system.h"
#include "server/model/tests/sim_session.h"
#include "server/views/device_tree.h"
#include "tests/support/temp_folder.h"

using namespace zb;

namespace {

constexpr int kDisks = 256;
constexpr int kArrays = 32;

zb::test::TempFolder& Folder() { return zb::test::ProcessTempFolder(); }

// 32 arrays of 10 GB over disk pairs and groups: RAID 1, RAID 5 and RAID 0 in turn.
std::string Scenario() {
  std::vector<model_test::ArraySpec> specs;
  for (int a = 0; a < kArrays; ++a) {
    const int first = 4 * a;
    std::string members;
    const char* level = nullptr;
    switch (a % 3) {
      case 0: level = "RAID 1"; members = "[" + std::to_string(first) + "," + std::to_string(first + 1) + "]"; break;
      case 1:
        level = "RAID 5";
        members = "[" + std::to_string(first) + "," + std::to_string(first + 1) + "," + std::to_string(first + 2) + "]";
        break;
      default: level = "RAID 0"; members = "[" + std::to_string(first) + "," + std::to_string(first + 1) + "]"; break;
    }
    specs.push_back({level, "V" + std::to_string(a), members, 10, ""});
  }
  return model_test::ScenarioText(kDisks, specs);
}

// One simulated machine and its model for the whole run (the first build stores recovery records).
model_test::SimSession* Session() {
  static model_test::SimSession* session = [] {
    auto* s = new model_test::SimSession(Folder().Path(), Scenario());
    if (s->Opened()) RaidSystem::GetInstance();
    return s;
  }();
  return session;
}

template <typename Build>
void Run(benchmark::State& state, Build build) {
  if (!Session()->Opened()) {
    state.SkipWithError("the simulated driver did not open");
    return;
  }
  RaidSystem* root = RaidSystem::GetInstance();
  if (root->diskCount != kDisks || root->arrayCount < kArrays) {
    state.SkipWithError("the model does not hold the generated machine");
    return;
  }
  for (auto _ : state) {
    tinyxml2::XMLDocument doc;
    benchmark::DoNotOptimize(build(&doc));
  }
  state.counters["disks"] = root->diskCount;
  state.counters["arrays"] = root->arrayCount;
}

void BM_BuildControllersXml(benchmark::State& state) {
  Run(state, [](tinyxml2::XMLDocument* doc) { return BuildControllersXml(doc, 1, 0); });
}
void BM_BuildDisksXml(benchmark::State& state) {
  Run(state, [](tinyxml2::XMLDocument* doc) { return BuildDisksXml(doc, nullptr); });
}
void BM_BuildLogicalsXml(benchmark::State& state) {
  Run(state, [](tinyxml2::XMLDocument* doc) { return BuildLogicalsXml(doc, nullptr, 0); });
}
void BM_BuildArraysXml(benchmark::State& state) {
  Run(state, [](tinyxml2::XMLDocument* doc) { return BuildArraysXml(doc, nullptr); });
}

BENCHMARK(BM_BuildControllersXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildDisksXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildLogicalsXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildArraysXml)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
