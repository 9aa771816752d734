// The disk element: "disk" (or "dev_ref" type "LDT_DEVICE" in reference mode).
#include <cstdio>

#include "server/core/runtime/request_vocabulary.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/views/check_disk_view.h"
#include "server/views/device_ids.h"
#include "server/views/disk_label.h"
#include "server/views/xml_device_visitor.h"

namespace zb {

using tinyxml2::XMLElement;

namespace {

// Builds the XML element of one physical disk and leaves it in the visitor's `result`, from where
// VisitEnclosure moves it into its "disks" list. VisitDisk writes the identity first, then the
// disk check state, the flags and the descriptive texts, and stops early for a disk without a
// valid id. In reference mode the element ends after the flags unless the device is a tape. Device
// type, flags and switches are read from the raw record, the texts from the model object.
constexpr uint8_t kDeviceTypeCdrom = 2;
constexpr uint8_t kDeviceTypeTape = 3;

// The disk's switches (byte 50 of its record).
namespace Switch {
constexpr uint8_t ReadAheadSupported = 0x01, ReadAheadOn = 0x02, WriteCacheSupported = 0x04, WriteCacheOn = 0x08,
                  TcqSupported = 0x10, TcqOn = 0x20, NcqSupported = 0x40, NcqOn = 0x80;
}

// With switches 0x07, read-ahead (0x02) gives "Enabled" and write cache (0x08) gives "Disabled".
const char* EnabledText(uint8_t switches, uint8_t on) { return (switches & on) ? "Enabled" : "Disabled"; }

// "%.2d:%.2d:%.2d" of a number of seconds.
std::string FormatDuration(int seconds) {
  char text[48];
  // 3725 seconds give 3725/3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so "01:02:05". Hours do not
  // wrap at a day: 360000 seconds give "100:00:00".
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

}  // namespace

void XmlDeviceVisitor::AddCheckDisk(XMLElement* to, PhysicalDisk* disk) {
  // Asked once per walk, not per disk.
  if (!diskCheckKnown_) {
    diskCheck_ = DriverSupportsDiskCheck();
    diskCheckKnown_ = true;
  }
  if (!diskCheck_) return;
  XMLElement* check = doc_->NewElement("checkdisk");
  to->InsertEndChild(check);
  CheckDiskView job;
  // An unreadable status gives the same "Start" as a job in a state other than 1 and 6.
  if (!ReadCheckDiskStatus(disk->id, &job)) {
    check->SetAttribute("des", "Start");
    return;
  }
  if (job.state == 1) {
    check->SetAttribute("des", "Stop");
    check->SetAttribute("des2", "doing");
    AddNumber(check, "process", job.progressPercent);
    // -1 means there is no estimate, and "remaining_time" is then left out.
    const int remaining = disk->GetRemainingSeconds();
    if (remaining != -1) AddText(check, "remaining_time", FormatDuration(remaining));
    if (job.badSectors != 0) AddNumber(check, "badfcount", static_cast<int>(job.badSectors));
  } else if (job.state == 6) {
    check->SetAttribute("des", "Stop");
    check->SetAttribute("des2", "waiting");
  } else {
    check->SetAttribute("des", "Start");
  }
}

void XmlDeviceVisitor::VisitDisk(PhysicalDisk* disk) {
  Scope scope(this);
  result = nullptr;
  if (disk == nullptr) return;
  const bool reference = referenceMode == 1;
  XMLElement* element = doc_->NewElement(reference ? "dev_ref" : "disk");
  if (reference) element->SetAttribute("type", "LDT_DEVICE");
  // Set before the element is filled, so that the early returns below still hand it to the caller;
  // only a null disk leaves `result` null.
  result = element;

  std::string id;
  MakeDiskId(disk->id, id);
  element->SetAttribute("id", id.c_str());
  if (disk->is4kSector) element->SetAttribute("sectorsize", "4k");
  AddText(element, "name", disk->identifier);
  XMLElement* type = AddText(element, "type", disk->deviceTypeText);
  if (!disk->idValid) {
    type->SetAttribute("id", "hdempty");
    return;
  }
  // The device type outranks the Ssd flag: a CD-ROM or tape keeps its own type id even when that
  // flag is set.
  const uint8_t deviceType = devinfo::DeviceType(disk->info);
  const uint32_t flags = devinfo::DiskFlags(disk->info);
  const char* typeId = "hd";
  if (deviceType == kDeviceTypeCdrom) {
    typeId = "cdrom";
  } else if (deviceType == kDeviceTypeTape) {
    typeId = "tape";
  } else if (flags & DiskFlag::Ssd) {
    typeId = "ssd";
  }
  type->SetAttribute("id", typeId);

  AddCheckDisk(element, disk);
  if (deviceType != kDeviceTypeTape) {
    AddFlags(element, disk);
    if (reference) return;
  }

  const std::string& model = disk->modelText;
  const std::string& serial = disk->serialText;
  if (!serial.empty()) {
    // "Rmodel" is written only when the serial occurs inside the model text after its first
    // character: serial "C123" in model "ABC123" is found at 2, while a match at 0 or no match
    // adds nothing.
    const size_t at = model.find(serial);
    if (at != std::string::npos && at >= 1) AddText(element, "Rmodel", PlainModelText(*disk));
  }
  AddText(element, "model", model);
  AddText(element, "transfer_mode", disk->transferModeText);
  std::string arrayName;
  disk->GetParentArrayName(arrayName);
  if (!arrayName.empty()) AddText(element, "Array_Name", arrayName);
  AddText(element, "capacity", disk->capacityText);
  AddText(element, "total_free", disk->totalFreeText);
  AddText(element, "max_free", disk->largestFreeText);
  AddText(element, "mode", disk->transferModeText);
  AddText(element, "location", disk->locationText);
  if (!disk->osName.empty()) AddText(element, "osname", disk->osName);
  AddText(element, "revision", disk->firmwareText);
  AddText(element, "SerialNum", serial);
  if (flags & DiskFlag::Sas) AddText(element, "SASAddress", disk->sasAddressText);

  // Each feature has a "supported" bit and an "on" bit. Without the first, the element is left out
  // rather than shown as "Disabled".
  const uint8_t switches = record::Byte(&disk->info, 50);
  if (switches & Switch::ReadAheadSupported) AddText(element, "read_ahead", EnabledText(switches, Switch::ReadAheadOn));
  if (switches & Switch::WriteCacheSupported) {
    AddText(element, "write_cache", EnabledText(switches, Switch::WriteCacheOn));
  }
  if (switches & Switch::TcqSupported) AddText(element, "tcq", EnabledText(switches, Switch::TcqOn));
  if (switches & Switch::NcqSupported) AddText(element, "ncq", EnabledText(switches, Switch::NcqOn));
  AddNumber(element, "spinup", record::Byte(&disk->info, 51) & 0x3);
  if (disk->CanUnplug()) {
    XMLElement* operation = AddText(element, "operation", "Unplug");
    operation->SetAttribute("id", GetCgiName(kFuncUnplugDisk).c_str());
  }
}

}  // namespace zb
