// The SCSI port side of the simulated driver (nvlio_port.h): port devices, their registry driver
// names, the PCI device list and the driver family's miniport control requests.
#include "nvlio/nvlio_port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "nvlio/nvlio.h"
#include "nvlio/sim_store.h"

using nvlsim::Machine;
using nvlsim::MachineStore;

namespace {

// Callers get small integer handles that map to SCSI port numbers, and a control request on a
// handle is checked for its framing, then answered from one read of the machine store. The reply
// goes into the caller's own buffer, right behind the input data. The handle table under its mutex
// is the only state kept here; driver and controller data are looked up again on each call, so a
// handle can outlive the driver it was opened on. The registry name and the PCI list come from the
// same store and need no handle.
constexpr uint32_t kProbe = 0x3702400;
constexpr uint32_t kDriverInfo = 0x3702408;
constexpr uint32_t kControllerInfo = 0x37024BC;
constexpr uint32_t kPciIds = 0x370259C;
constexpr uint32_t kEntryCount = 0x37024F4;
constexpr uint32_t kEntry = 0x37024F8;
constexpr uint32_t kHeaderLength = 28;
// The 28-byte control header is followed by the two u32 lengths, so input data starts at 28 + 4 +
// 4 = 36.
constexpr uint32_t kDataOffset = 36;
constexpr uint32_t kDriverInfoSize = 76;

struct Handles {
  std::mutex mutex;
  std::map<int, int> ports;  // handle -> SCSI port
  int next = 1;
};

Handles& TheHandles() {
  static Handles* h = new Handles;  // never destroyed: late threads may still call
  return *h;
}

// Hands out a copy of the port number and drops the lock, so a request already past this point
// finishes even if another thread closes the handle.
int PortOfHandle(int handle) {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> lock(h.mutex);
  auto it = h.ports.find(handle);
  return it == h.ports.end() ? -1 : it->second;
}

// Copies bytes because p may be unaligned inside the caller's buffer.
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Machine controller that a request with controller index `index` on `port` addresses, or -1. The
// maker's driver "nvliop" serves one controller per port and takes index 0; other drivers number
// their controllers across their ports.
int AddressedController(const Machine& m, int port, uint32_t index) {
  int own = -1;
  const int inst = m.InstanceOfPort(port, &own);
  if (inst < 0) return -1;
  const auto& d = m.instances[static_cast<size_t>(inst)];
  if (d.name == "nvliop") return index == 0 ? own : -1;
  // Here the index counts through the instance's whole list, whichever of its ports is asked: with
  // controllers {2, 5}, index 1 gives machine controller 5.
  if (index >= d.controllers.size()) return -1;
  return d.controllers[index];
}

// Answers one request. Returns 0 and the number of output bytes, or an error code.
uint32_t Answer(const Machine& m, int port, uint32_t code, const uint8_t* in, uint32_t in_len, uint8_t* out,
                uint32_t out_len, uint32_t* written) {
  int own = -1;
  const int inst = m.InstanceOfPort(port, &own);
  // A lost driver looks like a missing port, also through a handle opened before the loss.
  if (inst < 0 || m.instances[static_cast<size_t>(inst)].lost) return NVLPORT_ERROR_FILE_NOT_FOUND;
  const nvlsim::DriverInstance& d = m.instances[static_cast<size_t>(inst)];
  // The probe concerns the driver, not a controller, so it comes before the checks that demand an
  // index in the input.
  if (code == kProbe) {
    if (out_len < 4) return NVLPORT_ERROR_INVALID_PARAMETER;
    PutU32(out, d.probe);
    *written = 4;
    return 0;
  }
  // From here on the input must begin with a u32 controller index. A bad index is reported before
  // an unknown code is.
  if (in_len < 4) return NVLPORT_ERROR_INVALID_PARAMETER;
  const uint32_t index = U32(in);
  const int c = AddressedController(m, port, index);
  if (c < 0) return NVLPORT_ERROR_INVALID_PARAMETER;
  const nvlsim::Controller& ctl = m.controllers[static_cast<size_t>(c)];
  switch (code) {
    case kDriverInfo: {
      if (out_len < kDriverInfoSize) return NVLPORT_ERROR_INVALID_PARAMETER;
      std::memset(out, 0, kDriverInfoSize);
      out[0] = 1;
      // Position within the instance's list, not the machine-wide number: for c = 5 in {2, 5} the
      // byte is 1.
      const auto pos = std::find(d.controllers.begin(), d.controllers.end(), c) - d.controllers.begin();
      out[1] = static_cast<uint8_t>(pos);
      // At most 31 bytes go into offsets 4 to 35, so the zeroed last byte always ends the name
      // before the version at 36.
      std::memcpy(out + 4, d.name.data(), std::min<size_t>(d.name.size(), 31));
      PutU32(out + 36, d.version);
      PutU32(out + 40, static_cast<uint32_t>(d.controllers.size()));
      *written = kDriverInfoSize;
      return 0;
    }
    case kControllerInfo: {
      if (out_len < sizeof(NvlControllerInfoV2)) return NVLPORT_ERROR_INVALID_PARAMETER;
      // Built in a local and copied out, since the output area follows input of any length and may
      // be unaligned for the struct.
      NvlControllerInfoV2 info;
      std::memset(&info, 0, sizeof info);
      info.interface_code = ctl.interface_code;
      info.channel_count = static_cast<uint8_t>(ctl.channels);
      info.features = ctl.features;
      std::memcpy(info.product_name, ctl.product.data(), std::min<size_t>(ctl.product.size(), 35));
      std::memcpy(info.vendor_name, ctl.vendor.data(), std::min<size_t>(ctl.vendor.size(), 35));
      info.pci_bus = ctl.pci_bus;
      info.pci_device = ctl.pci_dev;
      info.pci_function = ctl.pci_func;
      info.has_info_v3 = ctl.has_info_v3 ? 1 : 0;
      std::memcpy(out, &info, sizeof info);
      *written = sizeof info;
      return 0;
    }
    case kPciIds:
      if (out_len < 4) return NVLPORT_ERROR_INVALID_PARAMETER;
      // Device in the high half, vendor in the low: device 0x0001 and vendor 0x1F3C give
      // 0x00011F3C.
      PutU32(out, static_cast<uint32_t>(ctl.pci_device) << 16 | ctl.pci_vendor);
      *written = 4;
      return 0;
    case kEntryCount:
      if (out_len < 4) return NVLPORT_ERROR_INVALID_PARAMETER;
      PutU32(out, static_cast<uint32_t>(ctl.device_entries.size()));
      *written = 4;
      return 0;
    case kEntry: {
      // This request takes a second u32, the entry index, after the controller index.
      if (in_len < 8 || out_len < 256) return NVLPORT_ERROR_INVALID_PARAMETER;
      const uint32_t entry = U32(in + 4);
      if (entry >= ctl.device_entries.size()) return NVLPORT_ERROR_INVALID_PARAMETER;
      std::memset(out, 0, 256);
      std::memcpy(out + 40, &ctl.device_entries[entry].vendor, 2);
      std::memcpy(out + 42, &ctl.device_entries[entry].device, 2);
      *written = 256;
      return 0;
    }
    default: return NVLPORT_ERROR_NOT_SUPPORTED;
  }
}

}  // namespace

extern "C" {

int nvlport_open(int port, uint32_t* error) {
  uint32_t err = 0;
  if (port < 0 || port > 63) err = NVLPORT_ERROR_FILE_NOT_FOUND;
  if (!err) {
    // The lambda yields only 0 or 1, so the values 2 and 3 handed to Read stay distinct and map to
    // their own errors below.
    const int r = MachineStore::Instance().Read(
        "nvlport_open",
        [&](const Machine& m, uint64_t) {
          const int inst = m.InstanceOfPort(port);
          return (inst < 0 || m.instances[static_cast<size_t>(inst)].lost) ? 1 : 0;
        },
        2, 3);
    if (r == 1) err = NVLPORT_ERROR_FILE_NOT_FOUND;
    else if (r == 2) err = NVLPORT_ERROR_GEN_FAILURE;
    else if (r == 3) err = NVLPORT_ERROR_FILE_NOT_FOUND;
  }
  if (err) {
    if (error) *error = err;
    return -1;
  }
  // The table lock is taken only after the store read has ended, so the two are not held together.
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> lock(h.mutex);
  const int handle = h.next++;
  if (h.next < 0) h.next = 1;
  h.ports[handle] = port;
  if (error) *error = 0;
  return handle;
}

void nvlport_close(int handle) {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.ports.erase(handle);
}

uint32_t nvlport_ioctl(int handle, void* buffer, uint32_t length, uint32_t* returned) {
  if (returned) *returned = 0;
  const int port = PortOfHandle(handle);
  if (port < 0) return NVLPORT_ERROR_INVALID_HANDLE;
  // At least 36 bytes must be present before the fixed fields, the last at offset 32, can be read.
  if (!buffer || length < kDataOffset) return NVLPORT_ERROR_INVALID_PARAMETER;
  auto* b = static_cast<uint8_t*>(buffer);
  const uint32_t in_len = U32(b + 28), out_len = U32(b + 32);
  if (U32(b) != kHeaderLength || std::memcmp(b + 4, "NVL-CTRL", 8) != 0) return NVLPORT_ERROR_INVALID_PARAMETER;
  // Summed in 64 bits: lengths 0xFFFFFFF0 and 0x10 would wrap to 0 in 32 bits and pass as an empty
  // request.
  if (static_cast<uint64_t>(kDataOffset) + in_len + out_len > length) return NVLPORT_ERROR_INVALID_PARAMETER;
  // The header's length field counts what follows the header: input 4 and output 76 give 88. The
  // check above keeps this 32-bit sum from wrapping.
  if (U32(b + 24) != in_len + out_len + 8) return NVLPORT_ERROR_INVALID_PARAMETER;
  const uint32_t code = U32(b + 16);
  uint32_t written = 0;
  const int r = MachineStore::Instance().Read(
      "nvlport_ioctl",
      [&](const Machine& m, uint64_t) {
        return static_cast<int>(Answer(m, port, code, b + kDataOffset, in_len, b + kDataOffset + in_len, out_len, &written));
      },
      static_cast<int>(NVLPORT_ERROR_GEN_FAILURE), static_cast<int>(NVLPORT_ERROR_FILE_NOT_FOUND));
  // Answer checks sizes before it writes, so a refused request leaves the buffer as it was and
  // *returned at 0.
  if (r != 0) return static_cast<uint32_t>(r);
  PutU32(b + 20, 0);
  // Counts from the start of the buffer, input included: 36 + 4 + 76 = 116.
  if (returned) *returned = kDataOffset + in_len + written;
  return 0;
}

uint32_t nvlport_registry_driver(int port, char out[36]) {
  if (!out) return NVLPORT_ERROR_INVALID_PARAMETER;
  char name[36];
  const int r = MachineStore::Instance().Read(
      "nvlport_registry_driver",
      [&](const Machine& m, uint64_t) {
        const int inst = m.InstanceOfPort(port);
        // Only a missing instance fails here; the lost flag is not tested, so a lost driver's name
        // can still be read.
        if (inst < 0) return 1;
        std::memset(name, 0, sizeof name);
        const std::string& n = m.instances[static_cast<size_t>(inst)].name;
        // A name of 36 or more characters fills the field with no NUL, so readers must bound it by
        // size.
        std::memcpy(name, n.data(), std::min<size_t>(n.size(), sizeof name));
        return 0;
      },
      1, 1);
  if (r != 0) return NVLPORT_ERROR_FILE_NOT_FOUND;
  std::memcpy(out, name, sizeof name);
  return 0;
}

int nvlport_pci_devices(NvlPortPciDevice* out, int max) {
  if (!out || max < 0) return -1;
  return MachineStore::Instance().Read(
      "nvlport_pci_devices",
      [&](const Machine& m, uint64_t) {
        int n = 0;
        auto add = [&](uint32_t bus, const char* id) {
          // Devices beyond max are dropped silently, so a result equal to max may mean a cut list.
          if (n >= max) return;
          std::memset(&out[n], 0, sizeof out[n]);
          out[n].bus_number = bus;
          std::snprintf(out[n].hardware_id, sizeof out[n].hardware_id, "%s", id);
          ++n;
        };
        add(0, "PCI\\VEN_0F0F&DEV_0001&SUBSYS_00010F0F&REV_00");  // a host adapter of another maker
        for (const auto& c : m.controllers) {
          if (m.instances[static_cast<size_t>(c.instance)].lost) continue;
          char id[128];
          // The subsystem part puts the device before the vendor: 0x0001 and 0x1F3C print as
          // SUBSYS_00011F3C.
          std::snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_01", c.pci_vendor, c.pci_device,
                        c.sub_device, c.sub_vendor);
          add(c.pci_bus, id);
        }
        return n;
      },
      -1, -1);
}

}  // extern "C"
