// The steps that making a new array and making the destination of a transformation share: the form
// in which the record reaches the driver, and the report once the driver has answered.
//
// The driver builds RAID 0/1 as a RAID 1 and RAID 5/0 as a RAID 0 of its groups, a JBOD has no
// stripe block, and the cache option flags of some levels are dropped, by the record's use and by
// whether the controller keeps options per level. Header-only; the functions change the caller's
// record in place and run on the thread of the root's operation.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "server/model/array_naming.h"
#include "server/model/array_ops_support.h"
#include "server/model/device_record.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"

namespace zb {

namespace creation {

// Whose cache option flags are dropped when the controller keeps no options per level. RAID 0/1's
// are dropped in every rule but kKept, whatever the controller keeps.
enum class FlagRule {
  kKept,          // none (the third-generation create record)
  kRaid0,         // RAID 0's (the earlier create and transform records)
  kRaid0AndJbod,  // RAID 0's and JBOD's (the capacity question, the third-generation transform)
};

// Rewrites `record` (NvlCreateArrayParams or NvlCreateArrayParamsV3, after the checks) into the
// form sent to the driver.
template <class Params>
void ToDriverForm(Params& record, bool perTypeOptions, FlagRule rule) {
  const bool dropOptions = rule != FlagRule::kKept && !perTypeOptions;
  switch (record.type) {
    case 1:
      if (dropOptions) record.flags = 0;
      break;
    case 7:
      record.block_code = 0;
      if (dropOptions && rule == FlagRule::kRaid0AndJbod) record.flags = 0;
      break;
    case 9:
      if (rule != FlagRule::kKept) record.flags = 0;
      record.type = 2;
      break;
    case 10: record.type = 1; break;
    default: break;
  }
}

// How one kind of creation reports its outcome.
struct Report {
  const char* what;    // put before the level in the texts: "" or "OCE/ORLM destination "
  bool writeRecord;    // writes the creation record to the members of an array that keeps recovery records
  bool describeDisks;  // members as DescribeMemberDisks gives them (else DescribeMemberPorts)
  bool notify;         // success is posted as a notification (else as an event)
};

// After the driver's answer `id` to the creation `params` of `members`: refreshes the model, sets
// the result text ("<what><level> Array '<name>' has been created successfully (<members>)." or
// "Failed to create <what><level> array.") and posts it for `controller` ('I' or 'E'). Returns the
// new array's id, 0 when the model holds no array of that id. The level a failure names is read
// from the record as FailedLevel reads it (which may shift its block byte).
template <class Params>
uint32_t Finish(RaidSystem* root, Params* params, uint32_t id, const std::vector<uint32_t>& members,
                uint8_t controller, const Report& report) {
  root->Refresh();
  RaidArray* array = IsValidDeviceId(id) ? root->FindArray(id) : nullptr;
  if (array == nullptr) {
    int group = 0;
    if constexpr (std::is_same_v<Params, NvlCreateArrayParamsV3>) group = params->r5_group;
    const int level = arrayops::FailedLevel(*params, group);
    root->SetResultText("Failed to create %s%s array.", report.what, CreateLevelName(level));
    const std::string text = root->GetResultText();
    RaidSystem::PostEvent(controller, 'E', text.c_str());
    return 0;
  }
  const std::string levelText = array->levelText;
  const std::string name = array->identifier;
  if (report.writeRecord && (devinfo::ArrayState(array->info) & ArrayStateBit::KeepsRecovery)) {
    arrayops::WriteCreationRecord(root, id, params->type, arrayops::RecordName(*params), members);
  }
  std::string described;
  int counter = 1;
  const int count = static_cast<int>(members.size());
  if (report.describeDisks) {
    root->DescribeMemberDisks(members.data(), count, &counter, described);
  } else {
    root->DescribeMemberPorts(members.data(), count, &counter, described);
  }
  root->SetResultText("%s%s Array '%s' has been created successfully (%s).", report.what, levelText.c_str(),
                      name.c_str(), described.c_str());
  const std::string text = root->GetResultText();
  if (report.notify) {
    RaidSystem::PostNotification(controller, 'I', text.c_str());
  } else {
    RaidSystem::PostEvent(controller, 'I', text.c_str());
  }
  return id;
}

}  // namespace creation

}  // namespace zb
