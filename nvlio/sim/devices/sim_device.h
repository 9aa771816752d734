// The simulated devices behind the device library.
//
// The C interface (nvlio_api.cpp) checks each record it is given and routes the call here: every
// registered device is asked in registry order (registry.cpp) and the first one that does not
// answer NotMine answers the call. A device keeps what must outlive a process in the machine:
// small state as JSON in Machine::device_state and bulky bytes in Machine::device_data (each entry
// a file of its own in the state folder, written only when it changed), under keys of its own
// ("<kind>/<controller>", "<kind>/<disk id>"). Anything else it keeps lives only in this process
// (a register latched between a write and the read that follows it).
//
// Adding a device:
//   1. Write nvlio/sim/devices/<kind>.cpp with a class derived from SimDevice that overrides only
//      the hooks it answers, and a factory `SimDevice* New<Kind>();` in namespace nvlsim.
//   2. Add the factory to the list in registry.cpp (one declaration, one line in the list), above
//      the base disk responders, which answer every command of their disks.
//   3. Document the scenario keys it reads in nvlio/scenarios/README.md and test it through the C
//      interface in nvlio/tests/.
//
// Threads: every hook runs inside a library call while the store's lock is held (sim_store.h),
// so calls of one process never overlap. A hook that changes the machine sets ctx.changed; hooks
// of read-only calls get ctx.writable == false and must not change it. A hook that answers (not
// NotMine) and fails leaves the machine unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nvlio/nvlio.h"
#include "nvlio/sim_machine.h"

namespace nvlsim {

// Whether a device took a routed call.
enum class Answer {
  NotMine,  // not this device's request: the next device is asked
  Done,     // answered; the call's status says how
};

// What every routed call carries.
struct CallContext {
  Machine& m;
  int instance = 0;      // driver instance the caller has open
  uint64_t now = 0;      // simulated time in ms
  bool writable = true;  // false: the call runs as a read; the machine must stay unchanged
  bool changed = false;  // set by a hook that changed the machine (it is saved then)
};

// One nvl_i2c_transaction: request byte 0 the controller's index in its driver, byte 1 the bus
// select, byte 2 the address byte (7-bit address << 1, low bit 1 for a read).
struct I2cCall {
  int controller = -1;          // machine index of the controller
  uint8_t bus = 0;
  uint8_t address_byte = 0;
  const uint8_t* request = nullptr;
  uint32_t length = 0;
  uint8_t* reply = nullptr;
  uint32_t capacity = 0;
  uint32_t received = 0;        // bytes written into reply
  int status = -1;              // the library's result
  uint8_t Address() const { return static_cast<uint8_t>(address_byte >> 1); }
  bool IsRead() const { return (address_byte & 1) != 0; }
};

// One ATA command through nvl_ide_pass_through to a disk of the open instance.
struct AtaCall {
  Disk* disk = nullptr;
  NvlIdePassthroughRequest* request = nullptr;  // registers in, data and result registers out
  int status = -1;
};

// One SCSI command through nvl_scsi_passthrough. disk is null when the id names no disk of the
// open instance (device id 1 carries the driver's own vendor commands).
struct ScsiCall {
  uint32_t device_id = 0;
  Disk* disk = nullptr;
  const NvlScsiPassthroughRequest* request = nullptr;
  const uint8_t* data_out = nullptr;  // data sent with the command (direction 2)
  uint32_t data_out_length = 0;
  uint8_t* reply = nullptr;           // 8-byte NvlScsiPassthroughReply head, then data in
  uint32_t reply_length = 0;
  int status = -1;
};

// The enclosure calls of one controller (machine index). version 1 to 4 names the information
// record (nvl_get_enclosure_info .. _v4), 0 the element record; record/size are the caller's.
struct EnclosureCall {
  int controller = -1;
  int enclosure = 0;
  int element = 0;
  int version = 1;
  void* record = nullptr;
  size_t size = 0;
  int status = -1;
};

class SimDevice {
 public:
  virtual ~SimDevice() = default;
  // Short kind name ("backplane", "ata-disk"): keys of its state start with it.
  virtual const char* Kind() const = 0;

  // ---- scenario (throw std::runtime_error with a reason for a bad value) ----
  // Called once per controller object of a scenario after the controller was added (index c).
  virtual void FromScenarioController(const nlohmann::json& jc, Machine& m, int c) { (void)jc, (void)m, (void)c; }
  // Called once per disk object after the disk was added.
  virtual void FromScenarioDisk(const nlohmann::json& jd, Machine& m, Disk& d) { (void)jd, (void)m, (void)d; }
  // Consistency of the device's state in a loaded machine; false with a reason refuses the state.
  virtual bool Check(const Machine& m, std::string* why) const { (void)m, (void)why; return true; }
  // Adjusts the device record of disk d after the machine filled it (a disk that sits in one of the
  // device's enclosures carries its location there). Read-only.
  virtual void DiskRecord(const Machine& m, const Disk& d, NvlDeviceInfoV4* out) const { (void)m, (void)d, (void)out; }
  // Whether the device holds disk extents under this id (an id that names no array), e.g. an SSD
  // cache's space on its SSDs.
  virtual bool OwnsExtent(const Machine& m, uint32_t id) const { (void)m, (void)id; return false; }
  // True while the device's answers change with the wall clock alone (a timed step in progress).
  virtual bool MovesWithTime(const Machine& m) const { (void)m; return false; }
  // The record of an id that names neither a disk nor an array but a device of its own that driver
  // instance `inst` sees (an SSD cache answers as the array of its SSDs), at simulated time `now`.
  // The caller cleared the record past its size field. False: not such an id. Read-only.
  virtual bool DeviceRecord(const Machine& m, int inst, uint32_t id, uint64_t now, NvlDeviceInfoV4* out) const {
    (void)m, (void)inst, (void)id, (void)now, (void)out;
    return false;
  }

  // ---- calls ----
  virtual Answer I2c(CallContext& ctx, I2cCall& call) { (void)ctx, (void)call; return Answer::NotMine; }
  virtual Answer Ata(CallContext& ctx, AtaCall& call) { (void)ctx, (void)call; return Answer::NotMine; }
  virtual Answer Scsi(CallContext& ctx, ScsiCall& call) { (void)ctx, (void)call; return Answer::NotMine; }
  // nvl_do_smart_per_device for a disk of the open instance.
  virtual Answer SmartPerDevice(CallContext& ctx, Disk& d, int* status) { (void)ctx, (void)d, (void)status; return Answer::NotMine; }
  // nvl_get_enclosure_count of a controller: the count into *count (negative: none supported).
  virtual Answer EnclosureCount(CallContext& ctx, int controller, int* count) {
    (void)ctx, (void)controller, (void)count;
    return Answer::NotMine;
  }
  virtual Answer Enclosure(CallContext& ctx, EnclosureCall& call) { (void)ctx, (void)call; return Answer::NotMine; }
  // SSD caches of the open instance: capabilities, the list (every device appends its own), a new
  // cache on controller index `local`, removal of cache or cached array `id`.
  virtual Answer CacheCapabilities(CallContext& ctx, NvlDriverCapabilitiesCc* caps, int* status) {
    (void)ctx, (void)caps, (void)status;
    return Answer::NotMine;
  }
  virtual void ListCaches(CallContext& ctx, std::vector<NvlCcsInfo>& out) { (void)ctx, (void)out; }
  virtual Answer CreateCache(CallContext& ctx, int local, NvlCreateCcParams* params, int* status) {
    (void)ctx, (void)local, (void)params, (void)status;
    return Answer::NotMine;
  }
  virtual Answer DeleteCache(CallContext& ctx, uint32_t id, int* status) {
    (void)ctx, (void)id, (void)status;
    return Answer::NotMine;
  }

  // ---- nvlsim ----
  // "nvlsim device KIND ARGS...": args[0] is the kind. False with a reason when refused.
  virtual bool Command(Machine& m, uint64_t now, const std::vector<std::string>& args, std::string* why) {
    (void)m, (void)now, (void)args;
    *why = "this device takes no commands";
    return false;
  }
  // Lines of "nvlsim show" for controller c (machine index), each indented by four blanks.
  virtual void Describe(const Machine& m, int c, std::string& out) const { (void)m, (void)c, (void)out; }
};

// The registered devices, in the order they are asked. Built on first use; never destroyed.
const std::vector<SimDevice*>& Devices();
// The device of a kind, or null.
SimDevice* FindDevice(const std::string& kind);

}  // namespace nvlsim
