// The simulated machine of the SSD-cache tests (of the simulator and of the storage model): driver
// "nvliop" with one controller on port 0 that offers SSD caches of 1 to 400 GB, three 1 TB hard
// disks on channels 0 to 2, two 480 GB SSDs on channels 3 and 4, a mirror "Data" of the first two
// disks and a second array on the third.
#pragma once

#include <string>

namespace zb::test {

// The scenario text: up to `maxCaches` caches, `controllerSettings` (", "-separated settings of the
// controller, each with its trailing ", "; may be empty) and `secondArray` (the JSON object of the
// array on disk 2).
inline std::string SsdCacheScenario(int maxCaches, const std::string& controllerSettings, const std::string& secondArray) {
  return R"({"clock": "manual", "drivers": [{"name": "nvliop", "version": "0x02010000",
  "controllers": [{"scsi_port": 0, "model": "ZephonBay 5805A", "channels": 8, )" + controllerSettings +
         R"("ssd_cache": {"max_caches": )" + std::to_string(maxCaches) + R"(, "min_capacity_gb": 1, "max_capacity_gb": 400},
    "disks": [
      {"channel": 0, "model": "ZB-HD1000S", "serial": "ZC000001", "capacity_gb": 1000},
      {"channel": 1, "model": "ZB-HD1000S", "serial": "ZC000002", "capacity_gb": 1000},
      {"channel": 2, "model": "ZB-HD1000S", "serial": "ZC000003", "capacity_gb": 1000},
      {"channel": 3, "model": "ZB-SSD480", "serial": "ZC000004", "capacity_gb": 480, "ssd": true},
      {"channel": 4, "model": "ZB-SSD480", "serial": "ZC000005", "capacity_gb": 480, "ssd": true}],
    "arrays": [
      {"name": "Data", "level": "RAID 1", "members": [0, 1]},
      )" + secondArray + "]}]}]}";
}

}  // namespace zb::test
