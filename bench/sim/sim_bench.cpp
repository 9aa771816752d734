// Cost of one state-changing call of the simulated driver and of draining its driver events, for a
// machine of 32 and of 256 disks with 8 RAID 1 arrays. The state folder and the scenario live in a
// private temporary folder; nothing outside it is written. Run by hand: build/bench/bench_sim
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "tests/support/temp_folder.h"

namespace {

zb::test::TempFolder& Folder() {
  static zb::test::TempFolder* folder = new zb::test::TempFolder;
  return *folder;
}

// One controller of 64 channels with `disks` disks (4 per channel) and 8 RAID 1 arrays.
std::string Scenario(int disks) {
  std::string s = R"({"clock": "manual", "drivers": [{"name": "nvliop", "controllers": [{"scsi_port": 0,
    "channels": 64, "parameters": {"Auto Rebuild": 0}, "disks": [)";
  for (int i = 0; i < disks; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, R"(%s{"channel": %d, "slot": %d, "serial": "B%05d", "capacity_gb": 1000})",
                  i ? "," : "", i / 4, i % 4, i);
    s += line;
  }
  s += R"(], "arrays": [)";
  for (int a = 0; a < 8; ++a) {
    char line[160];
    std::snprintf(line, sizeof line, R"(%s{"name": "A%d", "level": "RAID 1", "members": [%d, %d], "capacity_gb": 10})",
                  a ? "," : "", a, 2 * a, 2 * a + 1);
    s += line;
  }
  return s + "]}]}]}";
}

// Points the library at a fresh machine of `disks` disks and opens it.
bool Prepare(int disks) {
  const std::string dir = Folder().Path() + "/m" + std::to_string(disks);
  const std::string scenario = dir + ".json";
  std::ofstream(scenario) << Scenario(disks);
  setenv("NVLIO_STATE_DIR", dir.c_str(), 1);
  setenv("NVLIO_SCENARIO", scenario.c_str(), 1);
  return nvlsim_reset() == 0 && nvl_dev_init("\\\\.\\scsi0:", 1) == 0;
}

void Args(benchmark::internal::Benchmark* b) { b->Arg(32)->Arg(256); }

// nvl_set_parameter: a call that changes the machine and is saved.
void BM_StateChange(benchmark::State& state) {
  if (!Prepare(static_cast<int>(state.range(0)))) return state.SkipWithError("the machine did not open");
  NvlControllerParameter p;
  std::memset(&p, 0, sizeof p);
  std::strcpy(p.name, "Audible Alarm");
  int value = 0;
  for (auto _ : state) {
    p.value = static_cast<uint8_t>(value ^= 1);
    if (nvl_set_parameter(&p) != 0) return state.SkipWithError("set parameter failed");
  }
}
BENCHMARK(BM_StateChange)->Apply(Args)->Unit(benchmark::kMicrosecond);

// nvl_get_event of one queued event (the queue is filled outside the timing).
void BM_EventDrain(benchmark::State& state) {
  if (!Prepare(static_cast<int>(state.range(0)))) return state.SkipWithError("the machine did not open");
  uint32_t spare = 0;
  if (nvlsim_find_disk("B00031", &spare) != 0) return state.SkipWithError("no disk B00031");
  NvlDriverEvent e;
  for (auto _ : state) {
    state.PauseTiming();
    nvlsim_pull_disk(spare);
    nvlsim_insert_disk(spare);
    state.ResumeTiming();
    if (nvl_get_event(&e) != 0 || nvl_get_event(&e) != 0) return state.SkipWithError("no event");
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_EventDrain)->Apply(Args)->Unit(benchmark::kMicrosecond);

// A call that reads only (nvl_get_device_info_v4 of one disk), for scale.
void BM_DeviceInfo(benchmark::State& state) {
  if (!Prepare(static_cast<int>(state.range(0)))) return state.SkipWithError("the machine did not open");
  NvlDeviceIdList ids[256];
  if (nvl_get_physical_devices(ids, 256) <= 0) return state.SkipWithError("no disks");
  NvlDeviceInfoV4 info;
  for (auto _ : state) {
    info.size = sizeof info;
    if (nvl_get_device_info_v4(ids[0], &info) != 0) return state.SkipWithError("device info failed");
  }
}
BENCHMARK(BM_DeviceInfo)->Apply(Args)->Unit(benchmark::kMicrosecond);

// A call that may change the machine but does not (nvl_do_smart_per_device of one disk): the copy
// a write call works on, without a save.
void BM_UnchangingWrite(benchmark::State& state) {
  if (!Prepare(static_cast<int>(state.range(0)))) return state.SkipWithError("the machine did not open");
  NvlDeviceIdList ids[256];
  if (nvl_get_physical_devices(ids, 256) <= 0) return state.SkipWithError("no disks");
  const int expected = nvl_do_smart_per_device(ids[0]);
  for (auto _ : state) {
    if (nvl_do_smart_per_device(ids[0]) != expected) return state.SkipWithError("the answer changed");
  }
}
BENCHMARK(BM_UnchangingWrite)->Apply(Args)->Unit(benchmark::kMicrosecond);

// The read of BM_DeviceInfo as zbnode makes it: within a batch (after a change stamp), where the
// state files' identity is checked once per batch. Last: the library stays in batches from the
// first stamp on.
void BM_DeviceInfoInBatch(benchmark::State& state) {
  if (!Prepare(static_cast<int>(state.range(0)))) return state.SkipWithError("the machine did not open");
  NvlDeviceIdList ids[256];
  if (nvl_get_physical_devices(ids, 256) <= 0) return state.SkipWithError("no disks");
  uint64_t stamp = 0;
  if (nvl_get_change_stamp(&stamp) < 0) return state.SkipWithError("no change stamp");
  NvlDeviceInfoV4 info;
  for (auto _ : state) {
    info.size = sizeof info;
    if (nvl_get_device_info_v4(ids[0], &info) != 0) return state.SkipWithError("device info failed");
  }
}
BENCHMARK(BM_DeviceInfoInBatch)->Apply(Args)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
