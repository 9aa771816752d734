#include "server/pages/arrays/add_disk.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "server/core/http/file_kind.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_filter.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/array_page.h"
#include "server/views/device_ids.h"
#include "server/views/device_tree.h"

using tinyxml2::XMLElement;

namespace {

constexpr int kMessageError = 1;
constexpr int kMessageInfo = 2;
constexpr uint32_t kUninitialisedOrLegacy = 0x10000 | 0x20000;

// The id after the last '_' of the parameter; 0 when the parameter is missing.
uint32_t IdParam(HttpRequest* request, const char* name) {
  std::string value;
  if (!request->GetParam(name, &value)) return 0;
  return static_cast<uint32_t>(ParseIdSuffix(value));
}

bool ValidId(uint32_t id) { return id != 0 && id != 0xFFFFFFFFu; }

PageDocument* ArrayPageWith(WebGuiHandler* handler, HttpRequest* request, int type, const std::string& text) {
  PageDocument* doc = ShowArrays(handler, request, false);
  doc->AddMessage(type, text.c_str(), nullptr, nullptr);
  return doc;
}

}  // namespace

PageDocument* ShowAddDisk(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  const uint32_t id = IdParam(request, "devid");
  RaidArray* array = ValidId(id) ? root->FindArray(id) : nullptr;
  if (array == nullptr || !array->CanAddDisk()) {
    return ArrayPageWith(handler, request, kMessageError, "Parameter error.");
  }

  auto* doc = new PageDocument(handler->tempDir + "adddisk.xml");
  std::unique_ptr<DeviceFilter> filter;
  if (root->generation >= 2) {
    filter = std::make_unique<AddDiskFilter>(array);
  } else {
    filter = std::make_unique<AddDiskFilterLegacy>(array);
  }
  XMLElement* disks = BuildDisksXml(doc, filter.get());
  filter.reset();
  if (disks->FirstChildElement() == nullptr) {
    delete doc;
    return ArrayPageWith(handler, request, kMessageError, "There is no disk can be added to array.");
  }

  AttachStylesheet(doc, "adddisk.xsl");
  XMLElement* page = doc->CreateRoot();
  doc->SetTitle("Add Disk To Array");
  XMLElement* raid = doc->NewElement("nvl_raid");
  page->InsertEndChild(raid);
  XMLElement* add = doc->NewElement("add_disk");
  raid->InsertEndChild(add);
  add->InsertEndChild(TextElement(doc, "source_name", array->identifier.c_str()));
  std::string arrayId;
  MakeArrayId(array->id, arrayId);
  add->InsertEndChild(TextElement(doc, "source_id", arrayId.c_str()));
  raid->InsertEndChild(disks);
  AddAdapterList(request, page);
  AddFlashSupport(request, page);
  AddDriverList(request, page);
  return doc;
}

PageDocument* AddDiskToArrayPage(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  int type = kMessageInfo;
  std::string text;
  const uint32_t arrayId = IdParam(request, "sourceid");
  const uint32_t diskId = IdParam(request, "targetid");
  if (!ValidId(arrayId) || root->FindArray(arrayId) == nullptr || !ValidId(diskId)) {
    type = kMessageError;
    text = "Parameter error.";
  } else if (PhysicalDisk* disk = root->FindDisk(diskId); disk == nullptr) {
    type = kMessageError;
    text = "Disk does not exist.";
  } else {
    bool ready = true;
    if ((devinfo::DiskFlags(disk->info) & kUninitialisedOrLegacy) != 0) {
      // The model replaces its disk objects while it initialises: keep the texts first.
      const std::string name = disk->identifier;
      const std::string location = disk->locationText;
      if (root->InitializeDevice(diskId) != 0) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "Failed to initialize device '%s' (%s).", name.c_str(), location.c_str());
        type = kMessageError;
        text = buffer;
        ready = false;
      }
    }
    if (ready) {
      if (root->AddDiskToArray(diskId, arrayId) != 0) type = kMessageError;
      text = root->GetErrorText();
    }
  }
  std::replace(text.begin(), text.end(), '"', ' ');
  return ArrayPageWith(handler, request, type, text);
}
