// The list of simulated devices. A new device adds its factory declaration and one line to the
// list (see sim_device.h); the order is the order in which devices are asked.
#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

// Factories, one per device file.
SimDevice* NewDvModeResponder();
SimDevice* NewBackplaneBoard();
SimDevice* NewEnclosureAdapterText();
SimDevice* NewEnclosureShelf();
SimDevice* NewEnclosureProcessor();
SimDevice* NewLcdModule();
SimDevice* NewSsdCache();
SimDevice* NewDiskHealth();
SimDevice* NewFirmwareImages();
SimDevice* NewArrayBreak();
SimDevice* NewPortEnclosures();
SimDevice* NewAtaDisk();
SimDevice* NewScsiDisk();

const std::vector<SimDevice*>& Devices() {
  static const std::vector<SimDevice*>* list = new std::vector<SimDevice*>{
      NewDvModeResponder(),  // vendor commands of the driver (device id 1)
      NewBackplaneBoard(),   // I2C 0x46 on bus 0x40
      NewEnclosureAdapterText(),  // host-adapter texts of enclosures (asked before the shelf)
      NewEnclosureShelf(),      // the scenario's enclosures, their elements and VZ518 boards (bus 6)
      NewEnclosureProcessor(),  // I2C frames on bus 0x00, enclosure information
      NewLcdModule(),           // front-panel LCD module, I2C 0x36 on bus 0x40
      NewSsdCache(),            // SSD caches of the controllers whose scenario offers them
      NewDiskHealth(),          // S.M.A.R.T., log and mode pages of the disks (per-disk health profile)
      NewFirmwareImages(),      // images loaded by nvl_load_flash and nvl_load_bios (nvlsim show)
      NewArrayBreak(),          // nvlsim break-array
      NewPortEnclosures(),      // three-part locations of disks behind an enclosure on their port (after the shelf)
      // New devices go here, above the base disk responders.
      NewAtaDisk(),   // every ATA command of a SATA disk
      NewScsiDisk(),  // every SCSI command of a disk
  };
  return *list;
}

SimDevice* FindDevice(const std::string& kind) {
  for (SimDevice* d : Devices())
    if (kind == d->Kind()) return d;
  return nullptr;
}

}  // namespace nvlsim
