/*
 * Builds the XML behind the create-array form from the storage model and the driver's limits.
 * ShowCreateArray lists the candidate disks first, because their count later decides which levels
 * are offered; it then adds the options, the cache policies, the adapter text and the level
 * tables, in the order in which elements are appended to the page. The level tables are parallel
 * arrays joined by index, so an entry must stand at the same place in each. CachePolicyIndex is
 * also open to other forms, which may use their own level order.
 */
#include "server/pages/create/create_page.h"

#include <tinyxml2.h>

#include <cstring>
#include <memory>
#include <string>

#include "nvlio/nvlio.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/driver_table.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_message.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_api.h"
#include "server/model/device_filter.h"
#include "server/model/driver_capabilities.h"
#include "server/model/raid_system.h"
#include "server/views/device_tree.h"

namespace zb {

using tinyxml2::XMLElement;

namespace {

// This order decides the numbering in raidindex and the meaning of each index in kLevelNeeds and
// LevelFacts; a level added or moved here has to be added or moved there too.
constexpr const char* kLevelNames[] = {"raidjb", "raid0", "raid1", "raid3", "raid5", "raid10", "raid50", "raid6"};
// The fewest candidate disks with which each level is offered, for example 3 for raid5 and 6 for
// raid50.
constexpr int kLevelNeeds[] = {1, 2, 2, 3, 3, 4, 6, 4};

// The member limit and cache-option word of each level, in the order of kLevelNames.
void LevelFacts(const RaidSystem* root, int limits[8], uint32_t options[8]) {
  // Written in the order of kLevelNames, so raid6 comes last, after raid50.
  const int l[8] = {root->MaxMembersJbod(),  root->MaxMembersRaid0(),  root->MaxMembersRaid1(),  root->MaxMembersRaid3(),
                    root->MaxMembersRaid5(), root->MaxMembersRaid10(), root->MaxMembersRaid50(), root->MaxMembersRaid6()};
  const uint32_t o[8] = {root->OptionsJbod(),  root->OptionsRaid0(),  root->OptionsRaid1(),  root->OptionsRaid3(),
                         root->OptionsRaid5(), root->OptionsRaid10(), root->OptionsRaid50(), root->OptionsRaid6()};
  for (int i = 0; i < 8; ++i) {
    limits[i] = l[i];
    options[i] = o[i];
  }
}

bool SupportsVariableSectors() { return ReadDriverCapabilityBits().sectorSize; }

// The adapter's model text. On the ZephonSpace line: the text of the last enclosure of the
// controller whose information can be read (empty when none can). Otherwise: the model name of this
// server's driver record, or, when no record is in use for the served port, the controller's
// product name (empty when that read fails too).
std::string AdapterModel(const RaidSystem* root, int controller) {
  std::string text;
  if (root->IsPlainModel()) {
    // Each readable enclosure overwrites the text, and a failed read leaves it alone. With three
    // enclosures of which the third cannot be read, the second one's text is returned.
    const int count = DeviceApi::GetEnclosureCount(0, controller);
    for (int e = 0; e < count; ++e) {
      NvlEnclosureInfo info;
      std::memset(&info, 0, sizeof info);
      if (DeviceApi::GetEnclosureInfo(0, controller, e, &info) != 0) continue;
      // The field may be filled to its end without a terminator, so the length is bounded by its
      // size.
      text.assign(info.host_adapter_mode, strnlen(info.host_adapter_mode, sizeof info.host_adapter_mode));
    }
    return text;
  }
  NvlControllerInfoV2 info;
  std::memset(&info, 0, sizeof info);
  const bool haveInfo = DeviceApi::GetControllerInfoV2(0, controller, &info) == 0;
  // The driver record wins even when the controller was read successfully; the product name is
  // only the fallback.
  if (const DriverRecord* record = ServedDriverRecord()) {
    return std::string(record->modelName, strnlen(record->modelName, sizeof record->modelName));
  }
  if (haveInfo) text.assign(info.product_name, strnlen(info.product_name, sizeof info.product_name));
  return text;
}

}  // namespace

PageDocument* ShowCreateArray(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  std::string quick;
  // Only the presence of the parameter counts; its value is not looked at.
  const bool quickForm = request->GetParam("quick", &quick);
  auto* doc = new PageDocument(handler->tempDir + "createarray.xml");
  AttachStylesheet(doc, quickForm ? "quickconfig.xsl" : "createarray.xsl");
  XMLElement* page = doc->CreateRoot();
  doc->SetTitle("Create Array");

  // Stays -1 when the candidates are not counted, which is the case on the V1 interface.
  int candidates = -1;
  XMLElement* disks = nullptr;
  {
    // The members pointer looks into the object that filter owns. Moving the unique_ptr does not
    // move the object, so the pointer stays valid, but only until this block ends; the count must
    // be copied out before then.
    std::unique_ptr<DeviceFilter> filter;
    ArrayMemberCandidateFilter* members = nullptr;
    if (!root->UsesInterfaceV1()) {
      auto made = std::make_unique<ArrayMemberCandidateFilter>(request->controllerIndex, nullptr, 7,
                                                               !root->CrossController());
      members = made.get();
      filter = std::move(made);
    } else {
      filter = std::make_unique<FreeDiskFilter>();
    }
    // The filter does its work while the disks are listed, so its count is read after this call.
    disks = BuildDisksXml(doc, filter.get());
    if (members != nullptr) candidates = members->count;
  }
  XMLElement* raid = doc->NewElement("nvl_raid");
  page->InsertEndChild(raid);
  raid->InsertEndChild(disks);

  // This element appears only when the feature is there, unlike driverCapV2 and DiskCachePolicy,
  // which are written as "1" or "0" either way.
  if (SupportsVariableSectors()) page->InsertEndChild(TextElement(doc, "isSupVarSecSize", "1"));
  page->InsertEndChild(TextElement(doc, "minblocksize", root->MinBlockCode()));
  page->InsertEndChild(TextElement(doc, "maxblocksize", root->MaxBlockCode()));
  page->InsertEndChild(TextElement(doc, "driverCapV2", root->HasPerTypeOptions() ? "1" : "0"));
  page->InsertEndChild(TextElement(doc, "DiskCachePolicy", root->DiskCachePolicy() != 0 ? "1" : "0"));

  int limits[8];
  uint32_t options[8];
  LevelFacts(root, limits, options);
  page->InsertEndChild(CachePolicyIndex(doc, kLevelNames, options));
  // The messages block starts here, after cacheindex and before the optional features.
  if (disks->FirstChildElement() == nullptr) doc->AddMessage(kMessageError, "No devices available to create array.", nullptr, nullptr);
  if (root->SsdCacheSupport()) page->InsertEndChild(TextElement(doc, "IsSupportSRC", "1"));
  if (root->DvModeKind() != 0) {
    // The call fills in the positions, but the page shows only how many there are.
    int positions[32] = {};
    int count = 0;
    root->GetDvModeDevices(positions, &count);
    page->InsertEndChild(TextElement(doc, "IsSupportDVMode", 1));
    page->InsertEndChild(TextElement(doc, "DVModeArrayCnt", count));
  }
  page->InsertEndChild(TextElement(doc, "host_adtmod", AdapterModel(root, request->controllerIndex).c_str()));

  XMLElement* index = doc->NewElement("raidindex");
  XMLElement* limit = doc->NewElement("raidmeb");
  page->InsertEndChild(index);
  page->InsertEndChild(limit);
  // Offered levels are numbered without gaps. With three candidates and every limit at least 1,
  // raidjb, raid0, raid1, raid3 and raid5 get 0 to 4, and raid10, raid50 and raid6 get -1.
  int counter = 0;
  for (int i = 0; i < 8; ++i) {
    // An uncounted -1 passes for raidjb alone; the other levels compare it with their need and
    // fail.
    const bool enough = i == 0 ? (candidates == -1 || candidates >= 1) : (candidates >= kLevelNeeds[i]);
    int value = -1;
    if (enough && limits[i] >= 1) value = counter++;
    index->InsertEndChild(TextElement(doc, kLevelNames[i], value));
    // The limit is written even for a level whose index is -1, so both blocks have the same eight
    // children.
    limit->InsertEndChild(TextElement(doc, kLevelNames[i], limits[i]));
  }
  AddPageFrameBlocks(request, page);
  return doc;
}

XMLElement* CachePolicyIndex(tinyxml2::XMLDocument* doc, const char* const names[8], const uint32_t options[8]) {
  XMLElement* index = doc->NewElement("cacheindex");
  for (int i = 0; i < 8; ++i) {
    XMLElement* level = doc->NewElement(names[i]);
    index->InsertEndChild(level);
    // An options word of 0x6, for example, gives none "0", through "1" and back "1".
    level->InsertEndChild(TextElement(doc, "none", (options[i] & 0x1) ? "1" : "0"));
    level->InsertEndChild(TextElement(doc, "through", (options[i] & 0x2) ? "1" : "0"));
    level->InsertEndChild(TextElement(doc, "back", (options[i] & 0x4) ? "1" : "0"));
  }
  return index;
}

XMLElement* CachePolicyIndex(tinyxml2::XMLDocument* doc, const RaidSystem* root) {
  // Here raid5 follows raid50, unlike in kLevelNames. The two arrays are matched by position, so a
  // change to one needs the same change to the other.
  const char* const names[] = {"raidjb", "raid0", "raid1", "raid3", "raid10", "raid50", "raid5", "raid6"};
  const uint32_t options[] = {root->OptionsJbod(),   root->OptionsRaid0(),  root->OptionsRaid1(), root->OptionsRaid3(),
                              root->OptionsRaid10(), root->OptionsRaid50(), root->OptionsRaid5(), root->OptionsRaid6()};
  return CachePolicyIndex(doc, names, options);
}

}  // namespace zb
