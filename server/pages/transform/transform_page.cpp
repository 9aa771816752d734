#include "server/pages/transform/transform_page.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_api.h"
#include "server/model/device_filter.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/model/storage_device.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/arrays/array_page.h"
#include "server/pages/create/create_params.h"
#include "server/views/device_ids.h"
#include "server/views/device_tree.h"

using tinyxml2::XMLElement;

namespace {

constexpr int kMessageError = 1;
constexpr int kMessageInfo = 2;
constexpr uint32_t kUninitialisedOrLegacy = 0x10000 | 0x20000;
constexpr int kShowTransform = 28;
constexpr int kCreateTransform = 33;
constexpr const char* kParameterError = "Parameter error.";

bool ValidId(uint32_t id) { return id != 0 && id != 0xFFFFFFFFu; }

PageDocument* ArrayPageWith(WebGuiHandler* handler, HttpRequest* request, int type, const std::string& text) {
  PageDocument* doc = ShowArrays(handler, request, false);
  doc->AddMessage(type, text.c_str(), nullptr, nullptr);
  return doc;
}

// "cacheindex": per level the cache policies it takes (bits 0x1 none, 0x2 write through, 0x4 write
// back), in the order the form's scripts read them.
XMLElement* CacheIndex(tinyxml2::XMLDocument* doc, const RaidSystem* root) {
  const char* names[] = {"raidjb", "raid0", "raid1", "raid3", "raid10", "raid50", "raid5", "raid6"};
  const uint32_t options[] = {root->optionsJbod,   root->optionsRaid0,  root->optionsRaid1, root->optionsRaid3,
                              root->optionsRaid10, root->optionsRaid50, root->optionsRaid5, root->optionsRaid6};
  XMLElement* index = doc->NewElement("cacheindex");
  for (int i = 0; i < 8; ++i) {
    XMLElement* level = doc->NewElement(names[i]);
    index->InsertEndChild(level);
    level->InsertEndChild(TextElement(doc, "none", (options[i] & 0x1) ? "1" : "0"));
    level->InsertEndChild(TextElement(doc, "through", (options[i] & 0x2) ? "1" : "0"));
    level->InsertEndChild(TextElement(doc, "back", (options[i] & 0x4) ? "1" : "0"));
  }
  return index;
}

// Finds each member and initialises an uninitialised or legacy one; the error text of the first
// that fails, empty when all are ready.
std::string PrepareMembers(RaidSystem* root, const std::vector<uint32_t>& members) {
  for (uint32_t id : members) {
    PhysicalDisk* disk = root->FindDisk(id);
    if (disk == nullptr) return "Disk does not exist.";
    if ((devinfo::DiskFlags(disk->info) & kUninitialisedOrLegacy) == 0) continue;
    // The model replaces its disk objects while it initialises: keep the texts first.
    const std::string name = disk->identifier;
    const std::string location = disk->locationText;
    if (root->InitializeDevice(id) != 0) {
      char text[512];
      std::snprintf(text, sizeof text, "Failed to initialize device '%s' (%s).", name.c_str(), location.c_str());
      return text;
    }
  }
  return "";
}

// The disk ids of the array's members, through the member arrays of a composite array.
void CollectMemberDisks(const RaidArray* array, std::vector<std::string>* ids, int depth = 0) {
  if (array == nullptr || depth > 2) return;
  for (int i = 0; i < array->GetMemberCount(); ++i) {
    const StorageDevice* member = array->GetMember(i);
    if (member == nullptr) continue;
    if (member->kind == kDeviceKindArray) {
      CollectMemberDisks(static_cast<const RaidArray*>(member), ids, depth + 1);
    } else if (member->kind == kDeviceKindDisk) {
      std::string id;
      MakeDiskId(member->id, id);
      ids->push_back(id);
    }
  }
}

}  // namespace

void MarkSourceMembers(tinyxml2::XMLElement* disks, const RaidArray* source) {
  std::vector<std::string> members;
  CollectMemberDisks(source, &members);
  for (XMLElement* disk = disks != nullptr ? disks->FirstChildElement("disk") : nullptr; disk != nullptr;
       disk = disk->NextSiblingElement("disk")) {
    const char* id = disk->Attribute("id");
    if (id != nullptr && std::find(members.begin(), members.end(), id) != members.end()) {
      disk->SetAttribute("source", "1");
    }
  }
}

uint64_t TransformSourceMegabytes(uint64_t sectors) {
  // sectors x 512 / 1,000,000 without overflow: 512 / 1,000,000 = 1 / 1953.125 = 8 / 15625.
  return static_cast<uint64_t>((static_cast<unsigned __int128>(sectors) * 8) / 15625);
}

PageDocument* ShowTransformPage(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  const uint32_t id = request->GetIdParam("devid");
  RaidArray* source = ValidId(id) ? root->FindArray(id) : nullptr;
  std::string targetType;
  int level = 0;
  if (source == nullptr || !request->GetParam("targettype", &targetType) || !LookupRaidParam(&targetType, &level)) {
    return ArrayPageWith(handler, request, kMessageError, kParameterError);
  }
  if (source->HasFlags(ArrayStateBit::NeedsRebuild | ArrayStateBit::Critical)) {
    // The target must keep every disk of the source, and a failed disk cannot be listed.
    return ArrayPageWith(handler, request, kMessageError,
                         "Array '" + source->identifier + "' has lost a disk: rebuild it before an expansion or migration.");
  }

  auto* doc = new PageDocument(handler->tempDir + "createtransform.xml");
  ArrayMemberCandidateFilter filter(request->controllerIndex, source, level, !root->crossController);
  XMLElement* disks = BuildDisksXml(doc, &filter);
  MarkSourceMembers(disks, source);
  doc->AddStylesheet("createtransform.xsl");
  XMLElement* page = doc->CreateRoot();
  doc->SetTitle("Array OCE/ORLM");
  XMLElement* raid = doc->NewElement("nvl_raid");
  page->InsertEndChild(raid);

  XMLElement* transform = doc->NewElement("transform");
  transform->InsertEndChild(TextElement(doc, "source_name", source->identifier.c_str()));
  std::string sourceId;
  MakeArrayId(source->id, sourceId);
  transform->InsertEndChild(TextElement(doc, "source_id", sourceId.c_str()));
  char megabytes[32];
  std::snprintf(megabytes, sizeof megabytes, "%" PRIu64, TransformSourceMegabytes(devinfo::Capacity(source->info)));
  transform->InsertEndChild(TextElement(doc, "source_capacity", megabytes));
  transform->InsertEndChild(TextElement(doc, "target_type", targetType.c_str()));
  std::string defaultName;
  root->MakeDefaultArrayName(level, defaultName);
  transform->InsertEndChild(TextElement(doc, "default_target_name", defaultName.c_str()));

  page->InsertEndChild(TextElement(doc, "driverCapV2", root->perTypeOptions ? "1" : "0"));
  page->InsertEndChild(TextElement(doc, "minblocksize", root->minBlockCode));
  page->InsertEndChild(TextElement(doc, "maxblocksize", root->maxBlockCode));
  page->InsertEndChild(CacheIndex(doc, root));
  raid->InsertEndChild(transform);
  raid->InsertEndChild(disks);
  AddAdapterList(request, page);
  AddFlashSupport(request, page);
  AddDriverList(request, page);
  return doc;
}

PageDocument* CreateTransformTarget(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  const uint32_t sourceId = request->GetIdParam("sourceid");
  RaidArray* source = ValidId(sourceId) ? root->FindArray(sourceId) : nullptr;
  if (source == nullptr) return ArrayPageWith(handler, request, kMessageError, kParameterError);

  int dv = 0;
  if (root->dvModeKind == 1) dv = DeviceApi::SetDvModeBySlot(0, devinfo::OsTarget(source->info), 0);
  if (root->dvModeKind == 2) dv = DeviceApi::SetDvModeByDevice(0, source->id, 0);
  if (dv != 0) return ArrayPageWith(handler, request, kMessageError, "Turn Off DV Mode Failed.");

  std::string parseError;
  NvlCreateArrayParamsV3 recordV3;
  NvlCreateArrayParams record;
  std::vector<uint32_t> members;
  const bool v3 = root->generation >= 3;
  if (v3) {
    if (!ParseCreateParamsV3(request, &recordV3, parseError)) {
      return ArrayPageWith(handler, request, kMessageError, kParameterError);
    }
    members.resize(std::min<size_t>(recordV3.member_count, 64));
    std::memcpy(members.data(), recordV3.members, members.size() * sizeof(uint32_t));
  } else {
    if (!ParseCreateParams(request, &record, parseError)) {
      return ArrayPageWith(handler, request, kMessageError, kParameterError);
    }
    members.resize(std::min<size_t>(record.member_count, 64));
    std::memcpy(members.data(), record.members, members.size() * sizeof(uint32_t));
  }

  const std::string problem = PrepareMembers(root, members);
  if (!problem.empty()) return ArrayPageWith(handler, request, kMessageError, problem);

  const uint32_t target = v3 ? root->CreateTransformV2(sourceId, &recordV3) : root->CreateTransform(sourceId, &record);
  if (!ValidId(target)) return ArrayPageWith(handler, request, kMessageError, root->GetErrorText());
  // One action for the administrator: the destination is created and the migration started at
  // once. When the start is refused the destination stays, and the array's OCE/ORLM action starts
  // it later.
  const std::string created = root->GetErrorText();
  if (RaidSystem::GetInstance()->StartTransform(sourceId) != 0) {
    const std::string refused = RaidSystem::GetInstance()->GetErrorText();
    return ArrayPageWith(handler, request, kMessageError,
                         created + " " + refused + " Press OCE/ORLM on the array to start it.");
  }
  return ArrayPageWith(handler, request, kMessageInfo, created + " " + RaidSystem::GetInstance()->GetErrorText());
}

void RegisterTransformPages() {
  RegisterArrayFunc(kShowTransform, ShowTransformPage);
  RegisterArrayFunc(kCreateTransform, CreateTransformTarget);
}
