/*
 * Forwards port operations to the nvlport_* C functions and reshapes only the PCI list, turning
 * fixed-size records into strings. DefaultLinkContext joins one shared transport with a real sleep
 * and stdout, and its callers reach the ports through that context.
 */
#include "nvllink/port_transport.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace nvllink {

int NvlioPortTransport::Open(int port, uint32_t* error) { return nvlport_open(port, error); }

void NvlioPortTransport::Close(int handle) { nvlport_close(handle); }

uint32_t NvlioPortTransport::Control(int handle, void* buffer, uint32_t length, uint32_t* returned) {
  return nvlport_ioctl(handle, buffer, length, returned);
}

uint32_t NvlioPortTransport::RegistryDriver(int port, char out[36]) {
  return nvlport_registry_driver(port, out);
}

bool NvlioPortTransport::PciDevices(std::vector<PciDevice>& out, uint32_t* error) {
  out.clear();
  // The list of SCSI adapters of one machine is short; ask for room for far more than a host holds.
  constexpr int kMax = 128;
  std::vector<NvlPortPciDevice> raw(kMax);
  int n = nvlport_pci_devices(raw.data(), kMax);
  if (n < 0) {
    if (error) *error = kErrorGenFailure;
    return false;
  }
  // A count above kMax is cut, so the loop cannot read past the end of raw.
  if (n > kMax) n = kMax;
  for (int i = 0; i < n; ++i) {
    PciDevice d;
    d.busNumber = raw[i].bus_number;
    // The length is bounded by the array, so an id that fills it without a terminating zero is
    // still copied correctly.
    d.hardwareId.assign(raw[i].hardware_id, strnlen(raw[i].hardware_id, sizeof raw[i].hardware_id));
    out.push_back(std::move(d));
  }
  return true;
}

LinkContext DefaultLinkContext() {
  // Lives until the program exits, so the pointer borrowed by each returned context stays valid.
  static NvlioPortTransport transport;  // stateless
  LinkContext ctx;
  ctx.transport = &transport;
  ctx.pause = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  ctx.console = [](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  };
  return ctx;
}

}  // namespace nvllink
