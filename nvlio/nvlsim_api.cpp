// Control of the simulated machine (nvlsim.h): time steps and injected faults.
#include "nvlio/nvlsim.h"

#include <cstring>
#include <string>

#include <sys/stat.h>

#include "nvlio/sim/devices/sim_device.h"
#include "nvlio/sim_engine.h"
#include "nvlio/sim_store.h"

using nvlsim::Machine;
using nvlsim::MachineStore;

namespace {

// Holds the reason for this thread's latest failure. Functions that succeed clear it, so an empty
// text means that the last operation went through; another thread's failure never shows up here.
thread_local std::string t_error;

// Every library function that a failure can be injected into.
const char* const kCallNames[] = {
    "nvl_dev_init", "nvl_get_version", "nvl_get_driver_name", "nvl_get_driver_capabilities",
    "nvl_get_driver_capabilities_v2", "nvl_get_driver_capabilities_cc", "nvl_get_controller_count",
    "nvl_get_controller_info_v2", "nvl_get_controller_info_v2_ext", "nvl_get_controller_info_v3",
    "nvl_get_channel_info_v2", "nvl_get_logical_devices", "nvl_get_physical_devices", "nvl_get_device_info_v4",
    "nvl_create_array", "nvl_create_array_v2", "nvl_create_array_v3", "nvl_create_transform",
    "nvl_create_transform_v2", "nvl_calc_max_array_capacity", "nvl_calc_max_array_capacity_v2",
    "nvl_delete_array", "nvl_add_disk_to_array", "nvl_set_array_state", "nvl_set_array_info", "nvl_set_vdev_info",
    "nvl_reenable_array", "nvl_online_critical_array", "nvl_add_spare_disk", "nvl_remove_spare_disk",
    "nvl_set_device_info_v2", "nvl_init_disks", "nvl_query_remove", "nvl_remove_devices", "nvl_rescan_devices",
    "nvl_reenumerate_device", "nvl_get_parameter", "nvl_set_parameter", "nvl_get_event", "nvl_flash_read_buf",
    "nvl_flash_write_buf", "nvl_flash_write_buf_v2", "nvl_access_config_reg", "nvl_verify_data_block_v2",
    "nvl_rebuild_data_block_v2", "nvl_get_ccs_info", "nvl_i2c_transaction", "nvl_scsi_passthrough", "nvl_ide_pass_through",
    "nvl_do_smart_per_device", "nvl_load_flash", "nvl_load_bios", "nvl_dump_metadata", "nvl_get_enclosure_count", "nvl_get_enclosure_info", "nvl_get_enclosure_info_v2",
    "nvl_get_enclosure_info_v3", "nvl_get_enclosure_info_v4", "nvl_get_enclosure_element_info", "nvl_create_cc",
    "nvl_delete_cc", "nvlport_open", "nvlport_ioctl", "nvlport_registry_driver",
    "nvlport_pci_devices"};

// Stores the reason and yields the -1 that callers pass straight on, so that each error path is a
// single return statement.
int Fail(const std::string& why) {
  t_error = why;
  return -1;
}

// Runs a change of the machine; fn returns an empty text on success, else the reason.
template <class F>
int Change(F fn) {
  std::string why;
  // The callback itself returns only 0 or -1, so -2 can come only from the store. That is how an
  // unusable state gets its own message while a refusal reports the reason that fn gave.
  const int r = MachineStore::Instance().Write(
      nullptr,
      [&](Machine& m, uint64_t now, bool& changed) {
        why = fn(m, now);
        // A refused command leaves this flag false, even if fn had touched m before it refused.
        changed = why.empty();
        return changed ? 0 : -1;
      },
      -1, -2);
  if (r == -2) return Fail("the simulated machine's state cannot be used (see the messages above)");
  if (r != 0) return Fail(why);
  t_error.clear();
  return 0;
}

}  // namespace

extern "C" {

// The pointer leads into this thread's own text and holds only until the next call here that sets
// or clears it; copy the text to keep it longer.
const char* nvlsim_last_error(void) { return t_error.c_str(); }

// The limit of 2^50 ms, roughly 35,700 years, is itself allowed. It keeps one step far below the
// range of a 64-bit clock.
int nvlsim_advance_clock(uint64_t ms) {
  if (ms > (1ull << 50)) return Fail("step too large");
  return Change([&](Machine& m, uint64_t now) -> std::string {
    m.clock_offset_ms += ms;
    bool dirty = false;
    // The time in now was taken before the offset grew, so the step is added by hand: with now
    // 5000 and a step of 2000, tasks run up to 7000. The dirty result is not needed, since the
    // empty text returned below already marks the machine as changed.
    nvlsim::AdvanceTasks(m, now + ms, &dirty);
    return "";
  });
}

int nvlsim_clock(uint64_t* ms) {
  if (!ms) return Fail("no output");
  const int r = MachineStore::Instance().Read(
      nullptr,
      [&](const Machine&, uint64_t now) {
        *ms = now;
        // This callback cannot fail, so a nonzero result after Read is the store's own failure.
        return 0;
      },
      -1, -1);
  if (r != 0) return Fail("the simulated machine's state cannot be used");
  t_error.clear();
  return 0;
}

// Turns the helper's true or false into the text that Change expects. A refusal has to bring a
// reason, because Change takes an empty text for success; pulling and inserting a disk work the
// same way.
int nvlsim_fail_disk(uint32_t disk) {
  return Change([&](Machine& m, uint64_t now) {
    std::string why;
    return nvlsim::FailDisk(m, disk, now, &why) ? std::string() : why;
  });
}

int nvlsim_pull_disk(uint32_t disk) {
  return Change([&](Machine& m, uint64_t now) {
    std::string why;
    return nvlsim::PullDisk(m, disk, now, &why) ? std::string() : why;
  });
}

int nvlsim_insert_disk(uint32_t disk) {
  return Change([&](Machine& m, uint64_t now) {
    std::string why;
    return nvlsim::InsertDisk(m, disk, now, &why) ? std::string() : why;
  });
}

// Disks are searched before arrays, and the first match is the one that is marked. Any nonzero
// in_use counts as yes.
int nvlsim_set_in_use(uint32_t id, int in_use) {
  return Change([&](Machine& m, uint64_t) -> std::string {
    if (nvlsim::Disk* d = m.FindDisk(id)) {
      d->in_use = in_use != 0;
      return "";
    }
    if (nvlsim::Array* a = m.FindArray(id)) {
      a->in_use = in_use != 0;
      return "";
    }
    return "no such device";
  });
}

// Instance -1 stands for every driver instance. The upper bound is checked inside the change
// because the number of instances is known only from the machine.
static int SetLost(int instance, bool lost) {
  return Change([&](Machine& m, uint64_t) -> std::string {
    // The cast keeps the comparison signed. Against an unsigned size, -1 would turn into a huge
    // number and the request for all instances would be refused.
    if (instance < -1 || instance >= static_cast<int>(m.instances.size())) return "no such driver instance";
    for (size_t i = 0; i < m.instances.size(); ++i)
      if (instance < 0 || static_cast<int>(i) == instance) m.instances[i].lost = lost;
    return "";
  });
}

int nvlsim_lose_driver(int instance) { return SetLost(instance, true); }
int nvlsim_restore_driver(int instance) { return SetLost(instance, false); }

// The name must match an entry of kCallNames exactly, so a misspelt one is refused instead of
// being stored without effect. The count replaces an earlier one: 3 followed by 2 leaves 2, and 0
// removes the entry.
int nvlsim_fail_call(const char* name, int count) {
  if (!name) return Fail("no function name");
  bool known = false;
  for (const char* n : kCallNames) known = known || std::strcmp(n, name) == 0;
  if (!known) return Fail(std::string("unknown library function \"") + name + "\"");
  if (count < 0 || count > 1000000) return Fail("the count must be 0 to 1000000");
  const std::string key = name;
  return Change([&](Machine& m, uint64_t) -> std::string {
    if (count == 0) m.fail_calls.erase(key);
    else m.fail_calls[key] = count;
    return "";
  });
}

// Sets the remaining number outright instead of adding to it; both -1 and 0 are accepted and
// stored as given.
int nvlsim_stop_flash_after(int chunks) {
  if (chunks < -1 || chunks > 1000000) return Fail("the count must be -1 to 1000000");
  return Change([&](Machine& m, uint64_t) -> std::string {
    m.flash_writes_left = chunks;
    return "";
  });
}

int nvlsim_push_event(uint8_t type, uint32_t device, const uint8_t* data, size_t length) {
  if (type == 0) return Fail("event type 0 is no event");
  if (length > 32 || (length > 0 && !data)) return Fail("an event carries at most 32 data bytes");
  return Change([&](Machine& m, uint64_t) -> std::string {
    // The event goes to the driver instance whose controller owns the disk or array. An id that
    // matches neither is still queued, on instance 0.
    int inst = 0;
    if (const nvlsim::Disk* d = m.FindDisk(device)) inst = m.controllers[static_cast<size_t>(d->controller)].instance;
    else if (const nvlsim::Array* a = m.FindArray(device)) inst = m.controllers[static_cast<size_t>(a->controller)].instance;
    nvlsim::PushEvent(m, inst, type, device, data, length);
    return "";
  });
}

int nvlsim_reset(void) {
  std::string why;
  if (!MachineStore::Instance().Reset(&why)) return Fail(why);
  t_error.clear();
  return 0;
}

// Returns the length of the whole text without its end mark, even if less was copied, so a call
// with a null buffer tells the size needed. For a text of 500 characters and a size of 100, it
// copies 99 characters and a zero and returns 500.
int nvlsim_show(char* out, size_t size) {
  // Showing only reads: without a state folder there is nothing to show, and none is made.
  const std::string dir = MachineStore::StateDir();
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail("no simulated machine in " + dir + " (nvlsim reset makes one)");
  }
  std::string text;
  const int r = MachineStore::Instance().Read(
      nullptr,
      [&](const Machine& m, uint64_t now) {
        text = nvlsim::DescribeMachine(m, now);
        return 0;
      },
      -1, -1);
  if (r != 0) return Fail("the simulated machine's state cannot be used");
  if (out && size > 0) {
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  t_error.clear();
  return static_cast<int>(text.size());
}

// The device gets kind as its first word and the caller's arguments after it: "array-break" with
// "break-array" and "0x201" arrives as three words. A null argument becomes an empty word, so
// later ones keep their positions.
int nvlsim_device_command(const char* kind, const char* const* args, int count) {
  if (!kind || count < 1 || !args) return Fail("no device command");
  nvlsim::SimDevice* dev = nvlsim::FindDevice(kind);
  if (!dev) return Fail(std::string("no simulated device \"") + kind + "\"");
  std::vector<std::string> words{kind};
  for (int i = 0; i < count; ++i) words.emplace_back(args[i] ? args[i] : "");
  return Change([&](Machine& m, uint64_t now) -> std::string {
    std::string why;
    // A device may refuse without a reason; the stand-by word keeps Change from reading the empty
    // text as success.
    if (!dev->Command(m, now, words, &why)) return why.empty() ? "refused" : why;
    return "";
  });
}

int nvlsim_find_disk(const char* serial, uint32_t* id) {
  if (!serial || !id) return Fail("no serial number");
  uint32_t found = 0;
  const int r = MachineStore::Instance().Read(
      nullptr,
      [&](const Machine& m, uint64_t) {
        // The scan does not stop at a match, so of several disks with one serial number the last
        // wins. Id 0 serves as "not found", and the caller's id is written only on success.
        for (const auto& d : m.disks)
          if (d.serial == serial) found = d.id;
        return 0;
      },
      -1, -1);
  if (r != 0) return Fail("the simulated machine's state cannot be used");
  if (!found) return Fail(std::string("no disk with serial number \"") + serial + "\"");
  *id = found;
  t_error.clear();
  return 0;
}

}  // extern "C"
