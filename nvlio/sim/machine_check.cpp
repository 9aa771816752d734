// Consistency checks of a loaded simulated machine.
#include "nvlio/sim/machine_check.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

namespace {

std::string Hex(uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", id);
  return buf;
}

// Lets a check set its reason and return false in one statement; why may be null.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

bool InRange(int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

// A device of the registry keeps extents under this id.
bool DeviceOwnsExtent(const Machine& m, uint32_t id) {
  for (const SimDevice* dev : Devices())
    if (dev->OwnsExtent(m, id)) return true;
  return false;
}

}  // namespace

bool CheckMachine(const Machine& m, std::string* why) {
  // Controllers and instances name each other, so both directions are checked. The index is tested
  // before it is used on m.instances.
  for (size_t c = 0; c < m.controllers.size(); ++c) {
    const Controller& ctl = m.controllers[c];
    if (!InRange(ctl.instance, m.instances.size()))
      return Fail(why, "controller " + std::to_string(c) + " belongs to an unknown driver instance");
    const auto& list = m.instances[static_cast<size_t>(ctl.instance)].controllers;
    // A count other than 1 covers both a missing and a repeated entry: for controller 2, the list
    // {0, 2, 2} gives 2 and fails.
    if (std::count(list.begin(), list.end(), static_cast<int>(c)) != 1)
      return Fail(why, "controller " + std::to_string(c) + " is not listed once by its driver instance");
  }
  for (size_t i = 0; i < m.instances.size(); ++i) {
    // The reverse direction: if instance 0 also lists controller 3, which belongs to instance 1,
    // the loop above accepts controller 3 and this one refuses the machine.
    for (int c : m.instances[i].controllers)
      if (!InRange(c, m.controllers.size()) || m.controllers[static_cast<size_t>(c)].instance != static_cast<int>(i))
        return Fail(why, "driver instance " + std::to_string(i) + " lists an unknown controller");
    if (m.instances[i].dv_block.size() != 36) return Fail(why, "driver instance " + std::to_string(i) + " has a bad DV-mode block");
  }
  // Both sets are filled before extents, members or links are looked at, so an object may refer to
  // one that comes later. Disks and arrays share one id space: an array with a disk's id is
  // refused, since a member id could then mean either.
  std::set<uint32_t> disk_ids, array_ids;
  for (const Disk& d : m.disks) {
    if (!NVL_ID_VALID(d.id) || !disk_ids.insert(d.id).second) return Fail(why, "disk id " + Hex(d.id) + " is invalid or twice");
    if (!InRange(d.controller, m.controllers.size())) return Fail(why, "disk " + Hex(d.id) + " is on an unknown controller");
    // The configuration area must have its full size; a staged one may be empty, but if present it
    // must be full size too.
    if (d.config.size() != NVL_CONFIG_AREA_SIZE || (!d.staged.empty() && d.staged.size() != NVL_CONFIG_AREA_SIZE))
      return Fail(why, "disk " + Hex(d.id) + " has a bad configuration area");
  }
  for (const Array& a : m.arrays) {
    if (!NVL_ID_VALID(a.id) || disk_ids.count(a.id) || !array_ids.insert(a.id).second)
      return Fail(why, "array id " + Hex(a.id) + " is invalid or twice");
    if (!InRange(a.controller, m.controllers.size())) return Fail(why, "array " + Hex(a.id) + " is on an unknown controller");
  }
  // An extent's id need not be in m.arrays: an SSD cache keeps its extents under its own id, which
  // its device confirms.
  for (const Disk& d : m.disks)
    for (const Extent& e : d.extents)
      if (!array_ids.count(e.array) && !DeviceOwnsExtent(m, e.array))
        return Fail(why, "disk " + Hex(d.id) + " holds an extent of unknown array " + Hex(e.array));
  for (const Array& a : m.arrays) {
    const std::string name = "array " + Hex(a.id);
    bool sub_arrays = false, disks = false;
    for (uint32_t id : a.members) {
      if (id == a.id) return Fail(why, name + " lists itself as a member");
      if (array_ids.count(id)) {
        sub_arrays = true;
        // The id is in array_ids, so it names an entry of m.arrays and the result is used without
        // a null test.
        const Array* sub = m.FindArray(id);
        if (sub->parent != a.id) return Fail(why, name + " lists array " + Hex(id) + " whose parent is another");
        // Array 1 may list array 2 made of disks, but fails once array 2 lists array 3. This
        // bounds recursive walks over members, such as HoldsDisk in the SSD cache device.
        for (uint32_t inner : sub->members)
          if (array_ids.count(inner)) return Fail(why, name + " nests arrays more than one level deep");
      } else if (disk_ids.count(id)) {
        disks = true;
      } else if (NVL_ID_VALID(id)) {
        // An invalid id is passed over and counts neither as a disk nor as an array.
        return Fail(why, name + " lists unknown member " + Hex(id));
      }
    }
    if (sub_arrays && disks) return Fail(why, name + " mixes disks and arrays as members");
    if (NVL_ID_VALID(a.parent)) {
      const Array* p = m.FindArray(a.parent);
      // With the member check above, this makes the link agree from both ends: a part names its
      // parent and the parent lists it.
      if (a.parent == a.id || !p || std::find(p->members.begin(), p->members.end(), a.id) == p->members.end())
        return Fail(why, name + " names a parent that does not list it");
    }
    for (uint32_t link : {a.transform_source, a.transform_target})
      if (NVL_ID_VALID(link) && !array_ids.count(link)) return Fail(why, name + " names unknown transform array " + Hex(link));
  }
  // Devices come last, after the machine's own references have been checked; the first one to
  // refuse ends the check with its own reason.
  for (const SimDevice* dev : Devices())
    if (!dev->Check(m, why)) return false;
  return true;
}

}  // namespace nvlsim
