/*
 * Builds the disk health page. ManageDqm first carries out the action a request may hold (a new
 * temperature threshold, or a switch of a disk's health reporting) and then lists the disks, so
 * the list shows the state after the action. For each disk ListSas or ListSata fills the elements
 * it is given and reports a hot disk, and for SATA also bad sectors, through flags; these are
 * added up in Findings, from which SummaryOf makes one message. An action's error normally waits
 * in a string until the list is done, but a S.M.A.R.T. switch that cannot be done ends in a short
 * page without the list.
 */
#include "server/pages/health/dqm_page.h"

#include <cstring>
#include <string>

#include "platform/string_printf.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/file_kind.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/text_element.h"
#include "server/core/runtime/text_utils.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/page_registry.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/health/ata_smart.h"
#include "server/model/health/scsi_health.h"
#include "server/model/health/scsi_pages.h"
#include "server/model/health/smart_names.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// The name of an array a disk belongs to, as the array page names it: the destination of an
// expansion or migration is "<the array being changed> (target)", since no card of its own shows
// the name the transform gave it.
std::string MemberArrayName(RaidSystem* model, uint32_t arrayId, const NvlDeviceInfoV4& arrayInfo) {
  for (StorageDevice* device : model->Arrays()) {
    RaidArray* source = device != nullptr ? model->FindArray(device->id) : nullptr;
    // The link runs from the array being changed to its target, so the sources are searched: if
    // the array RAID_0 is being changed into arrayId, the result is "RAID_0 (target)". An id that
    // is the target of none gets the name in its own record.
    RaidArray* target = source != nullptr ? source->GetTransformTarget() : nullptr;
    if (target != nullptr && target->id == arrayId) return source->identifier + " (target)";
  }
  return devinfo::ArrayName(arrayInfo);
}

// Compared with GetCgiId(func) in ManageDqm, so both must map a name to the same number.
constexpr int kFuncSetThreshold = CgiIdOf("SetThreshold");
constexpr uint8_t kTapeDevice = 3;
constexpr int kMaxDisks = 256;
constexpr int kLogEntries = 25;

using zb::platform::StringPrintf;

void Add(PageDocument* doc, tinyxml2::XMLElement* parent, const char* name, const std::string& text) {
  parent->InsertEndChild(TextElement(doc, name, text.c_str()));
}

// One element with a single "value" child.
tinyxml2::XMLElement* ValueElement(PageDocument* doc, const char* name, const std::string& value) {
  tinyxml2::XMLElement* element = doc->NewElement(name);
  Add(doc, element, "value", value);
  return element;
}

// What the listing found: the counts behind the summary message and the last critical disk.
struct Findings {
  // Both counters count disks, not attributes; a disk that is hot and has critical bad sectors
  // raises both.
  int hot = 0;
  int badSector = 0;
  // Overwritten by each critical disk, so it identifies a disk for certain only when there was
  // just one.
  std::string lastModel;
};

PageDocument* StartPage(WebGuiHandler* handler, tinyxml2::XMLElement** root) {
  auto* doc = new PageDocument(handler->tempDir + "dqm.xml");
  doc->AddStylesheet("dqm.xsl");
  *root = doc->CreateRoot();
  doc->SetTitle("DQM Management");
  return doc;
}

void AddFrameBlocks(HttpRequest* request, tinyxml2::XMLElement* root) {
  AddPageFrameBlocks(request, root);
}

// The page of an S.M.A.R.T. switch that could not be done: the frame blocks and the error only.
PageDocument* ErrorOnly(WebGuiHandler* handler, HttpRequest* request, const char* text) {
  tinyxml2::XMLElement* root = nullptr;
  PageDocument* doc = StartPage(handler, &root);
  AddFrameBlocks(request, root);
  doc->AddMessage(1, text, nullptr, nullptr);
  return doc;
}

// Channel and device are counted from 0 in the record and from 1 on the page: channel 0, device 2
// reads "1_3". With PortLocation set and ThreePartLocation clear, the channel alone identifies the
// port and the text is "1".
std::string PortText(const NvlDeviceInfoV4& info) {
  const uint32_t flags = devinfo::DiskFlags(info);
  if ((flags & DiskFlag::PortLocation) != 0 && (flags & DiskFlag::ThreePartLocation) == 0) {
    return StringPrintf("%d", devinfo::Channel(info) + 1);
  }
  return StringPrintf("%d_%d", devinfo::Channel(info) + 1, info.disk.device + 1);
}

// The SATA part of a disk: enable, status, attributes and temperatures; the disk counts as hot or
// bad-sector critical through *hot / *bad.
void ListSata(PageDocument* doc, PhysicalDisk* disk, tinyxml2::XMLElement* info, tinyxml2::XMLElement* dsk,
              int threshold, bool zephonSpace, bool* hot, bool* bad) {
  const int state = disk->GetSmartState();
  if (state == 0) {
    Add(doc, info, "enable", "false");
    Add(doc, dsk, "temp", "N/A");
    return;
  }
  Add(doc, info, "enable", "true");
  if (state < 0) {
    // No S.M.A.R.T. on this disk, or no answer: nothing is known about its health.
    Add(doc, info, "status", "N/A");
    return;
  }
  const int status = disk->GetSmartStatus();
  Add(doc, info, "status", status == 0 ? "OK" : (status == 1 && !zephonSpace) ? "Failed" : "N/A");
  // Zeroed first, so an entry that the reads do not fill has id 0 and is skipped in the loop
  // below.
  uint8_t thresholds[512] = {};
  uint8_t data[512] = {};
  disk->ReadSmartThresholds(thresholds);
  disk->ReadSmartData(data);
  const std::string model = disk->modelText;
  // Writes the Celsius value under info and the Fahrenheit value under dsk; the threshold is in
  // Fahrenheit. atThreshold decides whether reaching the limit is enough: with a threshold of 122,
  // a disk at 50 degrees Celsius (50 * 9 / 5 + 32 = 122) is hot when it is true and not when it is
  // false.
  auto temperature = [&](uint8_t celsius, bool atThreshold) {
    Add(doc, info, "temperature", StringPrintf("%d", celsius));
    const int fahrenheit = FahrenheitOf(celsius);
    tinyxml2::XMLElement* status = ValueElement(doc, "tempstatus", StringPrintf("%d", fahrenheit));
    if (atThreshold ? fahrenheit >= threshold : fahrenheit > threshold) {
      status->SetAttribute("critical", 1);
      *hot = true;
    }
    dsk->InsertEndChild(status);
  };
  bool had194 = false;
  int first190 = -1;
  for (int i = 0; i < kSmartEntries; ++i) {
    const SmartDataEntry entry = SmartDataAt(data, i);
    // Paired by position: entry i of the data is judged by entry i of the thresholds.
    const SmartThresholdEntry limit = SmartThresholdAt(thresholds, i);
    if (entry.id == 0) continue;
    // Attribute 194 is shown as the temperature and, because of the continue, not as a row of the
    // attribute list.
    if (entry.id == 194) {
      had194 = true;
      temperature(entry.raw[0], false);
      continue;
    }
    // Only remembered here, since a 194 may still follow; unlike 194 it also stays in the
    // attribute list.
    if (entry.id == 190 && first190 < 0) first190 = i;
    if (entry.id == 5) {
      // The lowest byte comes first: the bytes 0x10, 0x01, 0x00 give 16 + 256 = 272 sectors.
      const int raw = entry.raw[0] | entry.raw[1] << 8 | entry.raw[2] << 16;
      if (raw > 0) {
        tinyxml2::XMLElement* badsector = ValueElement(doc, "badsector", StringPrintf("%d", raw));
        // The raw count decides only whether the element is shown. Critical depends on the
        // normalized value, which falls as the disk gets worse: 90 against a threshold of 36 is
        // normal, 30 is critical.
        if (entry.value < limit.threshold) {
          badsector->SetAttribute("critical", 1);
          *bad = true;
        }
        dsk->InsertEndChild(badsector);
      }
    }
    tinyxml2::XMLElement* attribute = doc->NewElement("attribute");
    // The id is written in hexadecimal, so 190 appears as "be"; the values below are decimal.
    attribute->SetAttribute("id", StringPrintf("%x", entry.id).c_str());
    attribute->SetAttribute("status", entry.value < limit.threshold ? "critical" : "normal");
    char name[129] = {};
    GetSmartAttributeName(model.c_str(), disk->firmwareText.c_str(), entry.id, name, sizeof name);
    Add(doc, attribute, "name", name);
    Add(doc, attribute, "value", StringPrintf("%d", entry.value));
    Add(doc, attribute, "threshold", StringPrintf("%d", limit.threshold));
    Add(doc, attribute, "worst", StringPrintf("%d", entry.worst));
    info->InsertEndChild(attribute);
  }
  // Attribute 190 stands in for the temperature only if the whole table held no 194, which is why
  // this waits for the end of the loop. Otherwise the disk would get two temperatures.
  if (!had194 && first190 >= 0) temperature(SmartDataAt(data, first190).raw[0], true);
}

// The SAS part of a disk: enable, status, log page values and temperature; the disk counts as hot
// through *hot.
void ListSas(PageDocument* doc, PhysicalDisk* disk, tinyxml2::XMLElement* info, tinyxml2::XMLElement* dsk,
             int threshold, bool zephonSpace, bool* hot) {
  const uint32_t id = disk->id;
  Add(doc, info, "enable", GetScsiIeReportingState(id) == 1 ? "true" : "false");
  const int defects = ScsiGetGrownDefectCount(id);
  // A negative count means it could not be read. Grown defects are only displayed: they do not
  // make a SAS disk critical, so this function has no flag for bad sectors.
  dsk->InsertEndChild(ValueElement(doc, "badsector", defects < 0 ? "N/A" : defects == 0 ? "None" : StringPrintf("%i", defects)));
  uint8_t current = 0;
  uint8_t reference = 0;
  if (GetScsiTemperature(id, &current, &reference) == 0) {
    const int fahrenheit = FahrenheitOf(current);
    tinyxml2::XMLElement* status = ValueElement(doc, "tempstatus", StringPrintf("%d", fahrenheit));
    // Strictly above the limit, as for attribute 194 of a SATA disk.
    if (fahrenheit > threshold) {
      status->SetAttribute("critical", 1);
      *hot = true;
    }
    dsk->InsertEndChild(status);
  } else {
    dsk->InsertEndChild(ValueElement(doc, "tempstatus", "N/A"));  // unreadable, not 0 degrees
  }
  uint8_t asc = 0;
  uint8_t ascq = 0;
  const int ie = CheckScsiIeStatus(id, &asc, &ascq);
  Add(doc, info, "status", ie == 0 ? "OK" : (ie == 1 && !zephonSpace) ? "Failed" : "N/A");
  // The sense codes are looked up only when the check reports a failure; a code without a known
  // text adds no element.
  if (ie == 1) {
    if (const char* text = GetIeSenseText(asc, ascq)) Add(doc, info, "ascStr", text);
  }
  using Reader = int (*)(uint32_t, ScsiLogEntry*, int);
  // The three readers share one signature, so one loop lists them all. Each starts with a zeroed
  // buffer, and the second bound of the inner loop keeps a larger count from running past it; a
  // negative count lists nothing.
  for (Reader read : {Reader(GetScsiErrorCounters), Reader(GetScsiCacheStatistics), Reader(GetScsiPowerOnTime)}) {
    ScsiLogEntry entries[kLogEntries] = {};
    const int count = read(id, entries, kLogEntries);
    for (int i = 0; i < count && i < kLogEntries; ++i) {
      const uint32_t key = entries[i].key;
      const char* name = GetScsiLogParameterName(key);
      // Parameters without a name are left out of the page.
      if (name == nullptr) continue;
      tinyxml2::XMLElement* attribute = doc->NewElement("attribute");
      attribute->SetAttribute("id", StringPrintf("%x", key).c_str());
      Add(doc, attribute, "name", name);
      Add(doc, attribute, "value", StringPrintf("%llu", static_cast<unsigned long long>(entries[i].value)));
      info->InsertEndChild(attribute);
    }
  }
}

// The case of both kinds must be tested first. After it one of the counts is 0, so a count of 1
// means a single critical disk, and lastModel is that disk's model. An empty text means that no
// message is added.
std::string SummaryOf(const Findings& f) {
  if (f.hot > 0 && f.badSector > 0) {
    return "At least one disk is critical (temperature is higher than threshold or bad sector count is too much)!";
  }
  if (f.hot == 1) return "Disk " + f.lastModel + " temperature is higher than threshold!";
  if (f.hot > 1) return "At least one disk temperature is higher than threshold!";
  if (f.badSector == 1) return "Disk " + f.lastModel + " bad sector count is too much!";
  if (f.badSector > 1) return "At least one disk  bad sector count is too much!";
  return "";
}

}  // namespace

// The integer division drops the fraction: 37 gives 333 / 5 = 66, and so 98 rather than 98.6.
int FahrenheitOf(int celsius) { return celsius * 9 / 5 + 32; }

PageDocument* ManageDqm(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  // Without a session there are no rights: the page is still listed, but the actions are refused.
  const uint32_t rights = session != nullptr ? session->user.rights : 0;
  const bool deviceRight = (rights & DeviceRights) != 0;
  std::string func;
  const bool haveFunc = request != nullptr && request->GetParam("func", &func);
  std::string error;

  if (haveFunc && GetCgiId(func) == kFuncSetThreshold) {
    std::string text;
    if (!deviceRight) {
      error = "Insufficient privilege!";
    } else {
      // The stored setting holds one byte: 0 to 255 degrees Fahrenheit. A missing field reads as "".
      request->GetParam("temhold", &text);
      int value = 0;
      // On text that is no number from 0 to 255 the old threshold stays in force and error is
      // filled for the message at the end of the page.
      if (ReadFieldNumber("temperature threshold", text, 0, 255, &value, &error)) {
        // The listing below reads this value, so the page that answers the change already judges
        // the disks by the new threshold.
        ServerState.tempThreshold = value;
        SetTempThreshold(nullptr, value);
      }
    }
  }

  std::string devid;
  if (haveFunc && request->GetParam("devid", &devid)) {
    PhysicalDisk* disk = RaidSystem::GetInstance()->FindDisk(static_cast<uint32_t>(ParseIdSuffix(devid)));
    const bool sas = disk != nullptr && (devinfo::DiskFlags(disk->info) & DiskFlag::Sas) != 0;
    const bool diskAction = func == "EnableSmart" || func == kFuncIeReporting;
    // This test must stay ahead of the action branches, since they do not check the right
    // themselves. An unknown disk or another func matches no branch and simply gets the list.
    if (disk != nullptr && diskAction && !deviceRight) {
      error = "Insufficient privilege!";
    } else if (disk != nullptr && func == "EnableSmart") {
      // The request is a toggle: 0 switches S.M.A.R.T. on and 1 switches it off. The state is read
      // once for all four tests; reading it again after EnableSmart could find 1 and switch it
      // straight off.
      const int state = disk->GetSmartState();
      if (state == -1) return ErrorOnly(handler, request, "S.M.A.R.T is NOT supported.");
      if (state == -2) return ErrorOnly(handler, request, "Failed to get S.M.A.R.T information.");
      if (state == 0) disk->EnableSmart();
      if (state == 1) disk->DisableSmart();
    } else if (disk != nullptr && func == kFuncIeReporting && sas) {
      GetScsiIeReportingState(disk->id);
      DisableScsiIeReporting(disk->id);
    }
  }

  tinyxml2::XMLElement* root = nullptr;
  PageDocument* doc = StartPage(handler, &root);
  // Loaded once, so that all disks are judged by the value shown as tempthreshold, even if another
  // request changes the setting meanwhile.
  const int threshold = ServerState.tempThreshold.load();
  const int requestController = request != nullptr ? request->controllerIndex : 0;
  char ordinal = 0;
  const bool nvliop = GetDriverOrdinal(&ordinal) == 0;
  RaidSystem::GetInstance()->RefreshWhenChanged();  // as every page that shows the model
  Findings findings;
  for (int i = 0; i < kMaxDisks; ++i) {
    RaidSystem* model = RaidSystem::GetInstance();  // posting an event rebuilds the model
    PhysicalDisk* disk = model->GetDisk(i);
    // The first null ends the list, so the model's disks must be numbered without gaps.
    if (disk == nullptr) break;
    const NvlDeviceInfoV4& record = disk->info;
    // Unless the model spans controllers, only the disks of the request's controller are listed.
    if (!model->CrossController() && devinfo::ControllerIndex(record) != requestController) continue;
    if (devinfo::DeviceType(record) == kTapeDevice) continue;
    const bool sas = (devinfo::DiskFlags(record) & DiskFlag::Sas) != 0;
    if (sas) ScanScsiLogPages(disk->id);

    tinyxml2::XMLElement* dsk = doc->NewElement("dsk_info");
    // The number is the disk's place in the model, not in the page: if disk 1 is skipped, dskind_0
    // is followed by dskind_2.
    dsk->SetAttribute("id", StringPrintf("dskind_%i", i).c_str());
    root->InsertEndChild(dsk);
    tinyxml2::XMLElement* info = doc->NewElement(sas ? "smart_info2" : "smart_info");
    dsk->InsertEndChild(info);
    Add(doc, info, "disk_name", disk->identifier);
    Add(doc, info, "model", disk->modelText);
    Add(doc, dsk, "dskmodel", disk->serialText);
    // When the driver's ordinal is known, it is shown for all disks; otherwise the controller
    // index, counted from 1. The cast through uint8_t keeps a byte such as 0x80 at 128 where char
    // is signed.
    Add(doc, dsk, "ctlid", StringPrintf("%d", nvliop ? static_cast<int>(static_cast<uint8_t>(ordinal))
                                               : devinfo::ControllerIndex(record) + 1));
    Add(doc, dsk, "port", PortText(record));
    Add(doc, dsk, "location", disk->locationText);  // the slot, for the label the pages share
    // A disk the driver failed answers no health query: the page says it failed, not "N/A".
    if ((devinfo::DiskFlags(record) & DiskFlag::Disabled) != 0) Add(doc, dsk, "failed", "1");
    tinyxml2::XMLElement* members = doc->NewElement("raidmember");
    // A disk record has eight places for array ids. An unused place is passed over and does not
    // end the search, as a valid id may follow it.
    for (int a = 0; a < 8; ++a) {
      const uint32_t arrayId = devinfo::DiskArrayId(record, a);
      if (!IsValidDeviceId(arrayId)) continue;
      NvlDeviceInfoV4 arrayInfo;
      std::memset(&arrayInfo, 0, sizeof arrayInfo);
      if (DeviceApi::GetDeviceInfoV4(0, arrayId, &arrayInfo) != 0) continue;
      Add(doc, members, "member", MemberArrayName(model, arrayId, arrayInfo));
    }
    dsk->InsertEndChild(members);
    // A member its array must write again reads as on the array page: "Rebuilding" while the array
    // rebuilds, else "Needs rebuild".
    if ((devinfo::DiskFlags(record) & (DiskFlag::Disabled | DiskFlag::Critical)) == DiskFlag::Critical) {
      // The state is taken from the array in the first place only, although the disk may be a
      // member of several.
      const uint32_t arrayId = devinfo::DiskArrayId(record, 0);
      RaidArray* array = IsValidDeviceId(arrayId) ? model->FindArray(arrayId) : nullptr;
      if (array != nullptr) {
        std::string text;
        uint32_t mask = 0;
        array->GetStatusText(text, mask, false);
        Add(doc, members, "state", (mask & ArrayCondition::Rebuilding) ? "Rebuilding" : "Needs rebuild");
      }
    }
    Add(doc, info, "disk_id", StringPrintf("disk_%x", disk->id));

    bool hot = false;
    bool bad = false;
    const bool zephonSpace = false;
    if (sas) {
      ListSas(doc, disk, info, dsk, threshold, zephonSpace, &hot);
    } else {
      ListSata(doc, disk, info, dsk, threshold, zephonSpace, &hot, &bad);
    }
    // Set before the next disk is examined, so after the loop it holds the last critical disk's
    // model.
    if (hot || bad) findings.lastModel = disk->modelText;
    if (hot) ++findings.hot;
    if (bad) ++findings.badSector;
  }
  Add(doc, root, "tempthreshold", StringPrintf("%d", threshold));
  // The action's error goes in ahead of the summary, and a page can carry both.
  if (!error.empty()) doc->AddMessage(1, error.c_str(), nullptr, nullptr);
  const std::string summary = SummaryOf(findings);
  if (!summary.empty()) doc->AddMessage(1, summary.c_str(), nullptr, nullptr);
  AddFrameBlocks(request, root);
  return doc;
}

void RegisterDqmPages() { RegisterPage(kCgiDqm, ManageDqm); }

}  // namespace zb
