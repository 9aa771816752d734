// Background task commands of an array: start, pause and abort rebuild, initialisation,
// verification and expansion or migration, and the stop of whichever task runs.
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/operation_results.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// These words complete the result texts of Start, Pause and AbortVerify: command 13 answered with
// 0 gives "Start expanding/migrating successfully."
constexpr char kRebuilding[] = "rebuilding";
constexpr char kInitializing[] = "initializing";
constexpr char kVerifying[] = "verifying";
constexpr char kTransforming[] = "expanding/migrating";
constexpr char kParameterError[] = "Parameter error.";

// Passes the id to the driver without looking it up in the model, so an unknown array is the
// driver's to answer. Returns that answer unchanged: 0 is success, anything else sets the failure
// text. Refresh runs in both cases.
int Start(RaidSystem* root, uint32_t array, uint32_t command, const char* word) {
  const int r = DeviceApi::SetArrayState(0, array, command);
  if (r == 0) {
    root->SetResultText("Start %s successfully.", word);
  } else {
    root->SetResultText("Failed to start %s.", word);
  }
  root->Refresh();
  return r;
}

// Same contract as Start, except that refresh false leaves the model as it was before the command.
int Pause(RaidSystem* root, uint32_t array, uint32_t command, const char* word, bool refresh) {
  const int r = DeviceApi::SetArrayState(0, array, command);
  if (r == 0) {
    root->SetResultText("Pause the %s successfully.", word);
  } else {
    root->SetResultText("Failed to pause the %s.", word);
  }
  if (refresh) root->Refresh();
  return r;
}

}  // namespace

// Rebuild and initialisation share command 1; only the word in the result text differs.
int RaidSystem::StartRebuild(uint32_t array) { return Start(this, array, 1, kRebuilding); }
int RaidSystem::StartInitialize(uint32_t array) { return Start(this, array, 1, kInitializing); }
int RaidSystem::StartTransform(uint32_t array) { return Start(this, array, 13, kTransforming); }
int RaidSystem::StartVerify(uint32_t array) { return Start(this, array, 4, kVerifying); }

int RaidSystem::PauseRebuild(uint32_t array, bool refresh) {
  RaidArray* object = FindArray(array);
  if (object == nullptr) {
    // Nothing was paused: never report success for an array nobody knows.
    SetResultText("%s", kParameterError);
    return kResultRefused;
  }
  // Chooses the wording only: command 2 is sent either way. The state is read before Pause, which
  // may refresh the model.
  const bool initializing = (devinfo::ArrayState(object->info) & ArrayStateBit::NeedsInit) != 0;
  return Pause(this, array, 2, initializing ? kInitializing : kRebuilding, refresh);
}

int RaidSystem::AbortVerify(uint32_t array, bool refresh) {
  const int r = DeviceApi::SetArrayState(0, array, 5);
  if (r == 0) {
    SetResultText("Abort the %s successfully.", kVerifying);
  } else {
    SetResultText("Failed to abort the %s.", kVerifying);
  }
  if (refresh) Refresh();
  return r;
}

// Sends command 8, whereas PauseRebuild sends 2 even when its text says "initializing".
int RaidSystem::PauseInitialize(uint32_t array, bool refresh) { return Pause(this, array, 8, kInitializing, refresh); }

int RaidSystem::PauseTransform(uint32_t array, bool refresh) { return Pause(this, array, 14, kTransforming, refresh); }

// The first matching flag decides, so an array with both Running and Verifying set gets
// PauseRebuild and its verification is not addressed. True means the driver answered 0; the called
// method has already set the result text.
bool RaidSystem::StopArrayTask(uint32_t array, bool refresh) {
  RaidArray* object = FindArray(array);
  if (object != nullptr) {
    if (object->HasFlags(ArrayStateBit::Running)) return PauseRebuild(array, refresh) == 0;
    if (object->HasFlags(ArrayStateBit::ForegroundInit)) return PauseInitialize(array, refresh) == 0;
    if (object->HasFlags(ArrayStateBit::Verifying)) return AbortVerify(array, refresh) == 0;
    if (object->HasFlags(ArrayStateBit::Transforming)) return PauseTransform(array, refresh) == 0;
  }
  // Reached for an unknown id and for an array with none of the four flags; no command was sent.
  SetResultText("%s", kParameterError);
  return false;
}

// Differs from StopArrayTask in that it always asks for a refresh and does not test Transforming:
// an array with only that flag ends in the parameter error. A non-null out receives 0 whatever the
// outcome.
bool RaidSystem::StopArrayTaskV1(uint32_t array, char* out) {
  if (out != nullptr) *out = 0;
  RaidArray* object = FindArray(array);
  if (object != nullptr) {
    if (object->HasFlags(ArrayStateBit::Running)) return PauseRebuild(array, true) == 0;
    if (object->HasFlags(ArrayStateBit::ForegroundInit)) return PauseInitialize(array, true) == 0;
    if (object->HasFlags(ArrayStateBit::Verifying)) return AbortVerify(array, true) == 0;
  }
  SetResultText("%s", kParameterError);
  return false;
}

}  // namespace zb
