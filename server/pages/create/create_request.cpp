#include "server/pages/create/create_request.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/core/http/http_request.h"
#include "server/core/web/page_document.h"
#include "server/core/web/web_gui_handler.h"
#include "server/events/log/packed_time.h"
#include "server/model/array_recovery.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/array_page.h"
#include "server/pages/arrays/dv_margin.h"
#include "server/pages/create/create_params.h"
#include "server/pages/create/dv_fields.h"

namespace {

constexpr int kMessageError = 1;
constexpr int kMessageInfo = 2;
constexpr uint32_t kUninitialisedOrLegacy = 0x10000 | 0x20000;
constexpr uint32_t kKeepsRecovery = 0x40000000;

struct Outcome {
  int type = kMessageInfo;
  std::string text;
  bool Fail(const std::string& reason) {
    type = kMessageError;
    text = reason;
    return false;
  }
};

// Every member of the record is a disk the model knows; checked before any disk is touched.
template <class Params>
bool AllMembersExist(RaidSystem* root, const Params& params, Outcome& out) {
  for (int i = 0; i < params.member_count; ++i) {
    if (root->FindDisk(params.members[i]) == nullptr) return out.Fail("Disk does not exist.");
  }
  return true;
}

// Initialises the members that need it, in the record's order. False at the first unknown disk or
// failed initialisation (disks initialised before it stay initialised).
template <class Params>
bool PrepareMembers(RaidSystem* root, const Params& params, Outcome& out) {
  for (int i = 0; i < params.member_count; ++i) {
    const uint32_t id = params.members[i];
    PhysicalDisk* disk = root->FindDisk(id);
    if (disk == nullptr) return out.Fail("Disk does not exist.");
    if ((devinfo::DiskFlags(disk->info) & kUninitialisedOrLegacy) == 0) continue;
    // The model rebuilds its disk objects while it initialises: keep the texts first.
    const std::string name = disk->identifier;
    const std::string location = disk->locationText;
    if (root->InitializeDevice(id) != 0) {
      char buffer[512];
      std::snprintf(buffer, sizeof buffer, "Failed to initialize device '%s' (%s).", name.c_str(), location.c_str());
      return out.Fail(buffer);
    }
  }
  return true;
}

// The disks of the new array in record order: its own members, or each sub-array's disks in turn.
std::vector<uint32_t> ArrayDisks(RaidArray* array, int* subArrayDisks) {
  std::vector<uint32_t> disks;
  *subArrayDisks = 0;
  if (!RaidLevel::IsComposite(array->level)) {
    for (int i = 0; i < devinfo::MemberCount(array->info); ++i) disks.push_back(devinfo::MemberId(array->info, i));
    return disks;
  }
  for (int s = 0; s < array->GetMemberCount(); ++s) {
    StorageDevice* sub = array->GetMember(s);
    if (sub == nullptr || sub->kind != kDeviceKindArray) continue;
    const int n = devinfo::MemberCount(sub->info);
    if (n > 0) *subArrayDisks = n;
    for (int i = 0; i < n && disks.size() < static_cast<size_t>(kRecoveryMaxMembers); ++i) {
      disks.push_back(devinfo::MemberId(sub->info, i));
    }
  }
  return disks;
}

// Writes the recovery record of a new third-generation array onto each member disk of the request,
// in four 512-byte pieces. The record carries the sector-size code, so that a recovery re-creates
// the array with the sector size it had.
void WriteRecoveryRecord(RaidArray* array, const NvlCreateArrayParamsV3& params) {
  ArrayRecoveryRecord record;
  std::memset(&record, 0, sizeof record);
  int subDisks = 0;
  const std::vector<uint32_t> disks = ArrayDisks(array, &subDisks);
  const bool composite = RaidLevel::IsComposite(array->level);
  record.totalDisks = params.r5_group;
  record.sectorCode = params.sector_shift;
  record.raidType = static_cast<uint8_t>(composite ? array->level : params.type);
  record.memberCount = composite ? static_cast<uint8_t>(disks.size()) : params.member_count;
  record.blockShift = devinfo::BlockShift(array->info);
  const uint8_t policy = devinfo::CachePolicy(array->info);
  record.cachePolicyCode = static_cast<uint8_t>(0x80 | (policy == 1 ? 0x04 : policy == 2 ? 0x08 : 0));
  if (composite) record.subArrayDisks = static_cast<uint8_t>(subDisks);
  std::memcpy(record.name, params.name, strnlen(params.name, sizeof params.name));
  PackedTime now = 0;
  GetPackedLocalTime(&now);
  record.creationTime = now;
  record.capacity = devinfo::Capacity(array->info);
  for (size_t i = 0; i < disks.size() && i < static_cast<size_t>(kRecoveryMaxMembers); ++i) {
    record.memberIds[i] = disks[i];
    std::string serial;
    GetDiskSerialText(disks[i], serial);
    std::memcpy(record.memberTexts[i], serial.data(), std::min(serial.size(), sizeof record.memberTexts[i] - 1));
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  const int count = std::min<int>(params.member_count, kMaxV3Members);
  for (int m = 0; m < count; ++m) {
    for (uint16_t offset = 0; offset < kRecoveryRecordSize; offset = static_cast<uint16_t>(offset + 512)) {
      NvlConfigRegAccess access;
      std::memset(&access, 0, sizeof access);
      access.device_id = params.members[m];
      access.offset = offset;
      access.op = 1;
      access.sub = 0;
      std::memcpy(access.data, bytes + offset, 512);
      std::printf("start : %x \n", offset);
      DeviceApi::AccessConfigReg(&access);
    }
  }
}

void ApplyDvMode(const RaidSystem* root, RaidArray* array, int first, int second) {
  int result = -1;
  if (root->dvModeKind == 1) result = DeviceApi::SetDvModeBySlot(0, devinfo::OsTarget(array->info), 1);
  if (root->dvModeKind == 2) result = DeviceApi::SetDvModeByDevice(0, array->id, 1);
  if (result == 0) DeviceApi::SetDvModeParameters(0, first, first, second, second);
}

// Steps of a third-generation creation after the form is read.
void CreateV3(RaidSystem* root, HttpRequest* request, Outcome& out) {
  NvlCreateArrayParamsV3 params;
  if (!ParseCreateParamsV3(request, &params, out.text)) {
    out.type = kMessageError;
    return;
  }
  int dvMode = 0, margin = 0, first = 0, second = 0;
  bool dvFound = false;
  if (root->dvModeKind != 0) {
    if (!ReadDvModeFields(request, &dvMode, &margin, out.text)) {
      out.type = kMessageError;
      return;
    }
    if (dvMode != 0) dvFound = LookupDvMarginOnGrid(params.type, params.member_count, margin, &first, &second);
  }
  // The checks that change nothing come before any disk is initialised.
  std::string reason;
  if (!AllMembersExist(root, params, out)) return;
  if (!root->CheckCreateArrayDisksV3(&params, reason)) {
    out.Fail(reason);
    return;
  }
  if (!PrepareMembers(root, params, out)) return;
  const uint32_t id = root->CreateArrayV3(&params, false);
  if (id == 0 || id == 0xFFFFFFFFu) {
    out.Fail(root->GetErrorText());
    return;
  }
  const std::string success = root->GetErrorText();
  root->Refresh();
  RaidArray* array = root->FindArray(id);
  if (array == nullptr) return;
  if (dvMode == 1 && dvFound) ApplyDvMode(root, array, first, second);
  if (devinfo::ArrayState(array->info) & kKeepsRecovery) WriteRecoveryRecord(array, params);
  out.text = success;
}

// Generations 1 and 2: the model writes the recovery record itself; no DV mode.
void CreateEarlier(RaidSystem* root, HttpRequest* request, Outcome& out) {
  NvlCreateArrayParams params;
  const bool parsed = root->generation == 2 ? ParseCreateParams(request, &params, out.text)
                                             : ParseCreateParamsLegacy(request, &params, out.text);
  if (!parsed) {
    out.type = kMessageError;
    return;
  }
  if (root->dvModeKind != 0) {
    int dvMode = 0, margin = 0;
    if (!ReadDvModeFields(request, &dvMode, &margin, out.text)) {
      out.type = kMessageError;
      return;
    }
  }
  if (!AllMembersExist(root, params, out)) return;
  std::string reason;
  if (!root->CheckCreateArrayDisks(&params, reason)) {
    out.Fail(reason);
    return;
  }
  if (!PrepareMembers(root, params, out)) return;
  const uint32_t id = root->CreateArray(&params);
  if (id == 0 || id == 0xFFFFFFFFu) out.type = kMessageError;
  out.text = root->GetErrorText();
}

}  // namespace

void WriteNewArrayRecoveryRecord(RaidArray* array, const NvlCreateArrayParamsV3& params) {
  WriteRecoveryRecord(array, params);
}

bool LookupDvMarginOnGrid(int type, int members, int margin, int* first, int* second) {
  if (members < 4 || margin < 5 || margin > 25 || margin % 5 != 0) return false;
  return GetDvMarginParams(type, members, margin, first, second);
}

PageDocument* CreateArrayPage(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  Outcome out;
  if (root->generation >= 3) {
    CreateV3(root, request, out);
  } else {
    CreateEarlier(root, request, out);
  }
  std::replace(out.text.begin(), out.text.end(), '"', ' ');
  PageDocument* doc = ShowArrays(handler, request, false);
  doc->AddMessage(out.type, out.text.c_str(), nullptr, nullptr);
  return doc;
}
