// The global view page: "global.xml" with the counts, capacities and versions of the request's
// controller, answered for "global.cgi" and for every cgi request without a page of its own.
#include "server/pages/global/global_view.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/core/access/cgi_admission.h"
#include "server/core/access/user_file.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/driver_table.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/page_registry.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_api.h"
#include "server/model/device_filter.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_controller.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// Size of the buffer for logical device ids; arrays past the first 256 enter neither the array
// count nor the task count.
constexpr int kMaxLogicalIds = 256;
constexpr int kMaxCcs = 10;

void AppendText(tinyxml2::XMLElement* parent, const char* name, const std::string& text) {
  parent->InsertEndChild(TextElement(parent->GetDocument(), name, text.c_str()));
}

void AppendInt(tinyxml2::XMLElement* parent, const char* name, int value) {
  parent->InsertEndChild(TextElement(parent->GetDocument(), name, value));
}

// One task for an array with a background task; otherwise one per leading member that is itself
// an array with a task, stopping at the first member that is no array.
int TasksOf(RaidArray* array) {
  // The array's own task hides those of its members. Otherwise, with the members array (task),
  // array (idle), array (task), disk, the result is 2; a disk in first place gives 0.
  if (array->HasFlags(0)) return 1;
  int tasks = 0;
  for (int i = 0; i < array->GetMemberCount(); ++i) {
    StorageDevice* member = array->GetMember(i);
    if (member == nullptr || member->kind != 1) break;
    if (static_cast<RaidArray*>(member)->HasFlags(0)) ++tasks;
  }
  return tasks;
}

// The model name of this server's driver record, or empty when none matches.
bool ServedModelName(std::string* out) {
  // On false, out is left as it was, which lets the caller fall back to the controller's product
  // name.
  const DriverRecord* record = ServedDriverRecord();
  if (record == nullptr) return false;
  *out = std::string(record->modelName, strnlen(record->modelName, DRIVER_MODEL_NAME_SIZE));
  return true;
}

// A NUL fails the test as well, so a serial passes only when it fills its whole field; the caller
// therefore copies the field at full size, without looking for a terminator.
bool Printable(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

void AppendEnclosureGroups(tinyxml2::XMLElement* properties, int controller) {
  const int count = DeviceApi::GetEnclosureCount(0, controller);
  AppendInt(properties, "enclousure", count);
  for (int e = 0; e < count; ++e) {
    NvlEnclosureInfo info;
    std::memset(&info, 0, sizeof info);
    // An enclosure whose query fails is left out, though the count written above still includes
    // it. The groups have no element of their own: their values follow one another directly under
    // properties.
    if (DeviceApi::GetEnclosureInfo(0, controller, e, &info) != 0) continue;
    AppendInt(properties, "pci_bus", info.pci_bus);
    AppendInt(properties, "pci_device", info.pci_device);
    AppendInt(properties, "pci_function", info.pci_function);
    AppendInt(properties, "maxwd", info.max_link_width);
    AppendInt(properties, "curwd", info.cur_link_width);
    AppendInt(properties, "maxsp", info.max_link_speed);
    AppendInt(properties, "cursp", info.cur_link_speed);
    AppendText(properties, "host_adtmod",
               std::string(info.host_adapter_mode, strnlen(info.host_adapter_mode, sizeof info.host_adapter_mode)));
    if (Printable(info.serial, sizeof info.serial)) {
      AppendText(properties, "sn", std::string(info.serial, sizeof info.serial));
    }
  }
}

void AppendVersion(tinyxml2::XMLElement* properties, RaidSystem* root, int controller) {
  NvlControllerInfoV3 v3;
  std::memset(&v3, 0, sizeof v3);
  // The firmware version is used only when the call succeeds and bit 0x40 of valid_mask is set.
  // Otherwise the controller's BIOS or EFI version from the model is shown, and nothing if the
  // model does not know the controller.
  if (DeviceApi::GetControllerInfoV3(0, controller, &v3) == 0 && (v3.valid_mask & 0x40) != 0) {
    uint32_t word;
    std::memcpy(&word, v3.firmware_version, sizeof word);
    AppendText(properties, "FirmwareVersion", VersionText(word));
    return;
  }
  RaidController* adapter = root->FindController(controller);
  if (adapter == nullptr) return;
  std::string text;
  bool efi = false;
  adapter->GetBiosVersion(text, efi);
  AppendText(properties, efi ? "EFIVersion" : "BIOSVersion", text);
}

}  // namespace

std::string CapacityText(uint64_t sectors) {
  // Counts units of 10,000,000 bytes and drops the remainder: 2,000,000,000 sectors give 102400,
  // so 1024 GB, shown as "1.02 TB".
  const int32_t v = static_cast<int32_t>(sectors * 512 / 10000000);
  const double gb = v * 0.01;
  char text[64];
  if (gb > 1000) {
    std::snprintf(text, sizeof text, "%.2f TB", gb * 0.001);
  } else {
    std::snprintf(text, sizeof text, "%d GB", static_cast<int>(gb));
  }
  return text;
}

bool UsedPercentText(uint64_t configured, uint64_t total, std::string* percent, std::string* rp) {
  if (total == 0) {
    *percent = "0";
    // rp is not touched here; the caller uses the result to leave the attribute out.
    return false;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(configured * 100 / total));
  *percent = text;
  // The integer division cuts to whole tenths before formatting, so nothing is rounded up: 2 of 3
  // gives 666 and then "66.6", where a plain division would print 66.7.
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(configured * 1000 / total) * 0.1);
  *rp = text;
  return true;
}

PageDocument* ShowGlobalView(WebGuiHandler* handler, HttpRequest* request, SessionInfo* /*session*/) {
  auto* doc = new PageDocument(handler->tempDir + "global.xml");
  AttachStylesheet(doc, "global.xsl");
  tinyxml2::XMLElement* rootElement = doc->CreateRoot();
  doc->SetTitle("Global View");
  tinyxml2::XMLElement* raid = doc->NewElement("nvl_raid");
  tinyxml2::XMLElement* properties = doc->NewElement("Properties");
  const int controller = request ? request->controllerIndex : 0;

  RaidSystem* root = RaidSystem::GetInstance();
  // Must come before the disks and arrays are read, or the totals would describe the model from
  // before the change.
  root->RefreshWhenChanged();

  uint64_t total = 0, free = 0;
  int disks = 0, legacy = 0;
  for (int i = 0; i < root->DiskCount(); ++i) {
    PhysicalDisk* disk = root->GetDisk(i);
    if (disk == nullptr || disk->id == 0 || GetDeviceControllerId(disk) != controller) continue;
    total += devinfo::Capacity(disk->info);
    // A failed disk holds no space anyone could use: it is counted, not offered as free.
    if ((devinfo::DiskFlags(disk->info) & DiskFlag::Disabled) == 0) free += devinfo::LargestFree(disk->info);
    ++disks;
    // A legacy disk of device type 3 still counts as a disk and adds its capacity, but it enters
    // neither the legacy count nor, through it, LogicalDriver.
    if ((devinfo::DiskFlags(disk->info) & DiskFlag::Legacy) != 0 && devinfo::DeviceType(disk->info) != 3) ++legacy;
  }

  int raidCount = 0, tasks = 0;
  std::vector<uint32_t> ids(kMaxLogicalIds);
  int idCount = DeviceApi::GetLogicalDevices(0, ids.data(), kMaxLogicalIds);
  // The second bound keeps the index inside ids should the call report more devices than the
  // buffer holds; a negative result skips the loop.
  for (int i = 0; i < idCount && i < kMaxLogicalIds; ++i) {
    RaidArray* array = root->FindArray(ids[i]);
    if (array == nullptr || array->id == 0) continue;
    if (GetDeviceControllerId(array) == controller) ++raidCount;
    tasks += TasksOf(array);
  }
  AppendInt(properties, "taskcount", tasks);

  NvlControllerInfoV2 info;
  std::memset(&info, 0, sizeof info);
  const bool haveInfo = DeviceApi::GetControllerInfoV2(0, controller, &info) == 0;
  if (!root->IsPlainModel()) {
    std::string model;
    // The driver record's name comes first, the controller's product name second; with neither,
    // the element is written with an empty text.
    if (!ServedModelName(&model) && haveInfo) {
      model.assign(info.product_name, strnlen(info.product_name, sizeof info.product_name));
    }
    AppendText(properties, "host_adtmod", model);
  } else {
    AppendEnclosureGroups(properties, controller);
  }

  AppendInt(properties, "Raidcount", raidCount);
  AppendInt(properties, "LogicalDriver", raidCount + legacy);
  AppendInt(properties, "PhysicalDriver", disks);
  AppendInt(properties, "Legacycount", legacy);
  NvlCcsInfo ccs[kMaxCcs];
  std::memset(ccs, 0, sizeof ccs);
  int ccCount = DeviceApi::GetCcsInfo(0, kMaxCcs, ccs);
  // Clamped to 0 to 10: a failure such as -1 is shown as 0, and 12 as 10, the number of records
  // the buffer holds.
  AppendInt(properties, "SRCcount", ccCount < 0 ? 0 : (ccCount > kMaxCcs ? kMaxCcs : ccCount));
  // Whatever is not free counts as configured, including the whole of a failed disk: with two
  // disks of 1000 sectors, one failed and one with 400 free, it is 1600. The test keeps the
  // unsigned subtraction from wrapping when free exceeds total.
  const uint64_t configured = total >= free ? total - free : 0;
  AppendText(properties, "Total", CapacityText(total));
  AppendText(properties, "Configured", CapacityText(configured));
  AppendText(properties, "Free", CapacityText(free));
  std::string percent, rp;
  bool withRp = UsedPercentText(configured, total, &percent, &rp);
  tinyxml2::XMLElement* used = TextElement(doc, "Freepercent", percent.c_str());
  if (withRp) used->SetAttribute("rp", rp.c_str());
  properties->InsertEndChild(used);
  // The exchange reads and clears the flag in one step, so one setting of it puts the prompt into
  // one page only, even if two are built at the same moment.
  if (DefaultUserCreated.exchange(0) != 0) AppendText(properties, "Passprompt", "1");
  if (!root->IsPlainModel()) AppendVersion(properties, root, controller);

  raid->InsertEndChild(properties);
  rootElement->InsertEndChild(raid);
  AddPageFrameBlocks(request, rootElement);
  return doc;
}

void RegisterGlobalPages() { RegisterPage(kCgiGlobal, ShowGlobalView); }

}  // namespace zb
