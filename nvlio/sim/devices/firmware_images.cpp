// The firmware and BIOS images loaded into each controller (nvlio/sim/firmware_load.h) as
// "nvlsim show" lists them: one line per loaded image under its controller.
#include <cstdio>

#include "nvlio/sim/devices/sim_device.h"
#include "nvlio/sim/firmware_load.h"

namespace nvlsim {

namespace {

class FirmwareImages : public SimDevice {
 public:
  const char* Kind() const override { return "firmware"; }

  void Describe(const Machine& m, int c, std::string& out) const override {
    const auto it = m.device_state.find(ImageStateKey(c));
    if (it == m.device_state.end() || !it->second.is_object()) return;
    for (const char* kind : {"firmware", "bios"}) {
      if (!it->second.contains(kind)) continue;
      const nlohmann::json& image = it->second.at(kind);
      char line[256];
      std::snprintf(line, sizeof line, "    %s image %s (%llu bytes): %s\n",
                    std::string(kind) == "firmware" ? "firmware" : "BIOS",
                    image.value("version", std::string()).c_str(),
                    static_cast<unsigned long long>(image.value("bytes", uint64_t{0})),
                    image.value("state", std::string()).c_str());
      out += line;
    }
  }
};

}  // namespace

SimDevice* NewFirmwareImages() { return new FirmwareImages; }

}  // namespace nvlsim
