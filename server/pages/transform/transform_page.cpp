/*
 * Serves the two requests that expand an array or move it to another level: one shows a form for a
 * source and a target level, the other creates the destination and starts the migration. Both find
 * the source in the shared RaidSystem by the id in the request and answer a refusal with the
 * arrays page and an error text. Creation runs in a fixed order: DV mode off, parameters parsed,
 * disks initialised, destination created, migration started. A refusal late in that order does not
 * undo the steps before it.
 */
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
#include "server/core/web/page_message.h"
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
#include "server/pages/create/create_page.h"
#include "server/pages/create/create_params.h"
#include "server/pages/create/create_request.h"
#include "server/views/device_ids.h"
#include "server/views/device_tree.h"

namespace zb {

using tinyxml2::XMLElement;

namespace {

// Worked out at compile time from the request's func name, so the spelling must match what the
// form sends.
constexpr int kShowTransform = CgiIdOf("ShowTransform");
constexpr int kCreateTransform = CgiIdOf("CreateTransform");
constexpr const char* kParameterError = "Parameter error.";

}  // namespace

// Compares ids as text, because that is how the disk list holds them. Marks are only added, never
// removed. A null source gives no members and a null list ends the loop at once, so either leaves
// the document unchanged.
void MarkSourceMembers(tinyxml2::XMLElement* disks, const RaidArray* source) {
  std::vector<std::string> members;
  if (source != nullptr) {
    for (uint32_t id : source->MemberDiskIds()) {
      std::string text;
      MakeDiskId(id, text);
      members.push_back(text);
    }
  }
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
  RaidArray* source = IsValidDeviceId(id) ? root->FindArray(id) : nullptr;
  std::string targetType;
  int level = 0;
  // The order matters: the type must be read before it can be looked up, and level is set only by
  // that lookup.
  if (source == nullptr || !request->GetParam("targettype", &targetType) || !LookupRaidParam(&targetType, &level)) {
    return ShowArraysWith(handler, request, kMessageError, kParameterError);
  }
  if (source->HasFlags(ArrayStateBit::NeedsRebuild | ArrayStateBit::Critical)) {
    // The target must keep every disk of the source, and a failed disk cannot be listed.
    return ShowArraysWith(handler, request, kMessageError,
                         "Array '" + source->identifier + "' has lost a disk: rebuild it before an expansion or migration.");
  }

  // Allocated only after the last refusal, so the early returns leave no document behind. The
  // caller receives the pointer.
  auto* doc = new PageDocument(handler->tempDir + "createtransform.xml");
  ArrayMemberCandidateFilter filter(request->controllerIndex, source, level, !root->CrossController());
  // The list belongs to doc from the start but is attached only at the end, after the transform
  // block.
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

  page->InsertEndChild(TextElement(doc, "driverCapV2", root->HasPerTypeOptions() ? "1" : "0"));
  page->InsertEndChild(TextElement(doc, "minblocksize", root->MinBlockCode()));
  page->InsertEndChild(TextElement(doc, "maxblocksize", root->MaxBlockCode()));
  page->InsertEndChild(CachePolicyIndex(doc, root));
  raid->InsertEndChild(transform);
  raid->InsertEndChild(disks);
  AddPageFrameBlocks(request, page);
  return doc;
}

PageDocument* CreateTransformTarget(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  const uint32_t sourceId = request->GetIdParam("sourceid");
  RaidArray* source = IsValidDeviceId(sourceId) ? root->FindArray(sourceId) : nullptr;
  if (source == nullptr) return ShowArraysWith(handler, request, kMessageError, kParameterError);

  int dv = 0;
  // The switch-off is sent without asking whether the source is in DV mode. With any other kind
  // nothing is sent and dv stays 0.
  if (root->DvModeKind() == 1) dv = DeviceApi::SetDvModeBySlot(0, devinfo::OsTarget(source->info), 0);
  if (root->DvModeKind() == 2) dv = DeviceApi::SetDvModeByDevice(0, source->id, 0);
  if (dv != 0) return ShowArraysWith(handler, request, kMessageError, "Turn Off DV Mode Failed.");

  std::string parseError;
  NvlCreateArrayParamsV3 recordV3;
  NvlCreateArrayParams record;
  std::vector<uint32_t> members;
  // Only one of the two records gets filled, so this same flag must also choose the create call
  // below.
  const bool v3 = root->UsesInterfaceV3();
  if (v3) {
    if (!ParseCreateParamsV3(request, &recordV3, parseError)) {
      return ShowArraysWith(handler, request, kMessageError, kParameterError);
    }
    // The count is capped at 64 before the copy, so a larger one cannot make memcpy read more than
    // 64 ids; 4 members copy 16 bytes.
    members.resize(std::min<size_t>(recordV3.member_count, 64));
    std::memcpy(members.data(), recordV3.members, members.size() * sizeof(uint32_t));
  } else {
    if (!ParseCreateParams(request, &record, parseError)) {
      return ShowArraysWith(handler, request, kMessageError, kParameterError);
    }
    members.resize(std::min<size_t>(record.member_count, 64));
    std::memcpy(members.data(), record.members, members.size() * sizeof(uint32_t));
  }

  // Has to come before the creation, which needs the disks ready for use. An empty text means
  // success; otherwise it is the message to show.
  const std::string problem = InitialiseDisks(root, members);
  if (!problem.empty()) return ShowArraysWith(handler, request, kMessageError, problem);

  const uint32_t target = v3 ? root->CreateTransformV3(sourceId, &recordV3) : root->CreateTransform(sourceId, &record);
  if (!IsValidDeviceId(target)) return ShowArraysWith(handler, request, kMessageError, root->GetResultText());
  // One action for the administrator: the destination is created and the migration started at
  // once. When the start is refused the destination stays, and the array's OCE/ORLM action starts
  // it later.
  const std::string created = root->GetResultText();
  // The creation's text was copied just before, because from this call on GetResultText reports
  // the start instead. Both texts are needed, joined by a space.
  if (RaidSystem::GetInstance()->StartTransform(sourceId) != 0) {
    const std::string refused = RaidSystem::GetInstance()->GetResultText();
    return ShowArraysWith(handler, request, kMessageError,
                         created + " " + refused + " Press OCE/ORLM on the array to start it.");
  }
  return ShowArraysWith(handler, request, kMessageInfo, created + " " + RaidSystem::GetInstance()->GetResultText());
}

// Must run before either request can be dispatched by the array page.
void RegisterTransformPages() {
  RegisterArrayFunc(kShowTransform, ShowTransformPage);
  RegisterArrayFunc(kCreateTransform, CreateTransformTarget);
}

}  // namespace zb
