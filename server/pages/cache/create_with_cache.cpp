/*
 * Serves the form for an array with an SSD cache and carries out the request that form posts. The
 * form path first refuses when caches are unsupported or used up, then builds a document with the
 * selectable disks, the driver's options and the levels on offer. The request path splits by
 * driver interface: the third generation parses, prepares the members, creates the array and only
 * then attaches the cache, because the attachment needs the new array's id. Both paths share the
 * RaidSystem singleton, and the creation steps report through one CreateOutcome that becomes the
 * message of the array page.
 */
#include "server/pages/cache/create_with_cache.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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
#include "server/model/driver_capabilities.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/arrays/array_page.h"
#include "server/pages/cache/cache_attach.h"
#include "server/pages/create/create_page.h"
#include "server/pages/create/create_params.h"
#include "server/pages/create/create_request.h"
#include "server/views/device_tree.h"

namespace zb {

using tinyxml2::XMLElement;

namespace {

// Both ids are computed from the function names at compile time, so the spelling here decides
// which request reaches which handler.
constexpr int kShowCreateACache = CgiIdOf("ShowCreateACache");
constexpr int kCreateArrayCache = CgiIdOf("CreateArrayCache");
constexpr int kCacheListRoom = 10;
constexpr int kNameMarkOffset = 30;

// Asks the driver for the current caches and keeps only the returned count; the entries themselves
// are dropped. The list has room for kCacheListRoom entries.
int CacheCount() {
  NvlCcsInfo caches[kCacheListRoom];
  std::memset(caches, 0, sizeof caches);
  return DeviceApi::GetCcsInfo(0, kCacheListRoom, caches);
}

// Whether the form may offer a sector size: the driver reports variable sector sizes and the
// disks of the model hold more than 2000 GB together.
bool OfferSectorSize(RaidSystem* root) {
  // The walk ends at the first index without a disk. Eight disks of "1000 GB" add up to 8000 and
  // pass the limit; a sum of exactly 2000 does not.
  float totalGb = 0;
  for (int i = 0; i < 256; ++i) {
    PhysicalDisk* disk = root->GetDisk(i);
    if (disk == nullptr) break;
    // strtof reads the leading number and ignores the unit behind it, so "1.5 TB" gives 1.5 and
    // becomes 1500 in the next step.
    float value = std::strtof(disk->capacityText.c_str(), nullptr);
    if (disk->capacityText.find("TB") != std::string::npos) value *= 1000;
    totalGb += value;
  }
  return ReadDriverCapabilityBits().sectorSize && totalGb > 2000.0f;
}

// The array is made; the cache of the form could not be attached. Says so, keeping the creation's
// text in front so that the administrator sees that the array exists.
void CacheNotAttached(const std::string& created, const CacheOutcome& cache, CreateOutcome& out) {
  // With a cache text of "Invalid capacity value." the answer is the creation text, a space and
  // "The SSD cache was not attached: Invalid capacity value."; without a cache text the sentence
  // ends in a full stop.
  std::string text = created;
  if (!text.empty()) text += " ";
  text += "The SSD cache was not attached";
  text += cache.text.empty() ? "." : ": " + cache.text;
  out.Fail(text);
}

// A failure before the array exists returns at once. After that point a cache problem only changes
// the answer, and the refresh and the recovery record still follow.
void CreateV3(RaidSystem* root, HttpRequest* request, CreateOutcome& out) {
  NvlCreateArrayParamsV3 params;
  // The parser writes its error straight into out.text, so only the type is left to set.
  if (!ParseCreateParamsV3Cache(request, &params, out.text)) {
    out.type = kMessageError;
    return;
  }
  if (!PrepareCreateMembers(root, params, out)) return;
  const uint32_t id = root->CreateArrayV3(&params, false);
  if (!IsValidDeviceId(id)) {
    out.Fail(root->GetResultText());
    return;
  }
  out.text = root->GetResultText();
  if (root->SsdCacheSupport()) {
    if (CacheCount() != 0) {
      out.Fail(kOneCacheOnlyText);
    } else {
      // Copied before the attachment, since a call of the storage model there replaces the result
      // text.
      const std::string created = root->GetResultText();
      const CacheOutcome cache = AttachCacheToNewArray(request, id);
      // Information with an empty text also counts as not attached: the attachment stops that way,
      // for instance, when the policy is not one of the known words.
      if (cache.type == kMessageInfo && !cache.text.empty()) {
        out.text = cache.text;
      } else {
        CacheNotAttached(created, cache, out);
      }
    }
  }
  // The lookup comes after the refresh so that it searches the updated model, which has to contain
  // the new array.
  root->Refresh();
  RaidArray* array = root->FindArray(id);
  if (array == nullptr) return;
  if (devinfo::ArrayState(array->info) & ArrayStateBit::KeepsRecovery) WriteNewArrayRecoveryRecord(array, params);
}

}  // namespace

bool ParseCreateParamsV3Cache(HttpRequest* request, NvlCreateArrayParamsV3* params, std::string& error) {
  if (!ParseCreateParamsV3(request, params, error)) return false;
  // Set after the parser has filled the record, so that parsing cannot overwrite the mark. A
  // failed parse returns earlier and leaves the record unmarked.
  reinterpret_cast<uint8_t*>(params)[kNameMarkOffset] = 0x30;
  return true;
}

PageDocument* ShowCreateArrayCachePage(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  if (!root->SsdCacheSupport()) return ShowArraysWith(handler, request, kMessageError, kNoCacheSupportText);
  // With a capability of 2, the form still opens while one cache exists and is refused at two.
  if (CacheCount() >= static_cast<int>(root->SsdCacheCapability())) {
    char text[128];
    std::snprintf(text, sizeof text, "You can't create any cache,  the HBA only support up to %d cache(s).",
                  static_cast<int>(root->SsdCacheCapability()));
    return ShowArraysWith(handler, request, kMessageError, text);
  }

  std::unique_ptr<DeviceFilter> filter;
  if (!root->UsesInterfaceV1()) {
    filter = std::make_unique<ArrayMemberCandidateFilter>(request->controllerIndex, nullptr, 7, !root->CrossController());
  } else {
    filter = std::make_unique<FreeDiskFilter>();
  }
  auto* doc = new PageDocument(handler->tempDir + "createarraycache.xml");
  // The disk element is created in the document before there is a root; it is hung under nvl_raid
  // further down and must come from this same document.
  XMLElement* disks = BuildDisksXml(doc, filter.get());
  AttachStylesheet(doc, "createarraycache.xsl");
  XMLElement* page = doc->CreateRoot();
  doc->SetTitle("Create Array");
  XMLElement* raid = doc->NewElement("nvl_raid");
  page->InsertEndChild(raid);
  raid->InsertEndChild(disks);

  if (OfferSectorSize(root)) page->InsertEndChild(TextElement(doc, "isSupVarSecSize", "1"));
  page->InsertEndChild(TextElement(doc, "minblocksize", root->MinBlockCode()));
  page->InsertEndChild(TextElement(doc, "maxblocksize", root->MaxBlockCode()));
  page->InsertEndChild(TextElement(doc, "driverCapV2", root->HasPerTypeOptions() ? "1" : "0"));
  page->InsertEndChild(TextElement(doc, "DiskCachePolicy", root->DiskCachePolicy() != 0 ? "1" : "0"));
  page->InsertEndChild(CachePolicyIndex(doc, root));
  // An empty disk list does not stop the page: the form is still completed and carries this error.
  if (disks->FirstChildElement() == nullptr) {
    doc->AddMessage(kMessageError, "No devices available to create array.", nullptr, nullptr);
  }

  // Only JBOD, RAID 0, RAID 1 and RAID 5 can carry a cache; the offered ones are numbered in turn.
  const char* levelNames[] = {"raidjb", "raid0", "raid1", "raid3", "raid5", "raid10", "raid50", "raid6"};
  // The three tables are parallel, so a level has the same position in each. Zero stands for
  // levels that are not cacheable.
  const int limits[] = {root->MaxMembersJbod(), root->MaxMembersRaid0(), root->MaxMembersRaid1(), 0,
                        root->MaxMembersRaid5(), 0, 0, 0};
  const bool cacheable[] = {true, true, true, false, true, false, false, false};
  page->InsertEndChild(TextElement(doc, "IsSupportSRC", 1));
  XMLElement* index = doc->NewElement("raidindex");
  XMLElement* members = doc->NewElement("raidmeb");
  page->InsertEndChild(index);
  page->InsertEndChild(members);
  int next = 0;
  // An offered level takes the next number and the others get -1. If all four cacheable levels
  // have members, raidjb, raid0, raid1 and raid5 become 0, 1, 2 and 3; if raid0 has a limit of 0,
  // it gets -1 and raid1 moves up to 1.
  for (int i = 0; i < 8; ++i) {
    const bool offered = cacheable[i] && limits[i] >= 1;
    index->InsertEndChild(TextElement(doc, levelNames[i], offered ? next++ : -1));
    members->InsertEndChild(TextElement(doc, levelNames[i], cacheable[i] ? limits[i] : 0));
  }
  filter.reset();
  AddPageFrameBlocks(request, page);
  return doc;
}

PageDocument* CreateArrayWithCache(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  CreateOutcome out;
  if (root->UsesInterfaceV3()) {
    CreateV3(root, request, out);
  } else {
    CreateEarlierGeneration(root, request, false, out);
  }
  // Each double quote becomes one space, so the length stays the same; single quotes around array
  // names are kept.
  std::replace(out.text.begin(), out.text.end(), '"', ' ');
  return ShowArraysWith(handler, request, out.type, out.text);
}

void RegisterCreateWithCachePages() {
  RegisterArrayFunc(kShowCreateACache, ShowCreateArrayCachePage);
  RegisterArrayFunc(kCreateArrayCache, CreateArrayWithCache);
}

}  // namespace zb
