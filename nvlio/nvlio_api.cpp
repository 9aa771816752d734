// The device library's exported functions over the simulated machine.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/sim/devices/disk_health.h"
#include "nvlio/sim/devices/sim_device.h"
#include "nvlio/sim/firmware_load.h"
#include "nvlio/sim/metadata_dump.h"
#include "nvlio/sim/slow_calls.h"
#include "nvlio/sim_engine.h"
#include "nvlio/sim_internal.h"
#include "nvlio/sim_store.h"

using nvlsim::AtaCall;
using nvlsim::Answer;
using nvlsim::CallContext;
using nvlsim::I2cCall;
using nvlsim::Machine;
using nvlsim::MachineStore;
using nvlsim::ScsiCall;
using nvlsim::SimDevice;

namespace {

// The device this process has open.
struct Session {
  bool open = false;
  // Index into the machine's instances. It is kept from the open on and can go stale, so calls go
  // through OpenInstance, which checks it against the machine at hand.
  int instance = -1;
  int port = -1;
};

std::mutex& SessionMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: late threads may still call
  return *m;
}

// The single session that all threads of the process share. Touch it only with SessionMutex held,
// as GetSession and SetSession do; like the mutex it is never destroyed.
Session& SessionData() {
  static Session* s = new Session;
  return *s;
}

// Returns a copy, so the caller can go on using one consistent session after the lock is released.
// Two calls in a row may see different sessions when another thread opens or closes in between.
Session GetSession() {
  std::lock_guard<std::mutex> lock(SessionMutex());
  return SessionData();
}

// Raised by every open and close of the device: answers may differ afterwards.
std::atomic<uint64_t> sessionEpoch{0};

// Replaces the whole session and raises the epoch under the same lock. The epoch also rises when
// the new session equals the old one, so a repeated close still gives a new stamp.
void SetSession(const Session& s) {
  std::lock_guard<std::mutex> lock(SessionMutex());
  SessionData() = s;
  ++sessionEpoch;
}

// Instance of the open device when it can be used, else -1.
int OpenInstance(const Machine& m) {
  const Session s = GetSession();
  // The session may have been set against an earlier state of the machine, so the index is checked
  // for range before it is used on this one.
  if (!s.open || s.instance < 0 || s.instance >= static_cast<int>(m.instances.size())) return -1;
  // A lost instance does not close the session: it stays open but unusable, and would be usable
  // again if the flag were cleared.
  if (m.instances[static_cast<size_t>(s.instance)].lost) return -1;
  return s.instance;
}

// Read call on the open device: fn(m, inst, now); -1 (or `fail`) when no usable device is open.
template <class F>
int ReadCall(const char* name, F fn, int fail = -1) {
  return MachineStore::Instance().Read(
      name,
      [&](const Machine& m, uint64_t now) {
        // The session is resolved inside the callback, so the index handed to fn has been checked
        // against the very machine that fn receives.
        const int inst = OpenInstance(m);
        return inst < 0 ? fail : fn(m, inst, now);
      },
      fail, fail);
}

// Write call on the open device: fn(m, inst, now) returns 0 on success; the machine is saved then
// (only its flash file when `flash_only`: fn changes nothing but controllers' flash).
template <class F>
int StoreWrite(bool flash_only, const char* name, F fn, int fail) {
  const MachineStore::Fn call = [&](Machine& m, uint64_t now, bool& changed) {
    const int inst = OpenInstance(m);
    if (inst < 0) return fail;
    const int r = fn(m, inst, now);
    // Only a result of 0 reports a change. An fn that returns anything else, even a positive code
    // such as 1 for "nothing there", must therefore have left the machine as it was.
    changed = r == 0;
    return r;
  };
  (void)flash_only;  // the store saves only the files whose content changed
  return MachineStore::Instance().Write(name, call, fail, fail);
}

template <class F>
int WriteCall(const char* name, F fn, int fail = -1) {
  return StoreWrite(false, name, fn, fail);
}

// Takes the same path as WriteCall, because StoreWrite does not act on the flag. The separate name
// marks calls that touch nothing but flash.
template <class F>
int FlashCall(const char* name, F fn, int fail = -1) {
  return StoreWrite(true, name, fn, fail);
}

// Routes a call to the simulated devices: ask(device, ctx, status) is called for each device in
// registry order until one answers (Answer::Done); the call's result is the status it left (-1
// when no device answers). A writable call saves the machine when a device changed it.
template <class F>
int RouteCall(const char* name, F ask, bool writable = true) {
  // Shared by the read-only and the writable path. The first passes no changed pointer, as it has
  // nothing to save.
  const auto route = [&](Machine& m, int inst, uint64_t now, bool can_write, bool* changed) {
    CallContext ctx{m, inst, now, can_write, false};
    // One status variable serves the whole loop and ask writes to it by reference, so the value
    // returned is the last one written, by whichever device was asked last.
    int status = -1;
    for (SimDevice* dev : nvlsim::Devices())
      if (ask(*dev, ctx, status) == Answer::Done) break;
    // The device reports a change through the context, independently of its status. Unlike in
    // WriteCall, a command that ends with an error can still have its changes saved.
    if (changed) *changed = can_write && ctx.changed;
    return status;
  };
  if (!writable) {
    return ReadCall(name, [&](const Machine& m, int inst, uint64_t now) {
      // The cast only lets both modes share one route. The machine is still the store's read-only
      // one, so a device that sees can_write as false must not modify it.
      return route(const_cast<Machine&>(m), inst, now, false, nullptr);
    });
  }
  return MachineStore::Instance().Write(
      name,
      [&](Machine& m, uint64_t now, bool& changed) {
        const int inst = OpenInstance(m);
        if (inst < 0) return -1;
        return route(m, inst, now, true, &changed);
      },
      -1, -1);
}

// Machine controller of the open instance's local index, or null.
const nvlsim::Controller* ControllerOf(const Machine& m, int inst, int local) {
  // Callers number controllers within their instance, while the machine keeps one list for all of
  // them. This turns the local number into an index in that list; a negative answer becomes null,
  // which callers must test.
  const int c = m.MachineController(inst, local);
  return c < 0 ? nullptr : &m.controllers[static_cast<size_t>(c)];
}

nvlsim::Controller* ControllerOf(Machine& m, int inst, int local) {
  const int c = m.MachineController(inst, local);
  return c < 0 ? nullptr : &m.controllers[static_cast<size_t>(c)];
}

// Clears the full field first and copies at most width - 1 bytes, so the text is terminated and no
// old bytes remain behind it. With width 4, "abcdef" becomes "abc" and a zero. The width must be
// at least 1, since width - 1 would wrap around at 0.
void CopyText(char* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(width - 1, text.size()));
}

// The length is bounded by the field, so a name that fills it completely without a terminator is
// taken whole instead of being read past its end.
std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// Port of a device path "\\.\scsiN:" (case-insensitive), or -1.
int PortOfPath(const char* path) {
  // Kept in lower case because only the path's characters are folded before the comparison.
  // Without the terminator it is 8 characters long.
  static const char kPrefix[] = "\\\\.\\scsi";
  const size_t n = sizeof kPrefix - 1;
  // The shortest valid path has 10 characters: the 8 of the prefix, one digit and the colon.
  // Rejecting shorter ones here keeps the reads below inside the string.
  if (std::strlen(path) <= n + 1) return -1;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(path[i])) != kPrefix[i]) return -1;
  int port = 0;
  size_t i = n;
  if (!std::isdigit(static_cast<unsigned char>(path[i]))) return -1;
  while (std::isdigit(static_cast<unsigned char>(path[i]))) {
    port = port * 10 + (path[i] - '0');
    // Tested after each digit, so the number can't overflow however many digits follow. For
    // "scsi12:" the port goes 1, then 12; 63 is the highest accepted, and leading zeros do no
    // harm.
    if (port > 63) return -1;
    ++i;
  }
  // The character after the colon is read only when there is a colon, so the test never looks
  // beyond the terminator. Text after the colon makes the path invalid.
  return (path[i] == ':' && path[i + 1] == '\0') ? port : -1;
}

bool CapsSizeOk(const void* caps) {
  if (!caps) return false;
  uint32_t size;
  // The caller states the record's size in its first four bytes. They are copied out because the
  // pointer is untyped here. The V2 call is held to the same value, the size of its head, not of
  // the whole V2 record.
  std::memcpy(&size, caps, sizeof size);
  return size == sizeof(NvlDriverCapabilities);
}

void FillCapsHead(const nvlsim::DriverCaps& c, NvlDriverCapabilities* out) {
  // Skips the first four bytes, which hold the size the caller filled in, and zeroes the rest, so
  // table entries without a RAID type read as 0.
  std::memset(reinterpret_cast<uint8_t*>(out) + 4, 0, sizeof *out - 4);
  out->max_controllers = c.max_controllers;
  out->cross_controller = c.cross_controller;
  out->min_block_code = c.min_block_code;
  out->max_block_code = c.max_block_code;
  out->flags9 = c.flags9;
  out->max_name_length = c.max_name_length;
  out->flags = c.flags;
  // The record's tables have 16 entries, and types beyond that are dropped. max_members is read
  // with the same index, so it must be at least as long as types.
  for (size_t i = 0; i < c.types.size() && i < 16; ++i) {
    out->raid_types[i] = c.types[i];
    out->max_members[i] = c.max_members[i];
  }
}

// The fields both create records carry (type, block size, flags, name, capacity, members).
template <class Params>
nvlsim::CreateRequest CommonRequest(const Params& p) {
  nvlsim::CreateRequest r;
  r.type = p.type;
  r.block_byte = p.block_code;
  r.flags = p.flags;
  r.name = FieldText(p.name, sizeof p.name);
  r.capacity = p.capacity;
  // This runs before the count is validated, so it is capped at 64 to stay inside the record's
  // member table. A count of 70 copies 64 ids here, and ValidRequest then refuses the request
  // because it is given the original 70.
  for (size_t i = 0; i < std::min<size_t>(p.member_count, 64); ++i) r.members.push_back(p.members[i]);
  return r;
}

// The older record has no r5_group, sector_shift or disk_cache, so these keep the defaults of
// CreateRequest.
nvlsim::CreateRequest FromV2(const NvlCreateArrayParams& p) { return CommonRequest(p); }

nvlsim::CreateRequest FromV3(const NvlCreateArrayParamsV3& p) {
  nvlsim::CreateRequest r = CommonRequest(p);
  r.r5_group = p.r5_group;
  r.sector_shift = p.sector_shift;
  r.disk_cache = p.disk_cache;
  return r;
}

// Takes the caller's own count separately, because r.members has already been capped and would
// hide a count that is too large. One invalid member id refuses the whole request.
bool ValidRequest(const nvlsim::CreateRequest& r, size_t count, size_t room) {
  if (count == 0 || count > room) return false;
  return std::all_of(r.members.begin(), r.members.end(), [](uint32_t id) { return NVL_ID_VALID(id); });
}

// The first driver instance that is present and has a controller, with the SCSI port of its first
// controller in *port; -1 (port unchanged) when there is none.
int FirstLiveInstance(const Machine& m, int* port) {
  for (size_t i = 0; i < m.instances.size(); ++i) {
    // The test for an empty controller list must come before the next line, which takes the list's
    // first entry.
    if (m.instances[i].lost || m.instances[i].controllers.empty()) continue;
    *port = m.controllers[static_cast<size_t>(m.instances[i].controllers[0])].scsi_port;
    return static_cast<int>(i);
  }
  return -1;
}

// Returns the new array's id, or 0 on failure, which is why 0 can't serve as an id here. The
// lambda turns a zero id into -1, so a failed creation isn't reported as a change.
uint32_t Create(const char* name, const nvlsim::CreateRequest& r) {
  uint32_t made = 0;
  const int result = WriteCall(name, [&](Machine& m, int inst, uint64_t now) {
    made = nvlsim::CreateArray(m, inst, r, now);
    return made ? 0 : -1;
  });
  // The id is set inside the callback, before the store's call has ended. It counts only when the
  // whole write reports 0; otherwise the caller would get the id of an array that may not have
  // been kept.
  return result == 0 ? made : 0;
}

}  // namespace

extern "C" {

int nvl_dev_init(const char* path, int mode) {
  // The mode is only checked for 0 or 1; both open the device in the same way.
  if (mode != 0 && mode != 1) return -1;
  int port = -1;
  // A null path is allowed and means the first live instance. A path that is given but malformed
  // fails here, before the machine is read.
  if (path && (port = PortOfPath(path)) < 0) return -1;
  return MachineStore::Instance().Read(
      "nvl_dev_init",
      [&](const Machine& m, uint64_t) {
        int inst = -1, controller = -1;
        if (path) {
          inst = m.InstanceOfPort(port, &controller);
          if (inst < 0 || m.instances[static_cast<size_t>(inst)].lost) return -1;
        } else {
          inst = FirstLiveInstance(m, &port);
          if (inst < 0) return -1;
        }
        // Reached only once an instance was found, so a failed open leaves the earlier session in
        // place. Opening while a device is already open simply replaces it.
        SetSession(Session{true, inst, port});
        return 0;
      },
      -1, -1);
}

// Succeeds whether or not a device was open.
int nvl_dev_deinit(void) {
  SetSession(Session{});
  return 0;
}

uint32_t nvl_get_version(int reserved) {
  (void)reserved;
  const int v = MachineStore::Instance().Read(
      "nvl_get_version",
      [](const Machine& m, uint64_t) {
        // Tells two failures apart: with no session the version is 0, while an open session whose
        // instance is lost or out of range gives -1, which the caller sees as 0xFFFFFFFF.
        if (!GetSession().open) return 0;
        const int inst = OpenInstance(m);
        return inst < 0 ? -1 : static_cast<int>(m.instances[static_cast<size_t>(inst)].version);
      },
      -1, -1);
  return static_cast<uint32_t>(v);
}

#ifndef NVLIO_MAKER_FUNCTIONS_ONLY  // an addition of the stand-in: the maker's library has no stamp
int nvl_get_change_stamp(uint64_t* stamp) {
  if (!stamp) return -1;
  // Read before the machine's stamp on purpose. If the session changes in between, this stamp
  // carries the old epoch and the next one differs, so the caller notices the change; the other
  // order could pair a new epoch with older machine data.
  const uint64_t epoch = sessionEpoch.load();
  uint64_t machine = 0;
  bool moving = false;
  if (MachineStore::Instance().Stamp(&machine, &moving, -1) != 0) return -1;
  // Needs an open session but not a usable one: a device whose instance was lost still gets a
  // stamp, so a poller can see that something changed.
  if (!GetSession().open) return -1;
  // Distinct machines or sessions give distinct stamps: the session in the top 16 bits.
  *stamp = (machine & 0xFFFFFFFFFFFFull) | ((epoch & 0xFFFFull) << 48);
  // The stamp is written in both cases; 1 only adds that the machine's state is still moving. For
  // example, epoch 3 and machine stamp 0x10 give 0x0003000000000010.
  return moving ? 1 : 0;
}
#endif

// On success it returns the SCSI port, not 0, so callers must test for a negative result. It also
// works before a device is opened and then describes the first live instance, the one nvl_dev_init
// would pick for a null path.
int nvl_get_driver_name(const void* reserved, char* buffer, int size) {
  (void)reserved;
  if (!buffer || size < 1) return -1;
  return MachineStore::Instance().Read(
      "nvl_get_driver_name",
      [&](const Machine& m, uint64_t) {
        const Session s = GetSession();
        int inst = -1, port = -1;
        // An open session whose instance is no longer usable fails instead of falling back to
        // another instance, so the name never belongs to a device other than the open one.
        if (s.open) {
          inst = OpenInstance(m);
          port = s.port;
        } else {
          inst = FirstLiveInstance(m, &port);
        }
        if (inst < 0) return -1;
        // A name longer than the buffer is cut without an error; a size of 1 yields an empty
        // string.
        CopyText(buffer, static_cast<size_t>(size), m.instances[static_cast<size_t>(inst)].name);
        return port;
      },
      -1, -1);
}

int nvl_get_driver_capabilities(NvlDriverCapabilities* caps) {
  if (!CapsSizeOk(caps)) return -1;
  return ReadCall("nvl_get_driver_capabilities", [&](const Machine& m, int inst, uint64_t) {
    FillCapsHead(m.instances[static_cast<size_t>(inst)].caps, caps);
    return 0;
  });
}

int nvl_get_driver_capabilities_v2(NvlDriverCapabilitiesV2* caps) {
  if (!CapsSizeOk(caps)) return -1;
  return ReadCall("nvl_get_driver_capabilities_v2", [&](const Machine& m, int inst, uint64_t) {
    const auto& d = m.instances[static_cast<size_t>(inst)];
    FillCapsHead(d.caps, &caps->head);
    // Clears from type_options to the end of the record, which relies on that table following the
    // head directly. The head must not be cleared here, as it was filled just before.
    std::memset(caps->type_options, 0, sizeof *caps - sizeof caps->head);
    for (size_t i = 0; i < d.caps.type_options.size() && i < 16; ++i) caps->type_options[i] = d.caps.type_options[i];
    const int c0 = m.MachineController(inst, 0);
    // The size comes from the instance's first controller alone, and is 0 when the instance has
    // none.
    caps->flash_size = c0 >= 0 ? m.controllers[static_cast<size_t>(c0)].flash_size : 0;
    caps->disk_cache_policy = d.caps.disk_cache_policy;
    caps->capability_bits = d.caps.capability_bits;
    caps->driver_version = d.version;
    return 0;
  });
}

int nvl_get_controller_count(int reserved) {
  (void)reserved;
  return ReadCall("nvl_get_controller_count", [](const Machine& m, int inst, uint64_t) {
    return static_cast<int>(m.instances[static_cast<size_t>(inst)].controllers.size());
  });
}

int nvl_get_controller_info_v2(int controller, NvlControllerInfoV2* info) {
  if (!info) return -1;
  return ReadCall("nvl_get_controller_info_v2", [&](const Machine& m, int inst, uint64_t) {
    const nvlsim::Controller* c = ControllerOf(m, inst, controller);
    if (!c) return -1;
    // The record is cleared only after the controller was found, so a failing call leaves the
    // caller's data untouched.
    std::memset(info, 0, sizeof *info);
    info->interface_code = c->interface_code;
    info->channel_count = static_cast<uint8_t>(c->channels);
    info->features = c->features;
    CopyText(info->product_name, sizeof info->product_name, c->product);
    CopyText(info->vendor_name, sizeof info->vendor_name, c->vendor);
    info->pci_bus = c->pci_bus;
    info->pci_device = c->pci_dev;
    info->pci_function = c->pci_func;
    // Tells the caller whether nvl_get_controller_info_v3 can succeed, since that call refuses
    // controllers without this flag.
    info->has_info_v3 = c->has_info_v3 ? 1 : 0;
    return 0;
  });
}

int nvl_get_controller_info(int controller, NvlControllerInfo* info) {
  return nvl_get_controller_info_v2(controller, info);
}

int nvl_get_controller_info_v2_ext(int controller, NvlControllerInfoV2Ext* info) {
  if (!info) return -1;
  return ReadCall("nvl_get_controller_info_v2_ext", [&](const Machine& m, int inst, uint64_t) {
    const nvlsim::Controller* c = ControllerOf(m, inst, controller);
    // The extended record is kept as raw bytes and copied as it is, so its length must match the
    // structure exactly. A controller without such a record has a different length and fails here
    // too.
    if (!c || c->info_ext.size() != sizeof *info) return -1;
    std::memcpy(info, c->info_ext.data(), sizeof *info);
    return 0;
  });
}

int nvl_get_controller_info_v3(int controller, NvlControllerInfoV3* info) {
  if (!info) return -1;
  return ReadCall("nvl_get_controller_info_v3", [&](const Machine& m, int inst, uint64_t) {
    const nvlsim::Controller* c = ControllerOf(m, inst, controller);
    if (!c || !c->has_info_v3 || c->info_v3.size() != sizeof *info) return -1;
    std::memcpy(info, c->info_v3.data(), sizeof *info);
    return 0;
  });
}

int nvl_get_channel_info_v2(int controller, int channel, NvlChannelInfoV2* info) {
  if (!info) return -1;
  return ReadCall("nvl_get_channel_info_v2", [&](const Machine& m, int inst, uint64_t) {
    const int c = m.MachineController(inst, controller);
    if (c < 0 || channel < 0 || channel >= m.controllers[static_cast<size_t>(c)].channels) return -1;
    std::memset(info, 0, sizeof *info);
    // The slot number is the index in the table, so an empty slot keeps the 0 from the clearing
    // above. The disk's controller is compared with c, the machine-wide index, not with the
    // caller's local number.
    for (const auto& d : m.disks)
      if (d.controller == c && d.channel == channel && d.slot < 15 && nvlsim::DiskVisible(m, d, inst))
        info->device_ids[d.slot] = d.id;
    return 0;
  });
}

int nvl_get_channel_info(int controller, int channel, NvlChannelInfo* info) {
  if (!info) return -1;
  // The older record is a view of the newer one: slot 0 becomes the master and slot 1 the slave,
  // and disks in higher slots are not reported. For an empty slot the id is 0.
  NvlChannelInfoV2 all;
  const int r = nvl_get_channel_info_v2(controller, channel, &all);
  if (r != 0) return r;
  std::memset(info, 0, sizeof *info);
  info->master_id = all.device_ids[0];
  info->slave_id = all.device_ids[1];
  return 0;
}

int nvl_get_logical_devices(NvlDeviceIdList* ids, int capacity) {
  if (!ids || capacity < 0) return -1;
  return ReadCall("nvl_get_logical_devices", [&](const Machine& m, int inst, uint64_t) {
    const auto list = nvlsim::LogicalDevices(m, inst);
    // The result is the number of ids written, not the number that exist: with 5 devices and a
    // capacity of 3 it is 3. A result equal to the capacity may therefore mean the list was cut.
    const size_t n = std::min(list.size(), static_cast<size_t>(capacity));
    std::copy(list.begin(), list.begin() + static_cast<long>(n), ids);
    return static_cast<int>(n);
  });
}

// Follows the same capacity rule as nvl_get_logical_devices: a short buffer cuts the list without
// an error, and the return value counts only what was written.
int nvl_get_physical_devices(NvlDeviceIdList* ids, int capacity) {
  if (!ids || capacity < 0) return -1;
  return ReadCall("nvl_get_physical_devices", [&](const Machine& m, int inst, uint64_t) {
    const auto list = nvlsim::PhysicalDevices(m, inst);
    const size_t n = std::min(list.size(), static_cast<size_t>(capacity));
    std::copy(list.begin(), list.begin() + static_cast<long>(n), ids);
    return static_cast<int>(n);
  });
}

int nvl_get_device_info_v4(uint32_t id, NvlDeviceInfoV4* info) {
  if (!info || info->size != sizeof(NvlDeviceInfoV4) || !NVL_ID_VALID(id)) return -1;
  return ReadCall("nvl_get_device_info_v4", [&](const Machine& m, int inst, uint64_t now) {
    // Filled in a local record and copied out only on success, so a failed lookup leaves the
    // caller's record unchanged. The size is set beforehand, so it is in place when FillDeviceInfo
    // gets the record.
    NvlDeviceInfoV4 tmp;
    tmp.size = info->size;
    if (!nvlsim::FillDeviceInfo(m, inst, id, now, &tmp)) return -1;
    std::memcpy(info, &tmp, sizeof tmp);
    return 0;
  });
}

uint32_t nvl_create_array(NvlCreateArrayParamsV1* params) {
  if (!params || params->member_count == 0 || params->member_count > 8) return 0;
  NvlCreateArrayParams p;
  std::memset(&p, 0, sizeof p);
  // The first 100 bytes are taken over as one block, so both records must be laid out alike up to
  // there. The capacity is then set to 0 and the 8 members are copied one by one, whatever the
  // block brought along for them.
  std::memcpy(&p, params, 100);
  p.capacity = 0;
  for (size_t i = 0; i < 8; ++i) p.members[i] = params->members[i];
  const nvlsim::CreateRequest r = FromV2(p);
  if (!ValidRequest(r, params->member_count, 8)) return 0;
  return Create("nvl_create_array", r);
}

// Reports failure as 0, unlike the calls that return -1, because the result is an array id. The
// checks before Create fail without touching the store.
uint32_t nvl_create_array_v2(NvlCreateArrayParams* params) {
  if (!params) return 0;
  const nvlsim::CreateRequest r = FromV2(*params);
  if (!ValidRequest(r, params->member_count, 64)) return 0;
  return Create("nvl_create_array_v2", r);
}

uint32_t nvl_create_array_v3(NvlCreateArrayParamsV3* params) {
  // The size must match exactly, so a caller built with another layout of the record is refused
  // before its other fields are read.
  if (!params || params->size != sizeof(NvlCreateArrayParamsV3)) return 0;
  const nvlsim::CreateRequest r = FromV3(*params);
  if (!ValidRequest(r, params->member_count, 64)) return 0;
  return Create("nvl_create_array_v3", r);
}

// Works like Create, but builds the new array from an existing one. The id is returned only when
// both the transform and the write succeeded; otherwise the result is 0.
static uint32_t Transform(const char* name, uint32_t source, const nvlsim::CreateRequest& r) {
  uint32_t made = 0;
  const int result = WriteCall(name, [&](Machine& m, int inst, uint64_t now) {
    made = nvlsim::CreateTransform(m, inst, source, r, now);
    return made ? 0 : -1;
  });
  return result == 0 ? made : 0;
}

uint32_t nvl_create_transform(uint32_t source, NvlCreateArrayParams* params) {
  if (!params || !NVL_ID_VALID(source)) return 0;
  const nvlsim::CreateRequest r = FromV2(*params);
  if (!ValidRequest(r, params->member_count, 64)) return 0;
  return Transform("nvl_create_transform", source, r);
}

uint32_t nvl_create_transform_v2(uint32_t source, NvlCreateArrayParamsV3* params) {
  if (!params || params->size != sizeof(NvlCreateArrayParamsV3) || !NVL_ID_VALID(source)) return 0;
  const nvlsim::CreateRequest r = FromV3(*params);
  if (!ValidRequest(r, params->member_count, 64)) return 0;
  return Transform("nvl_create_transform_v2", source, r);
}

static int MaxCapacity(const char* name, int option, const nvlsim::CreateRequest& r, size_t count, uint64_t* capacity) {
  if (!capacity || !ValidRequest(r, count, 64)) return -1;
  return ReadCall(name, [&](const Machine& m, int inst, uint64_t) {
    // The answer goes to a local first, so the caller's capacity keeps its value when the
    // calculation fails. This is a read call: it needs the same kind of request as a creation but
    // creates nothing.
    uint64_t cap = 0;
    if (!nvlsim::MaxCapacity(m, inst, r, static_cast<uint32_t>(option), &cap)) return -1;
    *capacity = cap;
    return 0;
  });
}

int nvl_calc_max_array_capacity(int option, NvlCreateArrayParams* params, uint64_t* capacity) {
  if (!params) return -1;
  return MaxCapacity("nvl_calc_max_array_capacity", option, FromV2(*params), params->member_count, capacity);
}

int nvl_calc_max_array_capacity_v2(int option, NvlCreateArrayParamsV3* params, uint64_t* capacity) {
  if (!params || params->size != sizeof(NvlCreateArrayParamsV3)) return -1;
  return MaxCapacity("nvl_calc_max_array_capacity_v2", option, FromV3(*params), params->member_count, capacity);
}

int nvl_delete_array(uint32_t array, uint32_t option) {
  (void)option;
  return WriteCall("nvl_delete_array", [&](Machine& m, int inst, uint64_t) { return nvlsim::DeleteArray(m, inst, array); });
}

int nvl_add_disk_to_array(uint32_t array, uint32_t disk) {
  return WriteCall("nvl_add_disk_to_array",
                   [&](Machine& m, int inst, uint64_t now) { return nvlsim::AddDiskToArray(m, inst, array, disk, now); });
}

// The result of the simulated operation goes back to the caller unchanged. As in the other array
// calls that use WriteCall, only 0 lets the machine be saved.
int nvl_set_array_state(uint32_t array, ArrayStateCommand command) {
  return WriteCall("nvl_set_array_state",
                   [&](Machine& m, int inst, uint64_t now) { return nvlsim::SetArrayState(m, inst, array, command, now); });
}

int nvl_set_array_info(uint32_t array, const NvlArrayInfoUpdate* update) {
  // The mask must be the name bit and nothing else. A request that combines it with other updates
  // is refused as a whole rather than carried out in part.
  if (!update || update->mask != NVL_UPDATE_NAME) return -1;
  const size_t len = strnlen(update->name, sizeof update->name);
  if (len == sizeof update->name) return -1;  // not terminated
  const std::string name(update->name, len);
  return WriteCall("nvl_set_array_info",
                   [&](Machine& m, int inst, uint64_t) { return nvlsim::RenameArray(m, inst, array, name); });
}

// The three tags select the setting: 0, 5, 1 is the locate LED and 1, 2, 1 the cache policy. Other
// combinations fail before the machine is touched.
int nvl_set_vdev_info(uint32_t id, const NvlVdevSettings* settings) {
  if (!settings || settings->tag2 != 1) return -1;
  // One byte with two meanings: off or on for the LED, where only 0 and 1 pass, and the policy's
  // value for the cache setting, which goes on to SetCachePolicy unchecked.
  const uint8_t value = settings->policy;
  if (settings->tag0 == 0 && settings->tag1 == 5) {  // the locate LED of a disk or an array
    if (value > 1) return -1;
    return WriteCall("nvl_set_vdev_info", [&](Machine& m, int inst, uint64_t) { return nvlsim::SetLocateLed(m, inst, id, value == 1); });
  }
  if (settings->tag0 != 1 || settings->tag1 != 2) return -1;
  return WriteCall("nvl_set_vdev_info",
                   [&](Machine& m, int inst, uint64_t) { return nvlsim::SetCachePolicy(m, inst, id, value); });
}

int nvl_reenable_array(uint32_t array) {
  return WriteCall("nvl_reenable_array",
                   [&](Machine& m, int inst, uint64_t now) { return nvlsim::ReenableArray(m, inst, array, now); });
}

int nvl_online_critical_array(uint32_t array) {
  return WriteCall("nvl_online_critical_array",
                   [&](Machine& m, int inst, uint64_t now) { return nvlsim::OnlineCriticalArray(m, inst, array, now); });
}

int nvl_add_spare_disk(uint32_t disk) {
  return WriteCall("nvl_add_spare_disk",
                   [&](Machine& m, int inst, uint64_t now) { return nvlsim::AddSpare(m, inst, disk, now); });
}

int nvl_remove_spare_disk(uint32_t disk) {
  return WriteCall("nvl_remove_spare_disk", [&](Machine& m, int inst, uint64_t) { return nvlsim::RemoveSpare(m, inst, disk); });
}

int nvl_set_device_info_v2(uint32_t disk, const NvlDeviceSettings* settings) {
  if (!settings) return -1;
  const NvlDeviceSettings s = *settings;
  if (disk == 0 && s.mask == 0) {  // sent before each rescan: mutes the alarm of the instance's controllers
    return WriteCall("nvl_set_device_info_v2", [&](Machine& m, int inst, uint64_t) {
      // An instance's list holds machine-wide controller numbers, so they index m.controllers
      // directly. Controllers of other instances keep their alarm.
      for (int c : m.instances[static_cast<size_t>(inst)].controllers) m.controllers[static_cast<size_t>(c)].alarm = false;
      return 0;
    });
  }
  return WriteCall("nvl_set_device_info_v2",
                   [&](Machine& m, int inst, uint64_t) { return nvlsim::SetDeviceSettings(m, inst, disk, s); });
}

int nvl_init_disks(uint32_t count, const uint32_t* ids) {
  if (!ids || count == 0 || count > 256) return -1;
  // The ids are copied before the store is entered, so the work inside uses a list of its own and
  // not the caller's memory.
  const std::vector<uint32_t> list(ids, ids + count);
  return WriteCall("nvl_init_disks", [&](Machine& m, int inst, uint64_t) { return nvlsim::InitDisks(m, inst, list); });
}

int nvl_query_remove(uint32_t count_word, const uint32_t* ids) {
  // Only part of this word is the count. The rest carries flags, so using the unmasked word as a
  // length would read far beyond the ids.
  const uint32_t count = count_word & NVL_REMOVE_COUNT_MASK;
  if (count > 0 && !ids) return -1;
  // With a count of 0 the pointer may be null; the range is then empty and so is the list.
  const std::vector<uint32_t> list(ids, ids + count);
  return ReadCall("nvl_query_remove",
                  [&](const Machine& m, int inst, uint64_t now) { return nvlsim::QueryRemove(m, inst, list, now); });
}

int nvl_remove_devices(uint32_t count_word, const uint32_t* ids) {
  const uint32_t count = count_word & NVL_REMOVE_COUNT_MASK;
  if (count > 0 && !ids) return -1;
  const std::vector<uint32_t> list(ids, ids + count);
  if (count_word & 0xFF00u) {  // a test: nothing is removed
    return ReadCall("nvl_remove_devices",
                    [&](const Machine& m, int inst, uint64_t now) { return nvlsim::QueryRemove(m, inst, list, now); });
  }
  // Kept apart from the write's result so that a refusal by RemoveDevices can be told from a
  // failure of the call itself.
  int answer = -1;
  const int r = WriteCall("nvl_remove_devices", [&](Machine& m, int inst, uint64_t now) {
    answer = nvlsim::RemoveDevices(m, inst, list, now);
    return answer == 0 ? 0 : 1;
  });
  // The callback reports 1 for a refusal, and the caller then gets the real answer. If
  // RemoveDevices answers 5, r is 1 and the result is 5; with no usable device open, r is -1 and
  // is returned as it is.
  return r == 0 ? 0 : (r == 1 ? answer : r);
}

int nvl_rescan_devices(int reserved) {
  (void)reserved;
  return WriteCall("nvl_rescan_devices", [](Machine& m, int inst, uint64_t) {
    nvlsim::Rescan(m, inst);
    return 0;
  });
}

// Changes nothing in the machine: it only checks that the device's information can still be read,
// and answers 0 or -1.
int nvl_reenumerate_device(uint32_t id) {
  return ReadCall("nvl_reenumerate_device", [&](const Machine& m, int inst, uint64_t now) {
    NvlDeviceInfoV4 tmp;
    tmp.size = sizeof tmp;
    return nvlsim::FillDeviceInfo(m, inst, id, now, &tmp) ? 0 : -1;
  });
}

int nvl_get_parameter(NvlControllerParameter* parameter) {
  if (!parameter) return -1;
  const size_t len = strnlen(parameter->name, sizeof parameter->name);
  // An empty name and one that fills the field without a terminator are both refused, so the
  // lookup works with a complete name.
  if (len == 0 || len == sizeof parameter->name) return -1;
  const std::string name(parameter->name, len);
  return ReadCall("nvl_get_parameter", [&](const Machine& m, int inst, uint64_t) {
    const nvlsim::Controller* c = ControllerOf(m, inst, parameter->controller);
    if (!c) return -1;
    auto it = c->parameters.find(name);
    if (it == c->parameters.end()) return -1;
    parameter->value = static_cast<uint8_t>(it->second.value);
    // A disabled parameter can still be read and is marked by state 0. nvl_set_parameter, in
    // contrast, refuses it.
    parameter->state = it->second.enabled ? 1 : 0;
    return 0;
  });
}

int nvl_set_parameter(NvlControllerParameter* parameter) {
  if (!parameter) return -1;
  const size_t len = strnlen(parameter->name, sizeof parameter->name);
  if (len == 0 || len == sizeof parameter->name) return -1;
  const std::string name(parameter->name, len);
  const int value = parameter->value;
  // The number is local to the open instance and is resolved inside the callback, where the
  // machine is at hand.
  const int local = parameter->controller;
  return WriteCall("nvl_set_parameter", [&](Machine& m, int inst, uint64_t now) {
    nvlsim::Controller* c = ControllerOf(m, inst, local);
    if (!c) return -1;
    auto it = c->parameters.find(name);
    if (it == c->parameters.end() || !it->second.enabled) return -1;
    // Both limits are inclusive: with a range of 0 to 100, the value 100 is stored and 101 fails
    // without changing anything.
    if (value < it->second.min || value > it->second.max) return -1;
    it->second.value = value;
    // Switching this parameter on takes effect at once instead of waiting for the next event, and
    // it acts on the machine as a whole. It runs after the value was stored, so the new setting is
    // already in place.
    if (name == "Auto Rebuild" && value) nvlsim::AutoRebuild(m, now);
    return 0;
  });
}

// A write call although it looks like a query, since fetching an event also removes it from the
// instance's queue. Events come out oldest first, and each is delivered once across all callers.
int nvl_get_event(NvlDriverEvent* event) {
  if (!event) return -1;
  return WriteCall("nvl_get_event", [&](Machine& m, int inst, uint64_t) {
    auto& q = m.instances[static_cast<size_t>(inst)].events;
    // An empty queue answers 1, distinct from the -1 for no usable device, and saves nothing.
    // Callers can loop until the result is no longer 0.
    if (q.empty()) return 1;
    *event = q.front();
    q.erase(q.begin());
    return 0;
  });
}

// ---- flash ----

static constexpr uint32_t kFlashPage = 4096;
// The largest single transfer, 1 MiB or 1048576 bytes. Reads and writes share it, and larger
// ranges must be split by the caller.
static constexpr int kMaxFlashTransfer = 1 << 20;

// The pseudo offsets: -2 answers the flash size, -3 the distance of the recovery area from the
// flash's end (the area is the last 64 KiB), so that (value at -2) - (value at -3) is the area's
// offset. A controller without a recovery area fails -3.
static int FlashPseudoRead(const nvlsim::Controller& c, int offset, void* buffer, int length) {
  // The answer is one 32-bit number in the machine's byte order, so the buffer must be exactly
  // four bytes long.
  if (length != 4) return -1;
  uint32_t v = 0;
  if (offset == NVL_FLASH_QUERY_SIZE) v = c.flash_size;
  else if (offset == NVL_FLASH_QUERY_AREA_TAIL && c.recovery_area) v = NVL_FLASH_RECOVERY_AREA_SIZE;
  else return -1;
  std::memcpy(buffer, &v, 4);
  return 0;
}

int nvl_flash_read_buf(int controller, int offset, void* buffer, int length) {
  if (!buffer || length <= 0 || length > kMaxFlashTransfer) return -1;
  return ReadCall("nvl_flash_read_buf", [&](const Machine& m, int inst, uint64_t) {
    const nvlsim::Controller* c = ControllerOf(m, inst, controller);
    if (!c) return -1;
    // Negative offsets are questions about the flash, not positions in it, so they must branch off
    // before the range check below, where the cast to unsigned would turn them into huge numbers.
    if (offset < 0) return FlashPseudoRead(*c, offset, buffer, length);
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > c->flash_size) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    // The flash is stored in 4096-byte pages, so a range is copied piece by piece. Reading 10
    // bytes at offset 4090 takes 6 bytes from page 0 at position 4090, then 4 from page 1 at
    // position 0.
    for (int i = 0; i < length;) {
      const uint32_t at = static_cast<uint32_t>(offset + i);
      const uint32_t page = at / kFlashPage, in = at % kFlashPage;
      const int n = std::min<int>(length - i, static_cast<int>(kFlashPage - in));
      auto it = c->flash_pages.find(page);
      // Pages that were never written are not stored; they read as 0xFF, like erased flash.
      if (it == c->flash_pages.end()) std::memset(out + i, 0xFF, static_cast<size_t>(n));
      else std::memcpy(out + i, it->second.data() + in, static_cast<size_t>(n));
      i += n;
    }
    return 0;
  });
}

// Both write calls end here; v2 says which one was used. The checks come before the first byte is
// stored, so a refused write leaves the flash as it was.
static int FlashWrite(const char* name, bool v2, int controller, int offset, const void* buffer, int length) {
  if (!buffer || length <= 0 || length > kMaxFlashTransfer) return -1;
  const std::vector<uint8_t> data(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
  return FlashCall(name, [&](Machine& m, int inst, uint64_t) {
    nvlsim::Controller* c = ControllerOf(m, inst, controller);
    if (!c) return -1;
    // A flash stopped as by a crash takes no write at all; the writes before the stop count down.
    if (m.flash_writes_left == 0) return -1;
    // Controllers whose interface code has bits 0-5 set take the second write call, the others the
    // first one with its write-enable control.
    const bool wants_v2 = (c->interface_code & 0x3F) != 0;
    // Each controller accepts only one of the two calls. With interface code 0x40 the low six bits
    // are 0, so the first call works and the second fails; with 0x41 it is the other way round.
    if (v2 != wants_v2) return -1;
    if (offset == NVL_FLASH_WRITE_ENABLE && !v2) {
      // This offset is a control, not data: a single byte, 15 to allow writes and 0 to forbid
      // them. It doesn't use up any of the remaining writes.
      if (length != 1 || (data[0] != 15 && data[0] != 0)) return -1;
      c->flash_write_enabled = data[0] == 15;
      return 0;
    }
    if (offset < 0 || static_cast<uint64_t>(offset) + data.size() > c->flash_size) return -1;
    // The first call needs its enable sent beforehand, and the flag stays with the controller
    // until it is switched off. The second call has no such step.
    if (!v2 && !c->flash_write_enabled) return -1;
    for (size_t i = 0; i < data.size();) {
      const uint32_t at = static_cast<uint32_t>(offset) + static_cast<uint32_t>(i);
      const uint32_t page = at / kFlashPage, in = at % kFlashPage;
      const size_t n = std::min<size_t>(data.size() - i, kFlashPage - in);
      auto& bytes = c->flash_pages[page];
      // A page is created by its first write. Filling it with 0xFF makes the bytes around the
      // written part read the same as before, when the page was not stored.
      if (bytes.empty()) bytes.assign(size_t{kFlashPage}, uint8_t{0xFF});
      std::memcpy(bytes.data() + in, data.data() + i, n);
      i += n;
    }
    // Only a positive count goes down, and it stops all writes when it reaches 0. A negative count
    // is left alone and so means no limit.
    if (m.flash_writes_left > 0) --m.flash_writes_left;
    return 0;
  });
}

int nvl_flash_write_buf(int controller, int offset, const void* buffer, int length) {
  return FlashWrite("nvl_flash_write_buf", false, controller, offset, buffer, length);
}

int nvl_flash_write_buf_v2(int controller, int offset, const void* buffer, int length) {
  return FlashWrite("nvl_flash_write_buf_v2", true, controller, offset, buffer, length);
}

static int LoadImageCall(const char* name, int controller, const void* image, uint32_t kind) {
  if (!image) return -1;
  // The wait comes before the store is entered, so other calls are not held up while this one
  // takes its time.
  nvlsim::WaitAsSlowCall(name);
  // The argument holds the path of the image file as text, not the image's bytes. The search for
  // its end stops after 4096 characters.
  const std::string path(static_cast<const char*>(image), strnlen(static_cast<const char*>(image), 4096));
  return WriteCall(name, [&](Machine& m, int inst, uint64_t now) {
    return nvlsim::LoadImage(m, m.MachineController(inst, controller), kind, path.c_str(), now);
  });
}

int nvl_load_bios(int controller, const void* image, int option1, int option2) {
  (void)option1, (void)option2;
  return LoadImageCall("nvl_load_bios", controller, image, NVL_IMAGE_KIND_BIOS);
}

int nvl_load_flash(int controller, const void* image) {
  return LoadImageCall("nvl_load_flash", controller, image, NVL_IMAGE_KIND_FIRMWARE);
}

int nvl_access_config_reg(NvlConfigRegAccess* access) {
  if (!access) return -1;
  const NvlConfigRegAccess a = *access;
  // A 512-byte read (op 1 or 2, sub 1) answers at byte 16 of the request.
  if ((a.op == 1 || a.op == 2) && a.sub == 1) {
    // Only whole 512-byte sectors can be read, and the last allowed offset leaves just room for
    // one, so the copy below stays within the configuration area.
    if (a.offset % 512 != 0 || a.offset > NVL_CONFIG_AREA_SIZE - 512) return -1;
    uint8_t piece[512];
    const int r = ReadCall("nvl_access_config_reg", [&](const Machine& m, int inst, uint64_t) {
      const nvlsim::Disk* d = m.FindDisk(a.device_id);
      if (!d || !nvlsim::DiskVisible(m, *d, inst) || d->failed) return -1;
      std::memcpy(piece, d->config.data() + a.offset, sizeof piece);
      return 0;
    });
    // Done only on success and outside the callback, so a failed read leaves the request as the
    // caller sent it.
    if (r == 0) std::memcpy(reinterpret_cast<uint8_t*>(access) + 16, piece, sizeof piece);
    return r;
  }
  // Three kinds of write share this call: one sector written directly, the whole area put aside as
  // a staged copy, and the staged copy put into effect. Any other combination of op, sub and
  // offset fails.
  return WriteCall("nvl_access_config_reg", [&](Machine& m, int inst, uint64_t) {
    nvlsim::Disk* d = m.FindDisk(a.device_id);
    if (!d || !nvlsim::DiskVisible(m, *d, inst) || d->failed) return -1;
    if ((a.op == 1 || a.op == 2) && a.sub == 0) {  // 512 bytes from byte 12 at the offset
      if (a.offset % 512 != 0 || a.offset > NVL_CONFIG_AREA_SIZE - 512) return -1;
      std::memcpy(d->config.data() + a.offset, a.data, 512);
      return 0;
    }
    if (a.op == 4 && a.sub == 0 && a.offset == 0) {
      // The whole area is only set aside with the disk here; its configuration stays as it is
      // until the commit below.
      d->staged.assign(a.data, a.data + NVL_CONFIG_AREA_SIZE);
      return 0;
    }
    if (a.op == 4 && a.sub == 1 && a.offset == 0) {
      // A commit without a complete staged copy is refused. Since the copy is cleared after use, a
      // second commit in a row fails as well.
      if (d->staged.size() != NVL_CONFIG_AREA_SIZE) return -1;
      d->config = d->staged;
      d->staged.clear();
      return 0;
    }
    return -1;
  });
}

static int DataBlock(const char* name, bool repair, uint32_t disk, uint32_t lo, uint32_t hi, uint32_t count) {
  // The block number arrives in two halves: hi 1 and lo 0 mean block 4294967296. The shift needs
  // the 64-bit cast, without which the upper half would be lost.
  const uint64_t first = static_cast<uint64_t>(hi) << 32 | lo;
  if (count == 0) return -1;
  auto in_range = [&](uint64_t lba) { return lba >= first && lba < first + count; };
  if (!repair) {
    // A verify changes nothing: it reads the machine (no working copy), then takes the time its
    // range needs at the disk's pace, outside the machine's lock.
    uint64_t pace = 0;
    const int v = ReadCall(name, [&](const Machine& m, int inst, uint64_t) {
      const nvlsim::Disk* d = m.FindDisk(disk);
      if (!d || !nvlsim::DiskVisible(m, *d, inst) || d->failed) return -1;
      // Written as a subtraction because first + count could overflow; the first test makes sure
      // it can't go below 0. On a disk of 1000 blocks, 10 blocks from 990 fit and 11 do not. It
      // also keeps the sum in in_range from wrapping.
      if (first >= d->capacity || count > d->capacity - first) return -1;
      pace = nvlsim::DiskVerifyPace(m, disk);
      return std::any_of(d->bad_sectors.begin(), d->bad_sectors.end(), in_range) ? 1 : 0;
    });
    // The wait applies whether or not bad sectors were found; only a refused call returns at once.
    // The pace was taken during the read, since the machine is no longer at hand here.
    if (v >= 0) nvlsim::WaitForVerify(count, pace);
    return v;
  }
  int found = 0;
  const int r = WriteCall(name, [&](Machine& m, int inst, uint64_t) {
    nvlsim::Disk* d = m.FindDisk(disk);
    if (!d || !nvlsim::DiskVisible(m, *d, inst) || d->failed) return -1;
    if (first >= d->capacity || count > d->capacity - first) return -1;
    found = std::any_of(d->bad_sectors.begin(), d->bad_sectors.end(), in_range) ? 1 : 0;
    // An internal code that never reaches the caller: being other than 0, it spares the save when
    // the range holds no bad sector.
    if (!found) return 2;  // nothing to save
    // The repair removes the sectors of the range from the disk's list, so a later verify of the
    // same range finds none. Bad sectors outside the range stay.
    d->bad_sectors.erase(std::remove_if(d->bad_sectors.begin(), d->bad_sectors.end(), in_range), d->bad_sectors.end());
    return 0;
  });
  // In this case found is 0, so the caller gets the same result as after a successful repair.
  if (r == 2) return found;
  if (r == 0) return 0;
  return -1;
}

int nvl_verify_data_block_v2(uint32_t disk, uint32_t lba_low, uint32_t lba_high, uint32_t count) {
  return DataBlock("nvl_verify_data_block_v2", false, disk, lba_low, lba_high, count);
}

int nvl_rebuild_data_block_v2(uint32_t disk, uint32_t lba_low, uint32_t lba_high, uint32_t count) {
  return DataBlock("nvl_rebuild_data_block_v2", true, disk, lba_low, lba_high, count);
}

// ---- calls answered by the simulated devices (sim/devices/) ----

int nvl_ide_pass_through(NvlIdePassthroughRequest* request) {
  if (!request || !NVL_ID_VALID(request->device_id)) return -1;
  NvlIdePassthroughRequest work = *request;
  const int r = RouteCall("nvl_ide_pass_through", [&](SimDevice& dev, CallContext& ctx, int& status) {
    nvlsim::Disk* d = ctx.m.FindDisk(work.device_id);
    // Answering Done ends the routing with the starting status of -1, so no device gets to see a
    // disk that is missing, hidden from this instance or failed.
    if (!d || !nvlsim::DiskVisible(ctx.m, *d, ctx.instance) || d->failed) return Answer::Done;
    AtaCall call{d, &work, -1};
    const Answer a = dev.Ata(ctx, call);
    status = call.status;
    return a;
  });
  // The devices work on a copy, and the caller's request, which also carries the answer, is
  // replaced only when the command succeeded.
  if (r == 0) *request = work;
  return r;
}

int nvl_scsi_passthrough(NvlScsiPassthroughRequest* request, uint32_t request_length, void* reply,
                         uint32_t reply_length) {
  // The request must at least cover its fixed part. This check also keeps the subtraction below,
  // which finds the room for outgoing data, from wrapping around.
  if (!request || request_length < sizeof *request || !reply || reply_length < sizeof(NvlScsiPassthroughReply))
    return -1;
  NvlScsiPassthroughRequest req;
  std::memcpy(&req, request, sizeof req);
  if (req.cdb_length != 6 && req.cdb_length != 10 && req.cdb_length != 12 && req.cdb_length != 16) return -1;
  // Data sent with the command follows the request in the same buffer.
  const uint32_t out_length = req.direction == 2 ? req.data_length : 0;
  if (out_length > request_length - sizeof req) return -1;
  const uint8_t* data_out = reinterpret_cast<const uint8_t*>(request) + sizeof req;
  // Starts as zeros in the full reply length, and on success all of it is copied back, so parts a
  // device leaves unset reach the caller as 0 and not as old memory.
  std::vector<uint8_t> answer(reply_length, 0);
  const int r = RouteCall("nvl_scsi_passthrough", [&](SimDevice& dev, CallContext& ctx, int& status) {
    nvlsim::Disk* d = ctx.m.FindDisk(req.device_id);
    // Unlike the ATA call, a missing, hidden or failed disk doesn't end the call. The devices get
    // a null disk along with the id and decide themselves, so a device must check the pointer
    // before using it.
    if (d && (!nvlsim::DiskVisible(ctx.m, *d, ctx.instance) || d->failed)) d = nullptr;
    ScsiCall call;
    call.device_id = req.device_id;
    call.disk = d;
    call.request = &req;
    call.data_out = data_out;
    call.data_out_length = out_length;
    call.reply = answer.data();
    call.reply_length = reply_length;
    const Answer a = dev.Scsi(ctx, call);
    status = call.status;
    return a;
  });
  if (r == 0) std::memcpy(reply, answer.data(), reply_length);
  return r;
}

int nvl_do_smart_per_device(uint32_t disk) {
  return RouteCall("nvl_do_smart_per_device", [&](SimDevice& dev, CallContext& ctx, int& status) {
    nvlsim::Disk* d = ctx.m.FindDisk(disk);
    // A failed disk is let through here, unlike in the pass-through calls; only a missing or
    // hidden one ends the call with -1.
    if (!d || !nvlsim::DiskVisible(ctx.m, *d, ctx.instance)) return Answer::Done;
    return dev.SmartPerDevice(ctx, *d, &status);
  });
}

// Uses the opposite convention to most calls here: 1 is success and 0 is failure, also when no
// usable device is open.
int nvl_dump_metadata(NvlMetadataDumpRequest* request) {
  if (!request) return 0;
  NvlMetadataDumpRequest work = *request;
  const int r = ReadCall(
      "nvl_dump_metadata", [&](const Machine& m, int inst, uint64_t) { return nvlsim::DumpMetadata(m, inst, &work); },
      0);
  if (r == 1) *request = work;
  return r == 1 ? 1 : 0;
}

int nvl_get_enclosure_count(int controller) {
  return RouteCall(
      "nvl_get_enclosure_count",
      [&](SimDevice& dev, CallContext& ctx, int& status) {
        const int c = ctx.m.MachineController(ctx.instance, controller);
        if (c < 0) return Answer::Done;
        int count = -1;
        // The device's count becomes the call's result, so 0 or more is a number of enclosures and
        // -1 a failure.
        const Answer a = dev.EnclosureCount(ctx, c, &count);
        status = count;
        return a;
      },
      false);
}

// Common path of the enclosure queries. The devices see an untyped buffer, so version and size
// must both belong to the record that the caller passes. The buffer starts as zeros and is copied
// out only on success.
static int EnclosureCall(const char* name, int controller, int enclosure, int element, int version, void* record,
                         size_t size) {
  if (!record) return -1;
  std::vector<uint8_t> work(size, 0);
  const int r = RouteCall(
      name,
      [&](SimDevice& dev, CallContext& ctx, int& status) {
        nvlsim::EnclosureCall call;
        call.controller = ctx.m.MachineController(ctx.instance, controller);
        if (call.controller < 0) return Answer::Done;
        call.enclosure = enclosure;
        call.element = element;
        call.version = version;
        call.record = work.data();
        call.size = size;
        const Answer a = dev.Enclosure(ctx, call);
        status = call.status;
        return a;
      },
      false);
  if (r == 0) std::memcpy(record, work.data(), size);
  return r;
}

int nvl_get_enclosure_info(int controller, int enclosure, NvlEnclosureInfo* info) {
  // An enclosure as a whole has no element, so 0 is passed there. The 1 names the record's layout;
  // the later versions pass 2, 3 and 4.
  return EnclosureCall("nvl_get_enclosure_info", controller, enclosure, 0, 1, info, sizeof *info);
}

int nvl_get_enclosure_info_v2(int controller, int enclosure, NvlEnclosureInfoV2* info) {
  return EnclosureCall("nvl_get_enclosure_info_v2", controller, enclosure, 0, 2, info, sizeof *info);
}

int nvl_get_enclosure_info_v3(int controller, int enclosure, NvlEnclosureInfoV3* info) {
  return EnclosureCall("nvl_get_enclosure_info_v3", controller, enclosure, 0, 3, info, sizeof *info);
}

int nvl_get_enclosure_info_v4(int controller, int enclosure, NvlEnclosureInfoV4* info) {
  return EnclosureCall("nvl_get_enclosure_info_v4", controller, enclosure, 0, 4, info, sizeof *info);
}

int nvl_get_enclosure_element_info(int controller, int enclosure, int element, NvlEnclosureElementInfo* info) {
  // Version 0 marks the element record, the only one of these queries in which the element number
  // comes from the caller.
  return EnclosureCall("nvl_get_enclosure_element_info", controller, enclosure, element, 0, info, sizeof *info);
}

int nvl_i2c_transaction(const uint8_t* request, uint32_t request_length, uint8_t* reply, uint32_t reply_capacity,
                        uint32_t* reply_length) {
  // Set before the first check, so a length of 0 is what the caller finds after any failure.
  if (reply_length) *reply_length = 0;
  // The first three bytes are the controller, the bus and the address byte, so a shorter request
  // can't be routed. A null reply is accepted only with a capacity of 0.
  if (!request || request_length < 3 || (reply_capacity > 0 && !reply)) return -1;
  nvlsim::WaitAsSlowCall("nvl_i2c_transaction", request[1], request[2]);
  std::vector<uint8_t> answer(reply_capacity, 0);
  uint32_t received = 0;
  const int result = RouteCall("nvl_i2c_transaction", [&](SimDevice& dev, CallContext& ctx, int& status) {
    I2cCall call;
    call.controller = ctx.m.MachineController(ctx.instance, request[0]);
    if (call.controller < 0) return Answer::Done;
    call.bus = request[1];
    call.address_byte = request[2];
    // The device receives the whole request, including the three leading bytes that were already
    // taken apart here.
    call.request = request;
    call.length = request_length;
    call.reply = answer.data();
    call.capacity = reply_capacity;
    const Answer a = dev.I2c(ctx, call);
    status = call.status;
    // This becomes the number of bytes copied to the caller, so a device must not report more than
    // the capacity it was given.
    received = call.received;
    return a;
  });
  if (result == 0) {
    // Skipped for an empty answer, since reply may be null when the capacity is 0.
    if (received) std::memcpy(reply, answer.data(), received);
    if (reply_length) *reply_length = received;
  }
  return result;
}

int nvl_get_driver_capabilities_cc(NvlDriverCapabilitiesCc* caps) {
  if (!caps) return -1;
  NvlDriverCapabilitiesCc work;
  std::memset(&work, 0, sizeof work);
  const int r = RouteCall(
      "nvl_get_driver_capabilities_cc",
      [&](SimDevice& dev, CallContext& ctx, int& status) { return dev.CacheCapabilities(ctx, &work, &status); },
      false);
  if (r == 0) *caps = work;
  return r;
}

int nvl_get_ccs_info(int capacity, NvlCcsInfo* entries) {
  if (!entries || capacity < 0) return -1;
  std::vector<NvlCcsInfo> list;
  const int r = ReadCall("nvl_get_ccs_info", [&](const Machine& m, int inst, uint64_t now) {
    // The context is built by hand instead of using RouteCall, because that stops at the first
    // device that answers, while here each device adds its own entries to the list. The last two
    // values mean no writing and no change.
    CallContext ctx{const_cast<Machine&>(m), inst, now, false, false};
    for (SimDevice* dev : nvlsim::Devices()) dev->ListCaches(ctx, list);
    return 0;
  });
  if (r != 0) return r;
  const size_t n = std::min(list.size(), static_cast<size_t>(capacity));
  // As in the device lists, entries beyond the capacity are dropped and only the number written is
  // returned.
  std::copy(list.begin(), list.begin() + static_cast<long>(n), entries);
  return static_cast<int>(n);
}

int nvl_create_cc(int controller, NvlCreateCcParams* params) {
  if (!params) return -1;
  // The devices get a copy, so whatever they change in the parameters doesn't reach the caller.
  NvlCreateCcParams work = *params;
  return RouteCall("nvl_create_cc", [&](SimDevice& dev, CallContext& ctx, int& status) {
    // The controller number is passed on as the caller gave it, local to the instance. The
    // enclosure and I2C calls, in contrast, translate it first.
    return dev.CreateCache(ctx, controller, &work, &status);
  });
}

int nvl_delete_cc(uint32_t array) {
  return RouteCall("nvl_delete_cc",
                   [&](SimDevice& dev, CallContext& ctx, int& status) { return dev.DeleteCache(ctx, array, &status); });
}

}  // extern "C"
