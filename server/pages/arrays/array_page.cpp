/*
 * Assembles the array management page as an XML document paired with a stylesheet. ShowArrays does
 * the building: it lets the model refresh unless told not to, then adds the disks, the arrays, the
 * caches without an array, marks for supported features and the frame blocks. ShowArraysWith puts
 * a message on the same page, which is how other pages report an outcome.
 */
#include "server/pages/arrays/array_page.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstring>

#include "server/core/access/user_file.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_api.h"
#include "server/model/device_filter.h"
#include "server/model/device_record.h"
#include "server/model/raid_system.h"
#include "server/views/array_list_texts.h"
#include "server/pages/arrays/idle_spares.h"
#include "server/views/check_disk_view.h"
#include "server/views/device_ids.h"
#include "server/views/device_tree.h"
#include "server/views/disk_label.h"

namespace zb {

using tinyxml2::XMLElement;

namespace {

// Both the size of the record buffer and the number asked of the driver, so the two stay in step.
constexpr int kMaxCacheRecords = 10;

void AppendText(XMLElement* parent, const char* name, const std::string& text) {
  // tinyxml2 links a node only into the document that created it, so the new element is made by
  // the parent's own document.
  parent->InsertEndChild(TextElement(parent->GetDocument(), name, text.c_str()));
}

void AppendInt(XMLElement* parent, const char* name, int value) {
  parent->InsertEndChild(TextElement(parent->GetDocument(), name, value));
}

// One "cache" element per SSD cache that no array holds.
XMLElement* BuildOrphanCaches(tinyxml2::XMLDocument* doc) {
  XMLElement* caches = doc->NewElement("caches");
  NvlCcsInfo records[kMaxCacheRecords];
  std::memset(records, 0, sizeof records);
  int count = DeviceApi::GetCcsInfo(0, kMaxCacheRecords, records);
  // Keeps the loop inside the buffer if the reported count is larger: 12 becomes 10. A count of 0
  // or less leaves the caches element empty.
  if (count > kMaxCacheRecords) count = kMaxCacheRecords;
  for (int i = 0; i < count; ++i) {
    const NvlCcsInfo& record = records[i];
    if (IsValidDeviceId(record.array_id)) continue;
    XMLElement* cache = doc->NewElement("cache");
    cache->SetAttribute("type", "orphan");
    std::string id;
    // The cache's own id is written in the form used for arrays, since no array holds it whose id
    // could stand here.
    MakeArrayId(record.cache_id, id);
    cache->SetAttribute("deviceid", id.c_str());
    AppendText(cache, "name", "Lone Caching");
    AppendText(cache, "status", "Normal");
    AppendInt(cache, "cc_status", record.state);
    // States 1 and 2 are the two removal phases put into words; any other state reads as a plain
    // cache, with the raw number still in cc_status.
    AppendText(cache, "arrname", record.state == 1   ? "Cache(removing background)"
                                 : record.state == 2 ? "Cache(Wait for removing)"
                                                     : "Cache");
    XMLElement* type = TextElement(doc, "type", "Hard Disk");
    type->SetAttribute("id", "ssd");
    cache->InsertEndChild(type);
    AppendText(cache, "capacity", OrphanCacheCapacityText(record.page_size, record.page_count));
    AppendInt(cache, "PageSize", static_cast<int>(record.page_size));
    AppendInt(cache, "Pages", static_cast<int>(record.page_count));
    AppendInt(cache, "Dirties", static_cast<int>(record.dirty_pages));
    caches->InsertEndChild(cache);
  }
  return caches;
}

}  // namespace

std::string OrphanCacheCapacityText(uint32_t pageSize, uint32_t pages) { return CacheCapacityText(pageSize, pages); }

PageDocument* ShowArrays(WebGuiHandler* handler, HttpRequest* request, bool noRefresh) {
  RaidSystem* root = RaidSystem::GetInstance();
  if (!noRefresh) root->RefreshWhenChanged();
  const int controller = request != nullptr ? request->controllerIndex : 0;

  auto* doc = new PageDocument(handler->tempDir + "arrman.xml");
  AttachStylesheet(doc, "en_arrman.xsl");
  XMLElement* page = doc->CreateRoot();
  doc->SetTitle("Array Management");

  XMLElement* raid = doc->NewElement("nvl_raid");
  page->InsertEndChild(raid);
  // Only without cross-controller support is the disk list narrowed to the requested controller;
  // the logical list is given the controller either way.
  if (root->CrossController()) {
    raid->InsertEndChild(BuildDisksXml(doc, nullptr));
  } else {
    ControllerDeviceFilter filter(controller);
    raid->InsertEndChild(BuildDisksXml(doc, &filter));
  }
  raid->InsertEndChild(BuildLogicalsXml(doc, nullptr, controller));
  std::string devid;
  if (request != nullptr && request->GetParam("devid", &devid)) AppendText(raid, "devid", devid);
  if (root->SsdCacheSupport()) raid->InsertEndChild(BuildOrphanCaches(doc));

  if (root->CapabilityBits().diskCheck) AppendText(page, "IsSupportCheckDisk", "1");
  if (root->SsdCacheSupport()) AppendText(page, "IsSupportSRC", "1");
  if (root->DvModeKind() == 1 || root->DvModeKind() == 2) {
    int positions[32];
    int count = 0;
    // The call needs the position buffer, but only the count goes onto the page, as the num
    // attribute.
    root->GetDvModeDevices(positions, &count);
    XMLElement* dv = TextElement(doc, "IsSupportDVMode", "1");
    dv->SetAttribute("num", count);
    page->InsertEndChild(dv);
  }
  page->InsertEndChild(BuildRaidIndex(doc, root));
  if (XMLElement* idle = BuildIdleSpares(doc, controller)) page->InsertEndChild(idle);
  // Read and cleared in one step, so a flag once raised prompts on a single page, even if that
  // page is never looked at.
  if (DefaultUserCreated.exchange(0) != 0) AppendInt(page, "Passprompt", 1);

  AddPageFrameBlocks(request, page);
  return doc;
}

PageDocument* ShowArraysWith(WebGuiHandler* handler, HttpRequest* request, int type, const std::string& text) {
  // The model's texts name disks by driver name or port; the page adds the label it shows everywhere.
  const std::string shown = WithLabelsOfNamedDisks(text, RaidSystem::GetInstance());
  // Comes after the labels were added, because it may refresh the model in which the named disks
  // are looked up.
  PageDocument* doc = ShowArrays(handler, request, false);
  doc->AddMessage(type, shown.c_str(), nullptr, nullptr);
  return doc;
}

PageDocument* ShowArrayPage(WebGuiHandler* handler, HttpRequest* request) { return ShowArrays(handler, request, false); }

}  // namespace zb
