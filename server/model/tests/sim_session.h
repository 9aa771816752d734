// Test helpers over the simulated driver: scenario texts made in code, and a session that points the
// device library at a fresh state folder with that scenario and opens the driver on SCSI port 0.
// Header-only so that the model's tests and its benchmark share it. Not thread-safe: one session at
// a time per process (it sets process environment variables).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "nvlio/nvlio.h"
#include "server/core/runtime/server_state.h"

namespace zb {

namespace model_test {

struct ArraySpec {
  std::string level;   // "RAID 0", "RAID 1", "RAID 5", "RAID 1/0", ...
  std::string name;
  std::string members;  // JSON list of disk indexes, e.g. "[0,1]"
  int capacityGb = 0;   // 0: the largest
  std::string extra;    // further JSON members, e.g. "\"task\": {\"kind\": \"verify\", \"progress\": 4500}"
};

// The JSON list of a controller's "arrays" for these specs.
inline std::string ArraysJson(const std::vector<ArraySpec>& arrays) {
  std::string text = "[";
  for (size_t a = 0; a < arrays.size(); ++a) {
    const ArraySpec& s = arrays[a];
    text += (a ? ", " : "");
    text += "{\"level\": \"" + s.level + "\", \"name\": \"" + s.name + "\", \"members\": " + s.members;
    if (s.capacityGb > 0) text += ", \"capacity_gb\": " + std::to_string(s.capacityGb);
    if (!s.extra.empty()) text += ", " + s.extra;
    text += "}";
  }
  return text + "]";
}

// A scenario with one driver "nvliop" on port 0 and one controller of `disks` disks (8 per channel,
// 1000 GB each), with the given arrays. `caps` is a JSON object of driver capabilities ("" none);
// `controllerExtra` adds members to the controller object.
inline std::string ScenarioText(int disks, const std::vector<ArraySpec>& arrays, const std::string& caps = "",
                                const std::string& controllerExtra = "", const std::string& version = "0x02010000") {
  std::string text = "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"version\": \"" + version + "\"";
  if (!caps.empty()) text += ", \"caps\": " + caps;
  const int channels = (disks + 7) / 8 < 1 ? 1 : (disks + 7) / 8;
  text += ", \"controllers\": [{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"channels\": " +
          std::to_string(channels);
  if (!controllerExtra.empty()) text += ", " + controllerExtra;
  text += ", \"disks\": [";
  for (int i = 0; i < disks; ++i) {
    char disk[200];
    std::snprintf(disk, sizeof disk,
                  "%s{\"channel\": %d, \"slot\": %d, \"model\": \"ZB-HD1000S\", \"serial\": \"ZBT%05d\", "
                  "\"capacity_gb\": 1000}",
                  i ? ", " : "", i / 8, i % 8, i);
    text += disk;
  }
  text += "], \"arrays\": " + ArraysJson(arrays) + "}]}]}";
  return text;
}

// Points the library at a new state folder under `parent` holding this scenario (empty: the built-in
// one) and opens the driver.
class SimSession {
 public:
  SimSession(const std::string& parent, const std::string& scenario) {
    static int counter = 0;
    dir_ = parent + "/sim" + std::to_string(++counter);
    ::mkdir(dir_.c_str(), 0700);
    const std::string state = dir_ + "/state";
    ::mkdir(state.c_str(), 0700);
    const std::string file = dir_ + "/scenario.json";
    if (scenario.empty()) {
      ::unsetenv("NVLIO_SCENARIO");  // the library's built-in scenario
    } else {
      if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(scenario.data(), 1, scenario.size(), f);
        std::fclose(f);
      }
      ::setenv("NVLIO_SCENARIO", file.c_str(), 1);
    }
    ::setenv("NVLIO_STATE_DIR", state.c_str(), 1);
    SetServerDriver("nvliop", 0);
    opened_ = nvl_dev_init("\\\\.\\scsi0:", 1) == 0;
  }
  ~SimSession() { nvl_dev_deinit(); }
  SimSession(const SimSession&) = delete;
  SimSession& operator=(const SimSession&) = delete;
  bool Opened() const { return opened_; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  bool opened_ = false;
};

}  // namespace model_test

}  // namespace zb
