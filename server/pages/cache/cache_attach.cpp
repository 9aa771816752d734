/*
 * Attaches an SSD cache to a RAID array from submitted form fields, and draws the form for it.
 * AttachCache serves two callers, which differ in the field names they pass and in where the array
 * id comes from. It gathers and initialises the disks, probes their largest capacity, reads policy
 * and size, and hands one parameter block to the model. A step that fails ends it early with an
 * outcome, which CreateCacheForArray shows as a message on the array page. RegisterCachePages ties
 * the two page functions to their func ids.
 */
#include "server/pages/cache/cache_attach.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/http/file_kind.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/text_element.h"
#include "server/core/runtime/text_utils.h"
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
#include "server/pages/arrays/array_manager.h"
#include "server/pages/arrays/array_page.h"
#include "server/pages/cache/create_with_cache.h"
#include "server/pages/create/create_request.h"
#include "server/views/device_ids.h"
#include "server/views/device_tree.h"

namespace zb {

using tinyxml2::XMLElement;

namespace {

// The ids are worked out from the func names at compile time, and RegisterCachePages uses them to
// register the builders.
constexpr int kShowCache = CgiIdOf("ShowCache");
constexpr int kCreateCache = CgiIdOf("CreateCache");
constexpr int kCacheListRoom = 10;
constexpr const char* kParameterError = "Parameter error.";
constexpr const char* kNoSsdCacheText = "This controller does not support SSD caches.";
constexpr const char* kInvalidCapacity = "Invalid capacity value.";

// Writes the number of the check that stopped an attachment on the console.
void LogStop(int check) {
  char line[16];
  std::snprintf(line, sizeof line, "[%d]", check);
  ConsoleLogger().Log(kLogError, line);
}

CacheOutcome Error(const std::string& text) { return CacheOutcome{kMessageError, text}; }

// The largest capacity the chosen disks allow, measured on a record that is never created: a
// JBOD of one disk or a RAID 0 of several.
int ProbeCapacity(const std::vector<uint32_t>& disks, uint64_t* largest) {
  NvlCreateArrayParamsV3 probe;
  // The record is cleared before any field is set, so fields not named below are zero and the four
  // bytes of "temp" are followed by a terminator.
  std::memset(&probe, 0, sizeof probe);
  probe.size = sizeof probe;
  // The type follows the disk count: one disk is probed as 7, the JBOD, and two or more as 1, the
  // RAID 0. The list must not be empty, which AttachCache checks before it calls.
  probe.type = disks.size() == 1 ? 7 : 1;
  probe.member_count = static_cast<uint8_t>(disks.size());
  probe.block_code = 7;
  std::memcpy(probe.name, "temp", 4);
  std::memcpy(probe.members, disks.data(), disks.size() * sizeof(uint32_t));
  *largest = 0;
  return DeviceApi::CalcMaxArrayCapacityV2(0, 0, &probe, largest);
}

}  // namespace

// Turns a whole number of decimal megabytes into sectors of 512 bytes, rounding down: "1" is
// 1,000,000 bytes, or 1953 sectors. Signs, blanks and an empty text are refused, so the caller
// trims first. "0" is accepted and gives 0 sectors, which the caller must refuse itself.
bool CacheCapacitySectors(const std::string& text, uint64_t* sectors) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  uint64_t megabytes = 0;
  for (char c : text) {
    // Both steps are checked, since a long row of digits would otherwise wrap round to a small and
    // plausible size.
    if (__builtin_mul_overflow(megabytes, uint64_t{10}, &megabytes) ||
        __builtin_add_overflow(megabytes, static_cast<uint64_t>(c - '0'), &megabytes)) {
      return false;
    }
  }
  uint64_t bytes = 0;
  // The product can overflow even when the megabytes fit: 18446744073709 still passes, and one
  // more does not.
  if (__builtin_mul_overflow(megabytes, uint64_t{1000000}, &bytes)) return false;
  *sectors = bytes >> 9;
  return true;
}

CacheOutcome AttachCache(HttpRequest* request, uint32_t arrayId, const CacheFields& fields) {
  RaidSystem* root = RaidSystem::GetInstance();
  if (!IsValidDeviceId(arrayId)) {
    LogStop(1);
    return Error(kParameterError);
  }

  // The disks in the order of their field names (the parameter map is sorted as text).
  std::vector<uint32_t> disks;
  const std::string prefix = fields.diskPrefix;
  for (const auto& [name, value] : request->params) {
    // Only the start of the name is compared, so any suffix counts as a disk field. Sorted as
    // text, a suffix of 10 comes before 2, and the disks reach the model in that order.
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const uint32_t id = static_cast<uint32_t>(ParseIdSuffix(value));
    // A field whose value holds no valid id is passed over and does not count towards the limit.
    if (!IsValidDeviceId(id)) continue;
    // The test comes before the push, so exactly kMaxCacheDisks disks are accepted and one more is
    // refused. It also bounds the copies into the parameter records further down.
    if (static_cast<int>(disks.size()) == kMaxCacheDisks) return Error(kTooManyCacheDisksText);
    disks.push_back(id);
  }
  if (disks.empty()) {
    LogStop(2);
    return Error(kParameterError);
  }

  // An empty text means success; anything else is the reason, and it is shown to the user as it
  // stands.
  const std::string problem = InitialiseDisks(root, disks);
  if (!problem.empty()) return Error(problem);

  uint64_t largest = 0;
  if (ProbeCapacity(disks, &largest) != 0) {
    LogStop(3);
    return Error(kParameterError);
  }

  // The policy stays 0 when the form has no policy field. A field with a text other than the two
  // known ones ends the attachment.
  uint8_t policy = 0;
  std::string policyText;
  if (request->GetParam(fields.policy, &policyText)) {
    if (policyText == "Accelerated") {
      policy = 1;
    } else if (policyText == "Optimized") {
      policy = 2;
    } else {
      LogStop(4);
      return CacheOutcome{};
    }
  }

  NvlDriverCapabilitiesCc caps;
  std::memset(&caps, 0, sizeof caps);
  if (DeviceApi::GetDriverCapabilitiesCc(0, &caps) == -1) {
    LogStop(5);
    return Error(kParameterError);
  }

  std::string capacityText;
  if (!request->GetParam(fields.capacity, &capacityText)) return CacheOutcome{};
  TrimString(capacityText);
  uint64_t capacity = 0;
  if (capacityText == "Maximum") {
    // "Maximum" takes what the disks allow, cut to the driver's upper limit: with 900 sectors
    // possible and a limit of 600 it asks for 600. Disks that cannot reach the driver's minimum
    // are refused.
    if (largest < caps.min_capacity) {
      LogStop(6);
      return Error(kParameterError);
    }
    capacity = std::min(largest, caps.max_capacity);
  } else if (!CacheCapacitySectors(capacityText, &capacity) || capacity == 0 || capacity < caps.min_capacity ||
             capacity > caps.max_capacity) {
    LogStop(7);
    return Error(kInvalidCapacity);
  }

  NvlCreateCcParams params;
  std::memset(&params, 0, sizeof params);
  params.disk_count = static_cast<uint8_t>(disks.size());
  params.policy = policy;
  params.capacity = capacity;
  params.array_id = arrayId;
  std::memcpy(params.disk_ids, disks.data(), disks.size() * sizeof(uint32_t));
  const int result = root->AddCache(&params);
  // The model's result text serves for success and failure alike, so it is read after AddCache;
  // only the message type depends on the result.
  return CacheOutcome{result != 0 ? kMessageError : kMessageInfo, root->GetResultText()};
}

// Checks the cache support, the driver's answer, the number of caches and the array before it
// creates a document, so a refusal has nothing to free. Each refusal returns the array page with
// its reason.
PageDocument* ShowCreateCachePage(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  root->RefreshWhenChanged();
  // A refusal names its reason: a controller without SSD caches cannot take one.
  if (!root->SsdCacheSupport()) return ShowArraysWith(handler, request, kMessageError, kNoSsdCacheText);
  NvlDriverCapabilitiesCc caps;
  std::memset(&caps, 0, sizeof caps);
  if (DeviceApi::GetDriverCapabilitiesCc(0, &caps) == -1) {
    return ShowArraysWith(handler, request, kMessageError, kParameterError);
  }
  NvlCcsInfo caches[kCacheListRoom];
  std::memset(caches, 0, sizeof caches);
  const int count = DeviceApi::GetCcsInfo(0, kCacheListRoom, caches);
  // The limit counts existing caches, so with room for one cache and one present the form is not
  // offered.
  if (count >= static_cast<int>(root->SsdCacheCapability())) {
    char text[128];
    std::snprintf(text, sizeof text, "You can't create any cache,  the HBA only support up to %d cache(s).",
                  static_cast<int>(root->SsdCacheCapability()));
    return ShowArraysWith(handler, request, kMessageError, text);
  }
  const uint32_t id = request->GetIdParam("devid");
  // An id that is not valid is never looked up; it gives the same message as an id that no array
  // has.
  RaidArray* array = IsValidDeviceId(id) ? root->FindArray(id) : nullptr;
  if (array == nullptr) return ShowArraysWith(handler, request, kMessageError, "There is no array.");

  auto* doc = new PageDocument(handler->tempDir + "createcache.xml");
  CacheCandidateFilter filter(DiskFlag::Ssd, DiskFlag::Disabled, array->id);
  // The disk list is built before the root exists and stays detached until it is inserted after
  // the Array element, which fixes the order of the two in the page.
  XMLElement* disks = BuildDisksXml(doc, &filter);
  doc->AddStylesheet("createcache.xsl");
  XMLElement* page = doc->CreateRoot();
  doc->SetTitle("Array OCE/ORLM");
  XMLElement* raid = doc->NewElement("nvl_raid");
  page->InsertEndChild(raid);
  XMLElement* element = doc->NewElement("Array");
  std::string arrayId;
  MakeArrayId(array->id, arrayId);
  element->SetAttribute("id", arrayId.c_str());
  element->InsertEndChild(TextElement(doc, "name", array->identifier.c_str()));
  element->InsertEndChild(TextElement(doc, "type", array->levelText.c_str()));
  element->InsertEndChild(TextElement(doc, "capacity", array->capacityText.c_str()));
  raid->InsertEndChild(element);
  raid->InsertEndChild(disks);
  AddPageFrameBlocks(request, page);
  return doc;
}

PageDocument* CreateCacheForArray(WebGuiHandler* handler, HttpRequest* request) {
  if (!RaidSystem::GetInstance()->SsdCacheSupport()) {
    return ShowArraysWith(handler, request, kMessageError, kNoSsdCacheText);
  }
  // The array comes from sourceid here, while the page that shows the form reads devid.
  CacheOutcome outcome = AttachCache(request, request->GetIdParam("sourceid"), kCacheFormFields);
  return ShowArraysWith(handler, request, outcome.type, outcome.text);
}

CacheOutcome AttachCacheToNewArray(HttpRequest* request, uint32_t arrayId) {
  return AttachCache(request, arrayId, kNewArrayCacheFields);
}

void RegisterCachePages() {
  RegisterArrayFunc(kShowCache, ShowCreateCachePage);
  RegisterArrayFunc(kCreateCache, CreateCacheForArray);
  RegisterCreateWithCachePages();
}

}  // namespace zb
