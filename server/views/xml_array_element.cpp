// The array element: "array" (or "dev_ref" type "LDT_ARRAY" in reference mode) with its cache
// policies, DV-mode state, flags, geometry, progress, members, SSD cache and operations.
#include <cstdio>
#include <cstring>

#include "server/core/runtime/request_vocabulary.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/views/array_list_texts.h"
#include "server/views/device_ids.h"
#include "server/views/xml_device_visitor.h"

namespace zb {

using tinyxml2::XMLElement;

namespace {

constexpr int kDvParamsAt = 32;  // the DV-mode parameters in the DV-mode block

// Cgi ids of the array operations.
namespace Cgi {
constexpr int ShowTransform = CgiIdOf("ShowTransform"), ShowCache = CgiIdOf("ShowCache"), Delete = CgiIdOf("Delete"), Rename = CgiIdOf("Rename"), AddDiskToArray = CgiIdOf("AddDiskToArray"), UnplugArray = CgiIdOf("UnplugArray"),
              OnlineArray = CgiIdOf("OnlineArray"), DelCC = CgiIdOf("DelCC"), Verify = CgiIdOf("Verify"), Reenable = CgiIdOf("Reenable"), Initialize = CgiIdOf("Initialize"), Rebuild = CgiIdOf("Rebuild"),
              ContinueTransform = CgiIdOf("ContinueTransform"), Stop = CgiIdOf("Stop"), ChangeCachePolicy = CgiIdOf("ChangeCachePolicy"), Recover = CgiIdOf("Recover");
}

// An array with none of these bits counts as quiet: it is not disabled and no task runs on it.
// Changes of cache policy and margin are offered only then.
constexpr uint32_t kNoTaskMask = ArrayStateBit::Disabled | ArrayStateBit::AnyTask;
// Size of the stack buffer for the driver's cache entries, and the limit passed with it.
constexpr int kMaxCacheEntries = 10;

const char* LevelId(int level) {
  switch (level) {
    case RaidLevel::Raid0: return "raid0";
    case RaidLevel::Raid1: return "raid1";
    case RaidLevel::Raid5: return "raid5";
    case RaidLevel::Raid6: return "raid6";
    case RaidLevel::Raid3: return "raid3";
    case RaidLevel::Jbod: return "jbod";
    case RaidLevel::Raid10: return "raid10";
    case RaidLevel::Raid01: return "raid01";
    case RaidLevel::Raid50: return "raid50";
    default: return "unknown";
  }
}

// The per-type option word of the array's level; false for levels without one (RAID 0/1 and
// unknown codes).
bool OptionWord(const RaidSystem* root, int level, uint32_t* word) {
  switch (level) {
    case RaidLevel::Raid0: *word = root->OptionsRaid0(); return true;
    case RaidLevel::Raid1: *word = root->OptionsRaid1(); return true;
    case RaidLevel::Raid5: *word = root->OptionsRaid5(); return true;
    case RaidLevel::Raid6: *word = root->OptionsRaid6(); return true;
    case RaidLevel::Raid3: *word = root->OptionsRaid3(); return true;
    case RaidLevel::Jbod: *word = root->OptionsJbod(); return true;
    case RaidLevel::Raid10: *word = root->OptionsRaid10(); return true;
    case RaidLevel::Raid50: *word = root->OptionsRaid50(); return true;
    default: return false;
  }
}

// Whether the array is the device in DV mode: mode 1 by its OS target number in the per-position
// list of the DV-mode block (bytes 0 to 31), mode 2 by its key (the block's first u32).
bool IsInDvMode(const RaidSystem* root, const RaidArray* array) {
  // The target number is used as an index, so the range is checked first: target 3 reads byte 3,
  // while a negative target or one of 32 and above is never in DV mode.
  if (root->DvModeKind() == 1) {
    const int position = devinfo::OsTarget(array->info);
    return position >= 0 && position < 32 && root->DvModeBlock()[position] == 1;
  }
  if (root->DvModeKind() == 2) return devinfo::ArrayKey(array->info) == record::Get<uint32_t>(root->DvModeBlock(), 0);
  return false;
}

const char* CachePolicyText(int policy) {
  if (policy == 1) return "Accelerated";
  if (policy == 2) return "Optimized";
  return "";
}

// The id is printed as a signed number: 5 gives "disk_5", and 0xFFFFFFFF would give "disk_-1".
std::string DecimalId(const char* prefix, uint32_t id) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%d", prefix, static_cast<int>(id));
  return text;
}

// Asks the driver for the parameter by name. Only the success of the call counts as the answer;
// the state it returns is not looked at.
bool CanReportCriticalToOs() {
  NvlControllerParameter parameter;
  std::memset(&parameter, 0, sizeof parameter);
  std::snprintf(parameter.name, sizeof parameter.name, "%s", "Report Critical RAID to OS");
  parameter.state = 0;
  return DeviceApi::GetParameter(0, &parameter) == 0;
}

}  // namespace

// Adds the SSD cache of the array, if the driver lists one, to `element` and `members`. On false
// nothing has been added and the two outputs are untouched, so the caller has to initialise them.
bool XmlDeviceVisitor::AddSsdCache(XMLElement* element, XMLElement* members, RaidArray* array, int* policyOut,
                                   uint32_t* cacheIdOut) {
  RaidSystem* root = array->root;
  if (root == nullptr || !root->SsdCacheSupport()) return false;
  NvlCcsInfo entries[kMaxCacheEntries];
  std::memset(entries, 0, sizeof entries);
  int count = DeviceApi::GetCcsInfo(0, kMaxCacheEntries, entries);
  // The count is capped because it bounds the loop over the fixed buffer. A negative count simply
  // makes the loop find nothing.
  if (count > kMaxCacheEntries) count = kMaxCacheEntries;
  const NvlCcsInfo* entry = nullptr;
  for (int i = 0; i < count; ++i) {
    if (entries[i].array_id == array->id) {
      entry = &entries[i];
      break;
    }
  }
  if (entry == nullptr) return false;
  *policyOut = entry->policy;
  *cacheIdOut = entry->cache_id;

  AddNumber(element, "chirldcache", array->cacheCount);
  XMLElement* ref = doc_->NewElement("dev_ref");
  ref->SetAttribute("id", DecimalId("disk_", entry->array_id).c_str());
  ref->SetAttribute("type", "LDT_CC");
  AddNumber(ref, "stauts", entry->state);
  NvlDeviceInfoV4 cacheInfo;
  std::memset(&cacheInfo, 0, sizeof cacheInfo);
  // If this query fails, the cache reference is still written, just without the disks that make up
  // the cache.
  if (DeviceApi::GetDeviceInfoV4(0, entry->cache_id, &cacheInfo) == 0) {
    const int memberCount = devinfo::MemberCount(cacheInfo);
    for (int i = 0; i < memberCount; ++i) {
      PhysicalDisk* disk = root->FindDisk(devinfo::MemberId(cacheInfo, i));
      if (disk == nullptr) continue;  // a member the model does not hold is not shown
      XMLElement* cache = doc_->NewElement("cache");
      cache->SetAttribute("id", DecimalId("disk_", disk->id).c_str());
      AddText(cache, "name", disk->identifier);
      AddText(cache, "model", disk->modelText);
      // Channels count from 0 and the shown ports from 1, so channel 0 appears as port 1.
      AddNumber(cache, "port", devinfo::Channel(disk->info) + 1);
      XMLElement* type = AddText(cache, "type", "Hard Disk");
      type->SetAttribute("id", "ssd");
      XMLElement* flags = doc_->NewElement("flags");
      flags->SetAttribute("des", "Normal");
      cache->InsertEndChild(flags);
      AddText(cache, "capacity", disk->capacityText);
      AddNumber(cache, "PageSize", static_cast<int>(entry->page_size));
      AddNumber(cache, "Pages", static_cast<int>(entry->page_count));
      AddNumber(cache, "Dirties", static_cast<int>(entry->dirty_pages));
      AddText(cache, "cc_policy", CachePolicyText(entry->policy));
      ref->InsertEndChild(cache);
    }
  }
  AddText(element, "cachecapacity", CacheCapacityText(entry->page_size, entry->page_count));
  // Any state other than 1 or 2 gives an empty text; the element is written all the same.
  const char* removal = entry->state == 1   ? "Caching is removing in background"
                        : entry->state == 2 ? "Caching is waitting for remove"
                                            : "";
  AddText(element, "cachepolicytype", removal);
  AddText(element, "name", array->identifier);
  // The caller has visited the ordinary members by now, so the cache reference ends up last among
  // them.
  members->InsertEndChild(ref);
  return true;
}

// Writes one operation element for each action the array allows at this moment, in the order of
// the checks below. The array's own Can... methods decide most of it; the rest depends on state
// bits, level and what the controller supports.
void XmlDeviceVisitor::AddArrayOperations(XMLElement* element, RaidArray* array, int cachePolicy) {
  RaidSystem* root = array->root;
  auto operation = [&](const char* text, const std::string& id) {
    XMLElement* op = AddText(element, "operation", text);
    op->SetAttribute("id", id.c_str());
  };
  const uint32_t state = devinfo::ArrayState(array->info);
  const bool disabled = (state & ArrayStateBit::Disabled) != 0;
  const bool topLevel = array->IsTopLevel();
  const bool composite = RaidLevel::IsComposite(array->level);
  // Needs both a count and an id. Attaching is offered on a count of 0 and removing on this flag,
  // so the two never appear together.
  const bool hasCache = array->CanAttachCache() && array->cacheCount != 0 && array->cacheId != 0;

  if (array->CanDelete()) operation("Delete", GetCgiName(Cgi::Delete));
  if (array->CanUnplug()) operation("Unplug", GetCgiName(Cgi::UnplugArray));
  // Considered only for an array without an OS name. A composite array qualifies as soon as one of
  // its member arrays can take a disk; any other must be top level and able to take one itself.
  if (array->osName.empty()) {
    bool canAdd = false;
    if (composite) {
      for (int i = 0; i < array->GetMemberCount() && !canAdd; ++i) {
        StorageDevice* member = array->GetMember(i);
        canAdd = member != nullptr && member->kind == kDeviceKindArray && static_cast<RaidArray*>(member)->CanAddDisk();
      }
    } else {
      canAdd = array->CanAddDisk() && topLevel;
    }
    // The driver is asked last, so the call is made only for arrays that passed the other
    // conditions.
    if (canAdd && CanReportCriticalToOs()) operation("OnLine", GetCgiName(Cgi::OnlineArray));
  }
  if (array->CanAttachCache() && array->cacheCount == 0) operation("Attach Cache", GetCgiName(Cgi::ShowCache));
  if (hasCache) {
    AddText(element, "CacheID", std::to_string(static_cast<int>(array->cacheId)));
    // The text is the current policy, for instance "Optimized" for 2, and is empty for values
    // other than 1 and 2.
    operation(CachePolicyText(cachePolicy), "cachepolicy");
    operation("Remove cache", GetCgiName(Cgi::DelCC));
  }
  if (array->CanVerify(false)) operation("Verify", GetCgiName(Cgi::Verify));
  if (array->CanInitialize()) operation("Initialize", GetCgiName(Cgi::Initialize));
  if (array->CanRebuild()) operation("Rebuild", GetCgiName(Cgi::Rebuild));
  if (array->CanStop() != 0) operation("Stop", GetCgiName(Cgi::Stop));
  if (array->CanAddDisk()) operation("Add Disk", GetCgiName(Cgi::AddDiskToArray));
  // A disabled array gets Recover or Reenable but never both, since the two checks use CanReenable
  // in opposite ways.
  if (root != nullptr && root->ArrayRecoverySupport() && disabled && !array->CanReenable()) {
    operation("Recover", GetCgiName(Cgi::Recover));
  }
  if (disabled && array->CanReenable()) operation("Reenable", GetCgiName(Cgi::Reenable));
  const bool quiet = !array->HasFlags(kNoTaskMask);
  // This check and the next one exclude each other through HasPerTypeOptions, so at most one
  // "Change Cache Policy" is written, each with its own id.
  if (root != nullptr && root->HasPerTypeOptions() && topLevel && quiet) {
    operation("Change Cache Policy", "CachePolicyV2");
  }
  // RAID 5 and RAID 3 must be top level here, while RAID 50 and RAID 6 are accepted at any place.
  if (root != nullptr && !root->HasPerTypeOptions() && !root->UsesInterfaceV1() && quiet &&
      (((array->level == RaidLevel::Raid5 || array->level == RaidLevel::Raid3) && topLevel) ||
       array->level == RaidLevel::Raid50 || array->level == RaidLevel::Raid6)) {
    operation("Change Cache Policy", GetCgiName(Cgi::ChangeCachePolicy));
  }
  const uint8_t raidType = devinfo::RaidType(array->info);
  // The raw type and member count from the device record are tested, not the model's level. Type 1
  // with 4 members passes, type 1 with 2 does not.
  if ((raidType == 1 || raidType == 3 || raidType == 4) && devinfo::RawMemberCount(array->info) >= 4 &&
      root != nullptr && root->DvModeKind() != 0 && topLevel && quiet) {
    operation("Change Margin", "ChangeMargin");
  }
  if (array->CanRename()) operation("Rename", GetCgiName(Cgi::Rename));
  // A new expansion is not offered to an array that lost a disk: its form cannot list the failed
  // disk, and the target must keep every disk of the source. A waiting one can still be continued.
  const bool degraded = (state & (ArrayStateBit::NeedsRebuild | ArrayStateBit::Critical)) != 0;
  const bool waiting = array->HasFlags(ArrayStateBit::NeedsMigrating);
  // A degraded array that is waiting passes and gets ContinueTransform; a degraded one that is not
  // waiting gets nothing. A healthy array that is not waiting gets ShowTransform. An attached
  // cache rules out all of these.
  if (array->CanTransform() && !hasCache && (waiting || !degraded)) {
    operation("OCE/ORLM", GetCgiName(waiting ? Cgi::ContinueTransform : Cgi::ShowTransform));
  }
}

// Builds the element and leaves it in `result` for the caller to insert. Nested visits for the
// transform target and the members use the same `result` and `referenceMode`, so both have to be
// put right again after each of them.
void XmlDeviceVisitor::VisitArray(RaidArray* array) {
  Scope scope(this);
  result = nullptr;
  if (array == nullptr) return;
  const bool reference = referenceMode == 1;
  XMLElement* element = doc_->NewElement(reference ? "dev_ref" : "array");
  if (reference) element->SetAttribute("type", "LDT_ARRAY");
  // Set this early so that the short exits below, for an array without a valid id and for
  // reference mode, still hand over what was built.
  result = element;

  std::string id;
  MakeArrayId(array->id, id);
  element->SetAttribute("id", id.c_str());
  AddText(element, "name", array->identifier);
  // Created without a parent because the cache policies and the DV-mode element go in before it.
  // Each path below has to insert it itself.
  XMLElement* type = AddText(nullptr, "type", array->levelText);
  if (!array->idValid) {
    type->SetAttribute("id", "arrempty");
    element->InsertEndChild(type);
    return;
  }
  RaidSystem* root = array->root;

  XMLElement* cach = doc_->NewElement("cach");
  element->InsertEndChild(cach);
  uint32_t options = 0;
  // Bit 0 stands for "none", bit 1 for "through" and bit 2 for "back": a word of 6 gives 0, 1, 1.
  // For levels without an option word the "cach" element stays empty.
  if (root != nullptr && array->level != RaidLevel::Raid01 && OptionWord(root, array->level, &options)) {
    AddText(cach, "none", (options & 0x1) ? "1" : "0");
    AddText(cach, "through", (options & 0x2) ? "1" : "0");
    AddText(cach, "back", (options & 0x4) ? "1" : "0");
  }
  const bool dvMode = root != nullptr && root->DvModeKind() != 0;
  const bool inDvMode = dvMode && IsInDvMode(root, array);
  if (dvMode) {
    XMLElement* dv = doc_->NewElement("dvmode");
    dv->SetAttribute("status", inDvMode ? "1" : "0");
    if (inDvMode) {
      // The driver answers the parameters of the last margin command at bytes 32 to 35 of the
      // DV-mode block (first, first, second, second); bytes 0 to 31 hold the positions or the key.
      dv->SetAttribute("madata", LookupDvMargin(static_cast<int8_t>(root->DvModeBlock()[kDvParamsAt]),
                                                static_cast<int8_t>(root->DvModeBlock()[kDvParamsAt + 2]),
                                                devinfo::RawMemberCount(array->info), devinfo::RaidType(array->info)));
    }
    element->InsertEndChild(dv);
  }
  type->SetAttribute("id", LevelId(array->level));
  element->InsertEndChild(type);
  XMLElement* flags = AddFlags(element, array);
  if (inDvMode) {
    XMLElement* flag = doc_->NewElement("flag");
    flag->SetAttribute("id", "DVMode");
    flags->InsertEndChild(flag);
  }
  // A reference ends here, with id, name, policies, type and flags. Everything below runs only for
  // the full form.
  if (reference) return;

  AddText(element, "capacity", array->capacityText);
  if (!array->sectorSizeText.empty()) AddText(element, "Sector_Size", array->sectorSizeText);
  if (!array->blockSizeText.empty()) AddText(element, "block_size", array->blockSizeText);
  if (!array->progressText.empty()) AddText(element, "build_progress", array->progressText);
  // -1 means there is no remaining time to show; 0 is still printed, as 00:00:00.
  const int remaining = array->GetRemainingSeconds();
  if (remaining != -1) {
    char text[48];
    // Hours, minutes and seconds with two digits each: 3725 seconds give 1, 62 % 60 = 2 and 5, so
    // "01:02:05".
    std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", remaining / 3600, remaining / 60 % 60, remaining % 60);
    AddText(element, "remaining_time", text);
  }
  if (!array->transformProgressText.empty()) AddText(element, "trans_progress", array->transformProgressText);
  if (RaidArray* target = array->GetTransformTarget()) {
    XMLElement* holder = doc_->NewElement("trans_target");
    element->InsertEndChild(holder);
    // Cleared first, so that a visit which produces nothing is not mistaken for one that returned
    // this very element, which would then be inserted into its own child.
    result = nullptr;
    target->Accept(this);
    if (result != nullptr) holder->InsertEndChild(result);
    result = element;
  }
  if (!array->osName.empty()) AddText(element, "osname", array->osName);
  if (!array->cachePolicyText.empty()) AddText(element, "cache_policy", array->cachePolicyText);

  XMLElement* members = doc_->NewElement("members");
  element->InsertEndChild(members);
  // Set around the visits of the members and the cache and taken back by ClearCriticalMark below.
  // An early return added in between would leave the mark on.
  array->SetCriticalMark();
  // Disks of a plain array are listed as short references unless full members are asked for. The
  // member arrays of a composite one are written in full, with their own members.
  const bool asReferences = !RaidLevel::IsComposite(array->level) && fullMembers == 0;
  for (int i = 0; i < array->GetMemberCount(); ++i) {
    StorageDevice* member = array->GetMember(i);
    if (member == nullptr) continue;
    if (asReferences) referenceMode = 1;
    result = nullptr;
    member->Accept(this);
    // Reset after each member, since a mode left at 1 would shorten whatever is visited next.
    // Going back to 0 is right because reference mode has already returned above.
    referenceMode = 0;
    if (result != nullptr) members->InsertEndChild(result);
  }
  result = element;
  // These stay 0 when the array has no cache entry, and policy 0 has an empty text.
  int cachePolicy = 0;
  uint32_t cacheId = 0;
  const bool cached = AddSsdCache(element, members, array, &cachePolicy, &cacheId);
  array->ClearCriticalMark();
  // AddSsdCache writes this name itself when it finds a cache, so it is added here only in the
  // other case.
  if (!cached) {
    AddText(element, "name", array->identifier == "Array As Cache" ? std::string("Lone Caching") : array->identifier);
  }
  members->SetAttribute("cc", cached ? "1" : "0");
  // Comes last because it needs the policy that AddSsdCache found.
  AddArrayOperations(element, array, cachePolicy);
}

}  // namespace zb
