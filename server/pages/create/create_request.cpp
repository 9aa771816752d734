/*
 * Carries out a create request in stages: parse the form, check the members, initialise disks,
 * create the array, then finish it. One CreateOutcome passes through the stages by reference; a
 * stage that fails puts its error there and the later ones are skipped, so the page shows the
 * first reason. Form errors and failed member checks are found before a disk is initialised, as
 * that step is not undone. CreateArrayPage picks the path by interface generation, and only the
 * third-generation path goes on to DV mode and the recovery record here.
 */
#include "server/pages/create/create_request.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/core/http/http_request.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_message.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/array_ops_support.h"
#include "server/model/array_recovery.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/array_page.h"
#include "server/pages/arrays/dv_margin.h"
#include "server/pages/create/create_params.h"
#include "server/pages/create/dv_fields.h"

namespace zb {

namespace {

// Every member of the record is a disk the model knows; checked before any disk is touched.
template <class Params>
bool AllMembersExist(RaidSystem* root, const Params& params, CreateOutcome& out) {
  for (int i = 0; i < params.member_count; ++i) {
    if (root->FindDisk(params.members[i]) == nullptr) return out.Fail("Disk does not exist.");
  }
  return true;
}

// Initialises the members that need it, in the record's order.
template <class Params>
bool InitialiseMembers(RaidSystem* root, const Params& params, CreateOutcome& out) {
  const std::string problem = InitialiseDisks(root, arrayops::RecordMembers(params));
  // Fail returns false, so the expression is true only when there is no problem text.
  return problem.empty() || out.Fail(problem);
}

// Writes the creation record of a new third-generation array onto each member disk of the
// request; the record carries the request's group size and sector-size code, so that a recovery
// re-creates the array with the sector size it had.
void WriteRecoveryRecord(RaidArray* array, const NvlCreateArrayParamsV3& params) {
  const ArrayRecoveryRecord record = arrayops::FillCreationRecord(array, arrayops::RequestFieldsV3(params));
  arrayops::WriteRecordToDisks(record, arrayops::RecordMembers(params), 1, true);
}

// Kind 1 addresses the array by its operating-system target, kind 2 by its device id. The
// parameters are sent only after the switch returned 0; with another kind the result stays -1 and
// nothing is sent. A failure is not reported back, so the request still answers with the
// creation's success text.
void ApplyDvMode(const RaidSystem* root, RaidArray* array, int first, int second) {
  int result = -1;
  if (root->DvModeKind() == 1) result = DeviceApi::SetDvModeBySlot(0, devinfo::OsTarget(array->info), 1);
  if (root->DvModeKind() == 2) result = DeviceApi::SetDvModeByDevice(0, array->id, 1);
  if (result == 0) DeviceApi::SetDvModeParameters(0, first, first, second, second);
}

// Steps of a third-generation creation after the form is read.
void CreateV3(RaidSystem* root, HttpRequest* request, CreateOutcome& out) {
  NvlCreateArrayParamsV3 params;
  // The parser writes its refusal straight into the outcome's text, so only the message type is
  // left to set.
  if (!ParseCreateParamsV3(request, &params, out.text)) {
    out.type = kMessageError;
    return;
  }
  int dvMode = 0, margin = 0, first = 0, second = 0;
  bool dvFound = false;
  if (root->DvModeKind() != 0) {
    // Read before the members are prepared, so a bad margin is refused while the disks are still
    // untouched.
    if (!ReadDvModeFields(request, &dvMode, &margin, out.text)) {
      out.type = kMessageError;
      return;
    }
    // A margin off the grid is no error: dvFound stays false and the array is created without DV
    // mode. The lookup uses the count after RAID 5/0 trimming, so 7 disks in groups of 3 are
    // looked up as 6.
    if (dvMode != 0) dvFound = LookupDvMarginOnGrid(params.type, params.member_count, margin, &first, &second);
  }
  if (!PrepareCreateMembers(root, params, out)) return;
  const uint32_t id = root->CreateArrayV3(&params, false);
  if (!IsValidDeviceId(id)) {
    out.Fail(root->GetResultText());
    return;
  }
  // Copied before the later model calls, so that the answer carries the creation's own text.
  const std::string success = root->GetResultText();
  // Brings the model up to date first, so that the lookup below can find the new array.
  root->Refresh();
  RaidArray* array = root->FindArray(id);
  if (array == nullptr) return;
  if (dvMode == 1 && dvFound) ApplyDvMode(root, array, first, second);
  if (devinfo::ArrayState(array->info) & ArrayStateBit::KeepsRecovery) WriteRecoveryRecord(array, params);
  out.text = success;
}

}  // namespace

std::string InitialiseDisks(RaidSystem* root, const std::vector<uint32_t>& disks) {
  for (uint32_t id : disks) {
    // Looked up afresh in each round, because initialising an earlier disk rebuilds the objects
    // and a pointer kept from before would no longer hold.
    PhysicalDisk* disk = root->FindDisk(id);
    if (disk == nullptr) return "Disk does not exist.";
    // Either flag is enough to need initialising; a disk with neither is left as it is.
    if ((devinfo::DiskFlags(disk->info) & (DiskFlag::Uninitialized | DiskFlag::Legacy)) == 0) continue;
    // The model rebuilds its disk objects while it initialises: keep the texts first.
    const std::string name = disk->identifier;
    const std::string location = disk->locationText;
    if (root->InitializeDevice(id) != 0) {
      char text[512];
      std::snprintf(text, sizeof text, "Failed to initialize device '%s' (%s).", name.c_str(), location.c_str());
      return text;
    }
  }
  return "";
}

bool PrepareCreateMembers(RaidSystem* root, const NvlCreateArrayParamsV3& params, CreateOutcome& out) {
  std::string reason;
  if (!AllMembersExist(root, params, out)) return false;
  if (!root->CheckCreateArrayDisksV3(&params, reason)) return out.Fail(reason);
  return InitialiseMembers(root, params, out);
}

bool PrepareCreateMembers(RaidSystem* root, const NvlCreateArrayParams& params, CreateOutcome& out) {
  std::string reason;
  if (!AllMembersExist(root, params, out)) return false;
  if (!root->CheckCreateArrayDisks(&params, reason)) return out.Fail(reason);
  return InitialiseMembers(root, params, out);
}

void CreateEarlierGeneration(RaidSystem* root, HttpRequest* request, bool readDvFields, CreateOutcome& out) {
  NvlCreateArrayParams params;
  // Both earlier generations fill the same record type, so only the parser differs and the steps
  // after it are shared.
  const bool parsed = !root->UsesInterfaceV1() ? ParseCreateParams(request, &params, out.text)
                                             : ParseCreateParamsV1(request, &params, out.text);
  if (!parsed) {
    out.type = kMessageError;
    return;
  }
  if (readDvFields && root->DvModeKind() != 0) {
    int dvMode = 0, margin = 0;
    // The two values go no further than this block; they are read for the sake of the refusal.
    if (!ReadDvModeFields(request, &dvMode, &margin, out.text)) {
      out.type = kMessageError;
      return;
    }
  }
  if (!PrepareCreateMembers(root, params, out)) return;
  const uint32_t id = root->CreateArray(&params);
  if (!IsValidDeviceId(id)) out.type = kMessageError;
  // The model's text serves both results; the type set above tells whether it is shown as an
  // error.
  out.text = root->GetResultText();
}

// Makes the file-local function callable from other sources.
void WriteNewArrayRecoveryRecord(RaidArray* array, const NvlCreateArrayParamsV3& params) {
  WriteRecoveryRecord(array, params);
}

PageDocument* CreateArrayPage(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  CreateOutcome out;
  if (root->UsesInterfaceV3()) {
    CreateV3(root, request, out);
  } else {
    CreateEarlierGeneration(root, request, true, out);
  }
  // Done once here, so that texts from the parsers, the model and InitialiseDisks all pass through
  // it. Each double quote becomes one space.
  std::replace(out.text.begin(), out.text.end(), '"', ' ');
  return ShowArraysWith(handler, request, out.type, out.text);
}

}  // namespace zb
