// Disks reached through an enclosure on their port, as a controller reaches more disks than it has
// ports: a controller whose scenario has "disks_behind_enclosures": true reports each of its
// directly attached disks with a three-part location (controller, port, slot): the three-part flag
// (0x20) beside the port flag (0x10), so that the disks that share a port are told apart by their
// slots. Disks in a scenario enclosure ("in_enclosure", enclosure_shelf.cpp) keep their own location.
// State: the controllers with the setting under "port_enclosures".
#include <stdexcept>

#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

namespace {

constexpr char kKind[] = "port_enclosures";

class PortEnclosures : public SimDevice {
 public:
  const char* Kind() const override { return kKind; }

  void FromScenarioController(const nlohmann::json& jc, Machine& m, int c) override {
    if (!jc.contains("disks_behind_enclosures")) return;
    if (!jc.at("disks_behind_enclosures").is_boolean()) {
      throw std::runtime_error("disks_behind_enclosures is true or false");
    }
    if (!jc.at("disks_behind_enclosures").get<bool>()) return;
    nlohmann::json& list = m.device_state[kKind];
    if (!list.is_array()) list = nlohmann::json::array();
    list.push_back(c);
  }

  void DiskRecord(const Machine& m, const Disk& d, NvlDeviceInfoV4* out) const override {
    // A disk that another device placed elsewhere (in a scenario enclosure) has no port location.
    if ((out->disk.flags & NVL_DISK_PORT_LOCATION) == 0) return;
    auto it = m.device_state.find(kKind);
    if (it == m.device_state.end() || !it->second.is_array()) return;
    for (const nlohmann::json& c : it->second) {
      if (c.is_number_integer() && c.get<int>() == d.controller) {
        out->disk.flags |= NVL_DISK_THREE_PART_LOCATION;
        return;
      }
    }
  }
};

}  // namespace

SimDevice* NewPortEnclosures() { return new PortEnclosures; }

}  // namespace nvlsim
