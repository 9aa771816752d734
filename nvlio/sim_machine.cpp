// Lookups of the simulated machine.
#include "nvlio/sim_machine.h"

namespace nvlsim {

// The pointer leads into the disks vector, so adding or removing disks can invalidate it. An id
// that NVL_ID_VALID rejects gives null without a search.
Disk* Machine::FindDisk(uint32_t id) {
  if (!NVL_ID_VALID(id)) return nullptr;
  for (auto& d : disks)
    if (d.id == id) return &d;
  return nullptr;
}

const Disk* Machine::FindDisk(uint32_t id) const { return const_cast<Machine*>(this)->FindDisk(id); }

Array* Machine::FindArray(uint32_t id) {
  if (!NVL_ID_VALID(id)) return nullptr;
  for (auto& a : arrays)
    if (a.id == id) return &a;
  return nullptr;
}

const Array* Machine::FindArray(uint32_t id) const { return const_cast<Machine*>(this)->FindArray(id); }

Controller* Machine::GetController(int c) {
  if (c < 0 || c >= static_cast<int>(controllers.size())) return nullptr;
  return &controllers[static_cast<size_t>(c)];
}

// Both indexes are range-checked before use. If an instance lists controllers {2, 3}, local index
// 1 gives 3 and local index 2 gives -1.
int Machine::MachineController(int instance, int local) const {
  if (instance < 0 || instance >= static_cast<int>(instances.size())) return -1;
  const auto& list = instances[static_cast<size_t>(instance)].controllers;
  if (local < 0 || local >= static_cast<int>(list.size())) return -1;
  return list[static_cast<size_t>(local)];
}

// The first controller on the port wins. Without a match *controller is left unchanged, so callers
// must check the result first.
int Machine::InstanceOfPort(int port, int* controller) const {
  for (size_t c = 0; c < controllers.size(); ++c) {
    if (controllers[c].scsi_port == port) {
      if (controller) *controller = static_cast<int>(c);
      return controllers[c].instance;
    }
  }
  return -1;
}

}  // namespace nvlsim
