// The simulated machine behind the device library: driver instances on SCSI ports, their
// controllers, disks and arrays, and everything that must outlive a process (flash, configuration
// areas, parameters, pending events, the clock, injected failures).
//
// A Machine is plain data. It is loaded from and saved to the state folder by MachineStore
// (sim_store.h), built from a scenario by LoadScenario (sim_scenario.h) and changed by the operations
// of sim_engine.h. Nothing here locks: callers hold the store's lock while they use a Machine.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nvlio/nvlio.h"

namespace nvlsim {

// Bytes that copies of a machine share until one of them changes them: copying a machine (every
// call that may change it works on a copy) then costs no copy of configuration areas and flash.
// Reading never copies; any non-const access gives the holder its own bytes first. Not for use by
// two threads at once (the store's lock serialises every machine).
class SharedBytes {
 public:
  SharedBytes() = default;
  size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return size() == 0; }
  const uint8_t* data() const { return p_ ? p_->data() : nullptr; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  uint8_t* data() { return Own().data(); }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + size(); }
  void assign(size_t n, uint8_t value) { p_ = std::make_shared<std::vector<uint8_t>>(n, value); }
  template <class It>
  void assign(It first, It last) {
    p_ = std::make_shared<std::vector<uint8_t>>(first, last);
  }
  void clear() { p_.reset(); }
  bool operator==(const SharedBytes& o) const {
    return p_ == o.p_ || (size() == o.size() && (size() == 0 || std::memcmp(data(), o.data(), size()) == 0));
  }

 private:
  std::vector<uint8_t>& Own() {
    if (!p_) p_ = std::make_shared<std::vector<uint8_t>>();
    else if (p_.use_count() > 1) p_ = std::make_shared<std::vector<uint8_t>>(*p_);
    return *p_;
  }
  std::shared_ptr<std::vector<uint8_t>> p_;
};

}  // namespace nvlsim

// Driver events compare by their bytes.
inline bool operator==(const NvlDriverEvent& a, const NvlDriverEvent& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

namespace nvlsim {

// Durations of the background tasks, in milliseconds of simulated time for 0 % to 100 %.
struct Rates {
  uint64_t rebuild_ms = 600000;
  uint64_t verify_ms = 600000;
  uint64_t init_ms = 900000;     // background initialisation
  uint64_t fg_init_ms = 300000;  // foreground initialisation
  uint64_t transform_ms = 1200000;
  bool operator==(const Rates&) const = default;
};

// Driver-wide answers (capabilities), the same for every controller of a driver instance.
struct DriverCaps {
  uint8_t max_controllers = 4;
  uint8_t cross_controller = 0;
  uint8_t min_block_code = 5;
  uint8_t max_block_code = 12;
  uint8_t flags9 = 1;
  uint8_t max_name_length = 16;
  uint8_t flags = NVL_CAPS_STOPS_TASKS_AT_SHUTDOWN | NVL_CAPS_HOT_REMOVAL | NVL_CAPS_SECTOR_SIZE | 0x01;
  // Type codes and their maximum member counts, in capability order.
  std::vector<uint8_t> types = {1, 2, 3, 4, 5, 7, 0x12, 0x13};
  std::vector<uint8_t> max_members = {16, 2, 16, 16, 16, 16, 16, 16};
  std::vector<uint8_t> type_options = {0x7, 0x7, 0x7, 0x7, 0x7, 0x7, 0x7, 0x7};
  uint8_t capability_bits = NVL_CAPS2_DISK_CHECK | NVL_CAPS2_RECOVERY | NVL_CAPS2_REPORT_CRITICAL;
  uint32_t disk_cache_policy = 1;
  bool operator==(const DriverCaps&) const = default;
};

// A driver instance without its pending events (saved in a file of their own).
struct DriverInstanceCore {
  std::string name;            // registry driver name, e.g. "nvliop"
  uint32_t version = 0x02010000;
  uint32_t probe = 0x4E564C31;  // answer of the probe request (0 or 0xFFFFFFFF: not of the family)
  bool lost = false;
  DriverCaps caps;
  std::vector<int> controllers;  // machine controller indexes, in driver order
  uint32_t next_event_sequence = 1;
  // DV mode as the vendor pass-through commands answer it: 0 none, 1 per position, 2 one array key.
  // The block is the 36 bytes the query answers (layout in sim/devices/dv_mode.cpp).
  int dv_mode = 0;
  std::vector<uint8_t> dv_block = std::vector<uint8_t>(36, 0);
  bool operator==(const DriverInstanceCore&) const = default;
};

struct DriverInstance : DriverInstanceCore {
  std::vector<NvlDriverEvent> events;  // pending driver events, oldest first
};

struct Parameter {
  int value = 0;
  bool enabled = true;
  int min = 0;
  int max = 255;
  bool operator==(const Parameter&) const = default;
};

struct PciEntry {  // one device entry of a controller of interface code 0x80
  uint16_t vendor = 0;
  uint16_t device = 0;
  bool operator==(const PciEntry&) const = default;
};

// The back-plane board on a controller's I2C bus (device address 0x46): one temperature sensor and
// up to 14 fans. A missing sensor or fan controller answers its command with a non-zero status.
inline constexpr int kBackplaneMaxFans = 14;
struct Backplane {
  bool present = false;
  bool has_temperature = false;
  int32_t temperature = 0;        // degrees Celsius
  bool has_fans = false;
  std::vector<uint32_t> fans;     // speeds (rpm), at most kBackplaneMaxFans, each below 65536
  bool operator==(const Backplane&) const = default;
};

// A controller without its flash (saved in a file of its own).
struct ControllerCore {
  int instance = 0;
  int scsi_port = 0;
  std::string product;
  std::string vendor = "Zephon";
  uint8_t interface_code = 0;
  uint8_t features = 0x10;
  int channels = 8;
  uint16_t pci_vendor = 0;
  uint16_t pci_device = 0;
  uint16_t sub_vendor = 0;
  uint16_t sub_device = 0;
  uint8_t pci_bus = 1;
  uint8_t pci_dev = 0;
  uint8_t pci_func = 0;
  std::vector<PciEntry> device_entries;
  bool has_info_v3 = true;
  uint32_t memory_size = 512u * 1024 * 1024;
  uint32_t flash_size = 4u * 1024 * 1024;
  bool recovery_area = true;
  std::map<std::string, Parameter> parameters;
  Backplane backplane;
  // The answers of nvl_get_controller_info_v3 (256 bytes, NvlControllerInfoV3) and of
  // nvl_get_controller_info_v2_ext (16 bytes), as the scenario describes the board.
  std::vector<uint8_t> info_v3 = std::vector<uint8_t>(sizeof(NvlControllerInfoV3), 0);
  std::vector<uint8_t> info_ext = std::vector<uint8_t>(sizeof(NvlControllerInfoV2Ext), 0);
  bool alarm = false;  // the audible alarm sounds (a member disk was lost); device 0 settings mute it
  bool operator==(const ControllerCore&) const = default;
};

struct Controller : ControllerCore {
  bool flash_write_enabled = false;
  std::map<uint32_t, SharedBytes> flash_pages;  // written 4 KiB pages; others read 0xFF
};

struct Extent {
  uint32_t array = 0;
  uint64_t start = 0;
  uint64_t length = 0;
  bool operator==(const Extent&) const = default;
};

// A disk without its configuration area (saved in a file of its own).
struct DiskCore {
  uint32_t id = 0;
  int controller = 0;
  int channel = 0;
  int slot = 0;
  std::string model;
  std::string serial;
  std::string firmware;
  uint64_t capacity = 0;      // sectors
  bool sas = false;
  bool ssd = false;
  uint8_t transfer_mode = 16;
  uint8_t device_type = NVL_DEVTYPE_HARD_DISK;
  uint8_t features = 0x55;    // read ahead, write cache, TCQ, NCQ supported
  uint8_t spinup = 0;
  uint32_t sector_size = 512;
  bool present = true;        // plugged in
  bool removed = false;       // taken out of the running system (safe removal); a rescan brings it back
  bool failed = false;
  bool spare = false;
  bool uninitialized = false;
  bool legacy = false;
  bool bad_sector = false;
  bool in_use = false;        // the host uses it: removal questions refuse it
  bool locate = false;        // locate LED on
  std::vector<uint64_t> bad_sectors;
  std::vector<Extent> extents;
  bool operator==(const DiskCore&) const = default;
};

struct Disk : DiskCore {
  SharedBytes config;  // 2,048-byte configuration area
  SharedBytes staged;  // whole-record write waiting for its commit (empty: none)
};

enum class Task { None = 0, Rebuild, BgInit, FgInit, Verify, Transform };

struct Array {
  uint32_t id = 0;
  std::string name;
  uint8_t raid_type = NVL_RAID_0;  // driver type: 1, 2, 3, 4, 5 or 7
  uint8_t block_shift = 7;
  uint8_t sector_code = 0;
  uint8_t cache_policy = 0;
  uint32_t key = 0;
  int controller = 0;
  uint8_t os_target = 0;
  std::vector<uint32_t> members;   // disk ids, or sub-array ids of a composite array
  uint64_t stale_mask = 0;         // members present but not yet rebuilt
  uint64_t capacity = 0;           // sectors
  uint64_t member_extent = 0;      // sectors used on each member disk
  uint32_t parent = 0;             // composite parent (sub-arrays only)
  bool need_init = false;
  bool disabled = false;           // latched when too many members were lost; cleared by re-enable
  bool removed = false;            // taken out of the running system; a rescan brings it back
  bool in_use = false;
  bool recovery = false;           // keeps an array recovery record (state 0x40000000)
  bool locate = false;             // locate LED of the array (its members) on
  Task task = Task::None;
  bool task_running = false;
  uint32_t task_progress = 0;      // 1/10000 at task_tick
  uint64_t task_tick = 0;          // simulated ms when task_progress was taken
  // Expansion or migration: a source names its target and the target its source.
  uint32_t transform_source = 0;
  uint32_t transform_target = 0;
  bool operator==(const Array&) const = default;
};

struct Machine {
  std::string scenario;            // where the initial state came from ("built-in" or a path)
  bool manual_clock = false;
  uint64_t clock_offset_ms = 0;
  int64_t clock_base_ms = 0;       // wall-clock ms at creation (real clock mode)
  Rates rates;
  uint32_t next_disk_id = 0x100;
  uint32_t next_array_id = 0x10000;
  uint32_t next_key = 1;
  std::vector<DriverInstance> instances;
  std::vector<Controller> controllers;
  std::vector<Disk> disks;
  std::vector<Array> arrays;
  std::map<std::string, int> fail_calls;  // name -> number of calls still to fail
  // Flash data writes still taken before the flash stops taking any write (a save cut short by a
  // crash); -1: no stop.
  int flash_writes_left = -1;
  // State of the simulated devices of the registry (sim/devices/sim_device.h), by keys the devices
  // choose: small JSON saved with the machine, and bulky bytes each saved in a file of its own.
  std::map<std::string, nlohmann::json> device_state;
  std::map<std::string, std::vector<uint8_t>> device_data;

  Disk* FindDisk(uint32_t id);
  Array* FindArray(uint32_t id);
  const Disk* FindDisk(uint32_t id) const;
  const Array* FindArray(uint32_t id) const;
  // Controller of machine index c, or null.
  Controller* GetController(int c);
  // Machine controller index of a driver's local controller index, or -1.
  int MachineController(int instance, int local) const;
  // Driver instance whose controllers include SCSI port `port`, or -1; *controller gets the machine
  // controller index when not null.
  int InstanceOfPort(int port, int* controller = nullptr) const;
};

}  // namespace nvlsim
