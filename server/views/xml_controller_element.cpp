// The controller element: identification, PCI location and link, "newinfo", the rebuild settings,
// "back_info" and the controller's enclosures with their disks.
#include <cstdio>
#include <cstring>

#include "platform/string_printf.h"
#include "server/core/runtime/driver_table.h"
#include "server/core/runtime/server_state.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_controller.h"
#include "server/model/raid_system.h"
#include "server/views/device_ids.h"
#include "server/views/xml_device_visitor.h"

namespace zb {

using tinyxml2::XMLElement;

namespace {

// The controller's enclosures are asked for one by one; no controller has more.
constexpr int kMaxEnclosures = 256;

using zb::platform::StringPrintf;

// Codes other than 1 to 3 give an empty text, so the caller still writes the speed element, only
// without content. AddEnclosureLinks doesn't use this table and writes the bare code number.
const char* LinkSpeedText(uint8_t code) {
  switch (code) {
    case 1: return "2.5 GT/s";
    case 2: return "5.0 GT/s";
    case 3: return "8.0 GT/s";
    default: return "";
  }
}

// 255 and 100 are special values and smaller ones are percentages, so 57 gives "57%". What is
// left, 101 to 254, reads as charging without a figure.
std::string BatteryStatusText(uint8_t charge) {
  if (charge == 255) return "First Connected, Charging...";
  if (charge == 100) return "Fully Charged";
  if (charge < 100) return StringPrintf("%i%%", charge);
  return "Charging ";
}

const char* BatteryVoltageText(uint16_t state) {
  switch (state) {
    case 1: return "Low";
    case 2: return "High";
    case 3: return "Normal";
    default: return "";
  }
}

const char* BatteryTemperatureText(uint8_t state) {
  switch (state) {
    case 1: return "Normal";
    case 2: return "Too high";
    case 3: return "High";
    default: return "";
  }
}

// Scales by a thousandth and rounds to two decimals: 3300 becomes "3.30".
std::string Volts(uint16_t millivolts) { return StringPrintf("%.2f", millivolts * 0.001f); }

// The rebuild-priority percentage of a driver value.
int RebuildPriorityPercent(uint8_t value) {
  // Tested from the top down, so the first threshold reached decides and the order must stay
  // descending. A value of 87 misses 88 and gives 75; 12 falls through to 0.
  if (value >= 88) return 100;
  if (value >= 68) return 75;
  if (value >= 38) return 50;
  if (value >= 13) return 25;
  return 0;
}

// The model name of this server's row of the driver table, or empty.
std::string DriverModelName() {
  // An empty return, from a missing row or a blank name, makes VisitController fall back to the
  // controller's own product name.
  const DriverRecord* served = ServedDriverRecord();
  if (served == nullptr) return std::string();
  return record::Text(served->modelName, 0, sizeof served->modelName);
}

// Stores to `value` only on success, so after false the caller's variable still holds what it had
// before. AddRebuildSettings reuses one variable for both parameters and therefore looks at it
// only after true.
bool ReadParameter(const char* name, int controllerIndex, uint8_t* value) {
  NvlControllerParameter parameter;
  std::memset(&parameter, 0, sizeof parameter);
  // A name longer than the field is cut and still terminated.
  std::snprintf(parameter.name, sizeof parameter.name, "%s", name);
  parameter.state = 1;
  parameter.controller = static_cast<uint8_t>(controllerIndex);
  if (DeviceApi::GetParameter(0, &parameter) != 0) return false;
  *value = parameter.value;
  return true;
}

}  // namespace

void XmlDeviceVisitor::AddNewInfo(XMLElement* to, int controllerIndex) {
  XMLElement* info = doc_->NewElement("newinfo");
  // Linked before the device is asked, so a failed read leaves an empty "newinfo" in the page
  // rather than none.
  to->InsertEndChild(info);
  NvlControllerInfoV3 v3;
  std::memset(&v3, 0, sizeof v3);
  if (DeviceApi::GetControllerInfoV3(0, controllerIndex, &v3) != 0) return;
  const uint32_t mask = v3.valid_mask;
  // Each value is tied to a bit of the valid mask; with the bit clear the element is still
  // written, with the text "invalid". The text argument is built before the bit is tested, so the
  // formatting must cope with any field content.
  auto add = [&](const char* name, uint32_t bit, const std::string& text) {
    AddText(info, name, (mask & bit) ? text : std::string("invalid"));
  };
  // Counted from 1 here, whereas the "conid" and "ctl_id" attributes carry the index counted from
  // 0. It comes from the argument and so needs no mask bit.
  AddText(info, "controllerid", std::to_string(controllerIndex + 1));
  // This text and the serial number are taken by position in the struct (88 and 136, 32 bytes
  // each), so they depend on its exact layout.
  add("IOPModel", 0x1, record::Text(&v3, 88, 32));
  // The shift divides by 1048576: 536870912 gives "512 M".
  add("SDRAMSize", 0x2, StringPrintf("%i M", static_cast<int>(v3.memory_size >> 20)));
  add("CPUTemperature", 0x40000, std::to_string(v3.cpu_temperature));
  add("BoardTemperature", 0x80000, std::to_string(v3.board_temperature));
  add("Power3p3v", 0x800, Volts(v3.rail_3v3));
  add("Power2p5v", 0x1000, Volts(v3.rail_2v5));
  add("Power1p8v", 0x2000, Volts(v3.rail_1v8));
  add("Power1p5v", 0x1000000, Volts(v3.rail_1v5));
  add("Power1p0v", 0x800000, Volts(v3.rail_1v0));
  add("BatteryInstalled", 0x4, v3.battery_installed ? "Installed" : "Not Installed");
  add("BatteryMBStatus", 0x4, v3.battery_module ? "Installed" : "Not Installed");
  add("BatteryStatus", 0x8, BatteryStatusText(v3.battery_charge));
  add("BatteryVoltage", 0x10, BatteryVoltageText(v3.battery_voltage));
  add("BatteryTemperature", 0x100, BatteryTemperatureText(v3.battery_temperature));
  add("BatteryBackupTime", 0x20, StringPrintf("%i minutes", static_cast<int>(v3.battery_backup_time)));
  add("FirmwareVersion", 0x40,
      StringPrintf("v%x.%x.%x.%x", v3.firmware_version[3], v3.firmware_version[2], v3.firmware_version[1],
             v3.firmware_version[0]));
  add("SerialNumber", 0x80, record::Text(&v3, 136, 32));
  std::string sas;
  // Two digits per byte keep leading zeros, so 0x05 adds "05" and the text has a fixed length.
  for (uint8_t byte : v3.sas_address) sas += StringPrintf("%02x", byte);
  add("SASAddress", 0x2000000, sas);
}

void XmlDeviceVisitor::AddRebuildSettings(XMLElement* to, RaidSystem* root, int controllerIndex) {
  uint8_t value = 0;
  // The state test comes first, so the driver isn't asked unless the model reports state 1. If
  // either step fails the element is left out, with no default in its place.
  if (root->RebuildPriorityState() == 1 && ReadParameter("Rebuild Priority", controllerIndex, &value)) {
    XMLElement* priority = AddNumber(to, "RebuildPriority", RebuildPriorityPercent(value));
    priority->SetAttribute("conid", controllerIndex);
  }
  if (root->AutoRebuildState() == 1 && ReadParameter("Auto Rebuild", controllerIndex, &value)) {
    XMLElement* automatic = AddText(to, "auto_rebuild", value != 0 ? "1" : "0");
    automatic->SetAttribute("conid", controllerIndex);
  }
}

void XmlDeviceVisitor::AddEnclosureLinks(XMLElement* to, int controllerIndex) {
  const int count = DeviceApi::GetEnclosureCount(0, controllerIndex);
  // A negative count skips the loop. The elements go straight into `to` without a wrapper for each
  // enclosure, so their order is all that groups them.
  for (int e = 0; e < count && e < kMaxEnclosures; ++e) {
    NvlEnclosureInfo info;
    std::memset(&info, 0, sizeof info);
    if (DeviceApi::GetEnclosureInfo(0, controllerIndex, e, &info) != 0) continue;
    AddText(to, "pci_bus", std::to_string(info.pci_bus));
    AddText(to, "pci_device", std::to_string(info.pci_device));
    AddText(to, "pci_function", std::to_string(info.pci_function));
    AddText(to, "maxwd", std::to_string(info.max_link_width));
    AddText(to, "curwd", std::to_string(info.cur_link_width));
    AddText(to, "maxsp", std::to_string(info.max_link_speed));
    AddText(to, "cursp", std::to_string(info.cur_link_speed));
    AddText(to, "product", record::Text(&info, 61, sizeof info.host_adapter_mode));
    bool printable = true;
    // One byte outside 0x20 to 0x7E, a zero byte included, drops "sn". The field is used at full
    // width, so its length is passed instead of relying on a terminator.
    for (char c : info.serial) printable = printable && c >= 0x20 && c <= 0x7E;
    if (printable) AddText(to, "sn", std::string(info.serial, sizeof info.serial));
  }
}

void XmlDeviceVisitor::AddVirtualEnclosure(XMLElement* to, RaidSystem* root, int controllerIndex) {
  XMLElement* enclosure = doc_->NewElement("enclosure");
  enclosure->SetAttribute("id", -1);
  enclosure->SetAttribute("is_virtual", 1);
  enclosure->SetAttribute("core_id", 0);
  XMLElement* disks = doc_->NewElement("disks");
  enclosure->InsertEndChild(disks);
  to->InsertEndChild(enclosure);
  // Walks the disks of the whole system until GetDisk returns null, keeping those of this
  // controller that have a port location and aren't in an enclosure.
  for (int i = 0; PhysicalDisk* disk = root->GetDisk(i); ++i) {
    const uint32_t flags = devinfo::DiskFlags(disk->info);
    if (devinfo::ControllerIndex(disk->info) != controllerIndex) continue;
    if (!(flags & DiskFlag::PortLocation) || (flags & DiskFlag::InEnclosure)) continue;
    // Cleared before each visit, so a disk that writes nothing can't cause the previous element to
    // be inserted again.
    result = nullptr;
    disk->Accept(this);
    if (result != nullptr) disks->InsertEndChild(result);
  }
}

void XmlDeviceVisitor::VisitController(RaidController* controller) {
  // Must stand before the first return: its destructor appends whatever `result` holds at that
  // moment to the saved parent. Meanwhile `parent` is null, so nested visits leave their elements
  // in `result` for linking here.
  Scope scope(this);
  result = nullptr;
  if (controller == nullptr) return;
  RaidSystem* root = controller->root != nullptr ? controller->root : RaidSystem::GetInstance();
  const int index = controller->controllerIndex;
  const bool plain = root->IsPlainModel();
  XMLElement* element = doc_->NewElement("controller");

  std::string id;
  MakeControllerId(index, id);
  element->SetAttribute("id", id.c_str());
  AddText(element, "vendor", controller->vendorName);
  if (!plain) AddText(element, "version", std::to_string(GetControllerFamily(controller->info.interface_code)));
  element->SetAttribute("ctl_id", index);
  std::string bios;
  bool efi = false;
  // The `efi` flag picks the element name. Without a version, a plain model gets no element and
  // the others get "N/A".
  if (controller->GetBiosVersion(bios, efi)) {
    AddText(element, efi ? "EFIVer" : "biosVer", bios);
  } else if (!plain) {
    AddText(element, "biosVer", "N/A");
  }

  NvlControllerInfoV2 fresh;
  std::memset(&fresh, 0, sizeof fresh);
  // Read anew instead of from controller->info. On failure the location, spin-up, product and link
  // elements are missing, but the steps after this block still run.
  if (DeviceApi::GetControllerInfoV2(0, index, &fresh) == 0) {
    AddText(element, "pci_bus", std::to_string(fresh.pci_bus));
    AddText(element, "pci_device", std::to_string(fresh.pci_device));
    AddText(element, "pci_function", std::to_string(fresh.pci_function));
    // The spaces around the number make it match as a separate word, so "1860" doesn't count;
    // feature bit 0x10 is enough by itself.
    if (ctrlinfo::ProductName(fresh).find(" 186 ") != std::string::npos || (fresh.features & 0x10) != 0) {
      AddText(element, "spinup", "1");
    }
    if (!plain) {
      const std::string model = DriverModelName();
      AddText(element, "product", model.empty() ? controller->productName : model);
      NvlControllerInfoV2Ext link;
      std::memset(&link, 0, sizeof link);
      if (DeviceApi::GetControllerInfoV2Ext(0, index, &link) == 0) {
        // Written with a prefix, as in "x8", unlike the bare number AddEnclosureLinks writes for
        // plain models.
        AddText(element, "maxwd", StringPrintf("x%d", link.max_link_width));
        AddText(element, "curwd", StringPrintf("x%d", link.cur_link_width));
        AddText(element, "maxsp", LinkSpeedText(link.max_link_speed));
        AddText(element, "cursp", LinkSpeedText(link.cur_link_speed));
      }
    } else {
      AddEnclosureLinks(element, index);
    }
  }

  if (controller->info.has_info_v3 != 0) AddNewInfo(element, index);
  AddRebuildSettings(element, root, index);
  VisitBackPlaneInfo(controller);
  if (result != nullptr) element->InsertEndChild(result);

  if (root->EnclosureSupport()) {
    int count = DeviceApi::GetEnclosureCount(0, index);
    // A count of zero still visits index -1, the directly attached disks; a negative count skips
    // that visit too.
    if (count >= 0) {
      result = nullptr;
      VisitEnclosure(index, -1);
      if (result != nullptr) element->InsertEndChild(result);
      for (int e = 0; e < count && e < kMaxEnclosures; ++e) {
        result = nullptr;
        VisitEnclosure(index, e);
        if (result != nullptr) element->InsertEndChild(result);
        // Asked again after each visit, so the loop stops early when the count drops or turns
        // negative; kMaxEnclosures bounds it should the count keep growing.
        count = DeviceApi::GetEnclosureCount(0, index);
      }
    }
  } else {
    AddVirtualEnclosure(element, root, index);
  }
  // Set last because the nested visits above overwrite `result`; the Scope then hands this element
  // to the saved parent.
  result = element;
}

}  // namespace zb
