#include "server/pages/recovery/recover_array.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "server/core/http/file_kind.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/text_utils.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_message.h"
#include "server/model/array_ops_support.h"
#include "server/model/array_recovery.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/array_page.h"
#include "server/pages/create/create_request.h"
#include "server/pages/recovery/record_check.h"
#include "server/pages/recovery/recovery_page.h"
#include "server/views/device_ids.h"

namespace zb {

namespace {

std::string Serial(const ArrayRecoveryRecord& record, int i) {
  return std::string(record.memberTexts[i], strnlen(record.memberTexts[i], sizeof record.memberTexts[i]));
}

uint32_t MemberIdOf(const ArrayRecoveryRecord& record, int i) {
  uint32_t id;
  std::memcpy(&id, &record.memberIds[i], sizeof id);
  return id;
}

bool IsLegacy(const PhysicalDisk* disk) { return (devinfo::DiskFlags(disk->info) & DiskFlag::Legacy) != 0; }

// A disk holds part of an array when its record names one. (Comparing the capacity and largest
// free block texts would call a free disk used whenever the disk keeps space for its metadata.)
bool HoldsAnArray(const PhysicalDisk* disk) { return devinfo::DiskArrayId(disk->info, 0) != 0; }

// The last present member disk of the array (for a composite one, of its present sub-arrays); 0 none.
uint32_t SourceDisk(RaidArray* array) {
  uint32_t source = 0;
  for (int m = 0; m < array->GetMemberCount(); ++m) {
    StorageDevice* member = array->GetMember(m);
    if (member == nullptr) continue;
    if (RaidLevel::IsComposite(array->level)) {
      if (member->identifier == "Offline Array") continue;
      auto* sub = static_cast<RaidArray*>(member);
      for (int d = 0; d < sub->GetMemberCount(); ++d) {
        StorageDevice* disk = sub->GetMember(d);
        if (disk != nullptr && disk->identifier != "Offline Disk" && disk->id != 0) source = disk->id;
      }
    } else if (member->identifier != "Offline Disk" && member->id != 0) {
      source = member->id;
    }
  }
  return source;
}

// The record of a broken array of the array page, its members found by serial number among the
// enabled disks; the broken array is deleted only when the record and every disk passed.
bool RecordFromArray(HttpRequest* request, ArrayRecoveryRecord* record, std::string& message) {
  RaidSystem* root = RaidSystem::GetInstance();
  std::string devid;
  request->GetParam("devid", &devid);
  const uint32_t arrayId = static_cast<uint32_t>(ParseIdSuffix(devid));
  RaidArray* array = arrayId != 0 ? root->FindArray(arrayId) : nullptr;
  if (array == nullptr) {
    message = kRecoverParameterError;
    return false;
  }
  const bool composite = RaidLevel::IsComposite(array->level);
  std::memset(record, 0, sizeof *record);
  const uint32_t source = SourceDisk(array);
  if (source == 0 || !arrayops::ReadRecordFromDisk(source, record) || DiskRecordProblem(*record) != nullptr) {
    message = kRecoverParameterError;
    return false;
  }
  int found = 0;
  for (int k = 0; k < record->memberCount; ++k) {
    const std::string serial = Serial(*record, k);
    PhysicalDisk* match = nullptr;
    for (int i = 0; i < root->DiskCount() && match == nullptr; ++i) {
      PhysicalDisk* disk = root->GetDisk(i);
      if (disk == nullptr || disk->id == 0 || (devinfo::DiskFlags(disk->info) & DiskFlag::Disabled) != 0) continue;
      if (disk->serialText == serial) match = disk;
    }
    if (match == nullptr) continue;
    ++found;
    std::memcpy(&record->memberIds[k], &match->id, sizeof match->id);
    const uint32_t owner = devinfo::DiskArrayId(match->info, 0);
    bool inOther = false;
    if (composite) {
      RaidArray* ownerArray = owner != 0 ? root->FindArray(owner) : nullptr;
      // An array's record carries a flag word at the disks' place too: a legacy array there is
      // read with the disk flag's name on purpose.
      inOther = ownerArray != nullptr && (devinfo::DiskFlags(ownerArray->info) & DiskFlag::Legacy) == 0 &&
                devinfo::ParentId(ownerArray->info) != arrayId;
    } else {
      inOther = !IsLegacy(match) && owner != 0 && owner != arrayId;
    }
    if (inOther) {
      message = kRecoverDisksInUse;
      return false;
    }
  }
  if (found < record->memberCount) {
    message = kRecoverDisksMissing;
    return false;
  }
  // Only the array the request names (or its composite parent) is removed.
  if (composite) {
    root->DeleteArray(arrayId);
  } else {
    for (int k = 0; k < record->memberCount; ++k) {
      PhysicalDisk* disk = root->FindDisk(MemberIdOf(*record, k));
      if (disk == nullptr || !HoldsAnArray(disk)) continue;
      const uint32_t owner = devinfo::DiskArrayId(disk->info, 0);
      RaidArray* ownerArray = owner != 0 ? root->FindArray(owner) : nullptr;
      // An array's record carries a flag word at the disks' place too: a legacy array there is
      // read with the disk flag's name on purpose.
      const bool named = owner == arrayId ||
                         (ownerArray != nullptr && devinfo::ParentId(ownerArray->info) == arrayId);
      if (named) {
        root->DeleteArray(owner);
        break;
      }
    }
  }
  root->Refresh();
  return true;
}

bool RecordFromList(HttpRequest* request, ArrayRecoveryRecord* record, std::string& message) {
  RaidSystem* root = RaidSystem::GetInstance();
  std::string text;
  // A slot that was not given, or not wholly a number, recovers nothing (it never reads as slot 0).
  request->GetParam("recover_id", &text);
  int slot = 0;
  if (!ReadFieldNumber("recover_id", text, 0, kRecoveryTableSlots - 1, &slot, &message)) return false;
  {
    SectionLockGuard guard(&RecoveryStateLock());
    std::memcpy(record, &RecoveryTable[slot], sizeof *record);
  }
  if (RecoveryRecordProblem(*record) != nullptr) {
    message = kRecoverParameterError;
    return false;
  }
  for (int k = 0; k < record->memberCount; ++k) {
    PhysicalDisk* disk = root->FindDisk(MemberIdOf(*record, k));
    if (disk == nullptr) {
      message = kRecoverDisksMissing;
      return false;
    }
    if (!IsLegacy(disk) && HoldsAnArray(disk)) {
      message = kRecoverDisksInUse;
      return false;
    }
  }
  return true;
}

// The record of the array made again goes onto its members as a re-creation writes it (op 2, no
// console lines).
void WriteRecordToMembers(RaidArray* array, const NvlCreateArrayParamsV3& params) {
  const ArrayRecoveryRecord record = arrayops::FillCreationRecord(array, arrayops::RequestFieldsV3(params));
  arrayops::WriteRecordToDisks(record, arrayops::RecordMembers(params), 2, false);
}

PageDocument* Answer(WebGuiHandler* handler, HttpRequest* request, bool fromArrayPage, int type,
                     const std::string& text) {
  PageDocument* doc = fromArrayPage ? ShowArrays(handler, request, false) : ShowRecoverList(handler, request);
  doc->AddMessage(type, text.c_str(), nullptr, nullptr);
  return doc;
}

}  // namespace

bool ReadRecoverForm(HttpRequest* request, NvlCreateArrayParamsV3* params, std::string& message, bool fromArrayPage) {
  std::memset(params, 0, sizeof *params);
  params->size = sizeof *params;
  ArrayRecoveryRecord record;
  if (!(fromArrayPage ? RecordFromArray(request, &record, message) : RecordFromList(request, &record, message))) {
    return false;
  }
  const uint8_t group = record.subArrayDisks;
  params->type = record.raidType;
  if (record.raidType == 10) params->r5_group = group;
  const size_t nameLength = std::min(strnlen(record.name, sizeof record.name), sizeof params->name - 1);
  std::memcpy(params->name, record.name, nameLength);
  params->sector_shift = record.sectorCode;
  params->block_code = static_cast<uint8_t>(record.blockShift | (record.raidType == 10 ? group << 4 : 0));
  params->flags = record.cachePolicyCode;
  params->member_count = record.memberCount;
  for (int i = 0; i < record.memberCount; ++i) params->members[i] = MemberIdOf(record, i);
  if (params->member_count == 0) {
    message = kRecoverParameterError;
    return false;
  }
  if (record.raidType == 10) {
    if (group == 0 || params->member_count < 2 * group) {
      message = kRecoverGroupError;
      return false;
    }
    params->member_count = static_cast<uint8_t>(params->member_count / group * group);
  }
  uint64_t capacity;
  std::memcpy(&capacity, &record.capacity, sizeof capacity);
  params->capacity = capacity;
  return true;
}

PageDocument* RecoverArray(WebGuiHandler* handler, HttpRequest* request, bool fromArrayPage) {
  RaidSystem* root = RaidSystem::GetInstance();
  if (!root->UsesInterfaceV3()) return CreateArrayPage(handler, request);
  NvlCreateArrayParamsV3 params;
  std::string message;
  if (!ReadRecoverForm(request, &params, message, fromArrayPage)) {
    return Answer(handler, request, fromArrayPage, kMessageError, message);
  }
  root = RaidSystem::GetInstance();
  const std::string problem = InitialiseDisks(root, arrayops::RecordMembers(params));
  if (!problem.empty()) return Answer(handler, request, fromArrayPage, kMessageError, problem);
  std::string text;
  if (!root->CheckCreateArrayDisksV3(&params, text)) {
    return Answer(handler, request, fromArrayPage, kMessageError, text);
  }
  const uint32_t created = root->CreateArrayV3(&params, true);
  const std::string result = root->GetResultText();
  if (IsValidDeviceId(created)) {
    root->Refresh();
    RaidArray* array = root->FindArray(created);
    if (array != nullptr && (devinfo::ArrayState(array->info) & ArrayStateBit::KeepsRecovery) != 0) {
      WriteRecordToMembers(array, params);
    }
  }
  const bool failed = !IsValidDeviceId(created);
  return Answer(handler, request, fromArrayPage, failed ? kMessageError : kMessageInfo, result);
}

PageDocument* RecoverFromArrayPage(WebGuiHandler* handler, HttpRequest* request) {
  return RecoverArray(handler, request, true);
}

}  // namespace zb
