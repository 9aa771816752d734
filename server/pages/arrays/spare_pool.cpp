#include "server/pages/arrays/spare_pool.h"

#include <tinyxml2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/file_kind.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_message.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_filter.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/views/device_tree.h"
#include "server/views/disk_label.h"

namespace zb {

using tinyxml2::XMLElement;

namespace {

constexpr int kFuncSwitchSpare = CgiIdOf("SwitchSpare");

// The spare candidates of the model that belong to no array: the driver refuses a disk that holds
// part of an array as a spare ("in use"), so the page does not offer one.
class FreeSpareCandidates : public SpareCandidateFilter {
 public:
  using SpareCandidateFilter::SpareCandidateFilter;
  void VisitDisk(PhysicalDisk* disk) override {
    if (disk == nullptr || InArray(*disk)) return;
    SpareCandidateFilter::VisitDisk(disk);
  }
  static bool InArray(const PhysicalDisk& disk) {
    for (size_t slot = 0; slot < devinfo::kDiskArrayIds; ++slot) {
      if (IsValidDeviceId(devinfo::DiskArrayId(disk.info, static_cast<int>(slot)))) return true;
    }
    return false;
  }
};

// A "disks" collection renamed for its place on the page.
XMLElement* Renamed(XMLElement* disks, const char* name) {
  disks->SetName(name);
  return disks;
}

}  // namespace

PageDocument* ShowSparePool(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  root->RefreshWhenChanged();  // as every page that shows the model
  const int controller = request != nullptr ? request->controllerIndex : 0;
  auto* doc = new PageDocument(handler->tempDir + "spareman.xml");
  AttachStylesheet(doc, "spareman.xsl");
  XMLElement* page = doc->CreateRoot();
  doc->SetTitle("Spare Pool Management");
  XMLElement* raid = doc->NewElement("nvl_raid");
  page->InsertEndChild(raid);

  if (!root->UsesInterfaceV1()) {
    FreeSpareCandidates candidates(controller, !root->CrossController(), 0, DiskFlag::Spare | DiskFlag::Disabled);
    raid->InsertEndChild(Renamed(BuildDisksXml(doc, &candidates), "valid_disks"));
  } else {
    SpareCandidateFilterV1 candidates(0, DiskFlag::Spare | DiskFlag::Disabled);
    raid->InsertEndChild(Renamed(BuildDisksXml(doc, &candidates), "valid_disks"));
  }
  DeviceFlagFilter spares(DiskFlag::Spare, DiskFlag::Disabled);
  raid->InsertEndChild(Renamed(BuildDisksXml(doc, &spares), "spare_pool"));

  if (root->SsdCacheSupport()) page->InsertEndChild(TextElement(doc, "IsSupportSRC", "1"));
  AddPageFrameBlocks(request, page);
  return doc;
}

PageDocument* SwitchSpare(WebGuiHandler* handler, HttpRequest* request) {
  static const std::string kPrefix = "check_disk_";
  // Every tick is read whole: one that names no disk refuses the request, so that no other
  // ticked disk moves while it is dropped.
  std::vector<uint32_t> ids;
  std::string refusal;
  RaidSystem* root = RaidSystem::GetInstance();
  int type = kMessageInfo;
  std::string text;
  if (!request->ReadTickedIds(kPrefix, &ids, &refusal)) {
    ids.clear();
    type = kMessageError;
    text = refusal;
  } else if (ids.empty()) {
    type = kMessageError;
    text = "No disk was ticked: tick the disks to add to or take from the spare pool.";
  }
  for (uint32_t id : ids) {
    PhysicalDisk* disk = root->FindDisk(id);
    if (disk == nullptr) continue;
    const uint32_t flags = devinfo::DiskFlags(disk->info);
    int result;
    if ((flags & DiskFlag::Spare) != 0) {
      result = root->RemoveSpareDisk(id);
    } else {
      if ((flags & (DiskFlag::Uninitialized | DiskFlag::Legacy)) != 0) {
        const std::string name = disk->identifier;
        const std::string location = disk->locationText;
        if (root->InitializeDevice(id) != 0) {
          char buffer[512];
          std::snprintf(buffer, sizeof buffer, "Failed to initialize device '%s' (%s).", name.c_str(),
                        location.c_str());
          text = buffer;
          type = kMessageError;
          continue;
        }
      }
      result = root->AddSpareDisk(id);
    }
    // The message is the model's text of the last disk; once a disk failed the type stays error. The
    // model names the disk by its driver name; the page adds the label it shows everywhere.
    text = WithLabelsOfNamedDisks(root->GetResultText(), root);
    if (result != 0) type = kMessageError;
  }

  PageDocument* doc = ShowSparePool(handler, request);
  if (!text.empty()) doc->AddMessage(type, text.c_str(), nullptr, nullptr);
  return doc;
}

PageDocument* ManageSparePool(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  std::string func;
  const int id = request->GetParam("func", &func) ? GetCgiId(func) : 0;
  if (id != kFuncSwitchSpare) return ShowSparePool(handler, request);
  const uint32_t rights = session != nullptr ? session->user.rights : 0;
  if ((rights & SpareRights) == 0) {
    PageDocument* doc = ShowSparePool(handler, request);
    doc->AddMessage(kMessageError, "Insufficient privilege!", nullptr, nullptr);
    return doc;
  }
  return SwitchSpare(handler, request);
}

}  // namespace zb
