/*
 * Validates the system form and writes it to the driver. ApplySystemSettings makes two passes over
 * the request: the first only checks ranges and can refuse the form, the second writes field by
 * field. A failed write does not stop the later ones; its label is collected and the answer lists
 * them all. Fields that were not sent are left as they are.
 */
#include "server/pages/settings/system_settings.h"

#include <cstring>
#include <string>

#include "nvlio/nvlio.h"
#include "server/core/http/http_request.h"
#include "server/core/web/page_message.h"
#include "server/core/runtime/audible_alarm.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/runtime/text_utils.h"
#include "server/model/device_api.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// One field of the system form: its request name, the setting it writes, its range.
struct Field {
  const char* request;
  const char* label;  // as the form names it
  // The lowest value is 0 for each field; a `high` of 1 also selects the "must be 0 or 1" wording.
  int high;
};

constexpr Field kAlarm{"alarm", "Audible alarm", 1};
constexpr Field kAutoRebuild{"autorebuild", "Auto rebuild", 1};
constexpr Field kReportCritical{"reportCriticalRAIDtoOS", "Report critical arrays", 1};
constexpr Field kContinueOnError{"rebcononerr", "Continue rebuilding on error", 1};
constexpr Field kPriority{"RebuildPriority", "Rebuild priority", 100};
constexpr Field kSpindown{"MAID", "Spin-down time", 255};
// The order decides which bad field is named: with "alarm" 2 and "MAID" 300 the answer speaks of
// the alarm only. A field missing from this list would not be range-checked before the writes
// begin.
constexpr const Field* kFields[] = {&kAlarm, &kAutoRebuild, &kReportCritical, &kContinueOnError, &kPriority, &kSpindown};

// The value of a present field; false when the field is missing.
bool Present(HttpRequest* request, const Field& field, int* out) {
  std::string text;
  if (request == nullptr || !request->GetParam(field.request, &text)) return false;
  return ParseBoundedDecimal(text, 0, field.high, out);
}

// A write of a driver parameter: true when the driver took it.
bool WriteParameter(const char* name, uint8_t value, uint8_t access, uint8_t state, uint8_t controller = 0) {
  NvlControllerParameter parameter;
  std::memset(&parameter, 0, sizeof parameter);
  // The record was zeroed, so copying at most size minus one bytes keeps the name terminated.
  std::strncpy(parameter.name, name, sizeof parameter.name - 1);
  parameter.value = value;
  parameter.access = access;
  parameter.state = state;
  parameter.controller = controller;
  return SetControllerParameter(nullptr, &parameter) == 0;
}

// Builds a comma-separated list, for example "Audible alarm, Spin-down time".
void NoteFailure(std::string* failed, const char* label) {
  if (!failed->empty()) *failed += ", ";
  *failed += label;
}

}  // namespace

int RebuildPriorityStep(uint8_t value) {
  if (value >= 88) return 100;
  if (value >= 68) return 75;
  if (value >= 38) return 50;
  if (value >= 13) return 25;
  return 0;
}

SystemSettingsAnswer ApplySystemSettings(HttpRequest* request) {
  // Nothing is written unless every field that was sent fits.
  for (const Field* field : kFields) {
    std::string text;
    int value = 0;
    if (request != nullptr && request->GetParam(field->request, &text) &&
        !ParseBoundedDecimal(text, 0, field->high, &value)) {
      const std::string range = field->high == 1 ? " must be 0 or 1" : " must be a whole number from 0 to " +
                                                                          std::to_string(field->high);
      return {kMessageError, field->label + range + "; nothing was changed."};
    }
  }
  RaidSystem* model = RaidSystem::GetInstance();
  std::string failed;
  int value = 0;
  if (Present(request, kAlarm, &value)) {
    // The form's 1 means off, so the driver gets the reverse value. The controllers are told only
    // after the driver has accepted it.
    if (SetAudibleAlarm(nullptr, value == 0 ? 1 : 0) == 0) {
      SendAudibleAlarm(static_cast<uint8_t>(value));
    } else {
      NoteFailure(&failed, kAlarm.label);
    }
  }
  const auto write = [&](const Field& field, const char* name, uint8_t byte, uint8_t access, uint8_t state) {
    if (!WriteParameter(name, byte, access, state)) NoteFailure(&failed, field.label);
  };
  if (model->AutoRebuildState() > 0 && Present(request, kAutoRebuild, &value)) {
    write(kAutoRebuild, "Auto Rebuild", static_cast<uint8_t>(value), 2, 1);
  }
  // Unlike auto rebuild, priority and spin-down, this field and the next are written without
  // asking the model's state first.
  if (Present(request, kReportCritical, &value)) {
    write(kReportCritical, "Report Critical RAID to OS", static_cast<uint8_t>(value), 2, 1);
  }
  if (Present(request, kContinueOnError, &value)) {
    write(kContinueOnError, "Continue Rebuilding on Error", static_cast<uint8_t>(value), 2, 1);
  }
  if (model->RebuildPriorityState() > 0 && Present(request, kPriority, &value)) {
    // The step is stored, not the number sent: a request of 60 writes 50.
    write(kPriority, "Rebuild Priority", static_cast<uint8_t>(RebuildPriorityStep(static_cast<uint8_t>(value))), 1, 0);
  }
  if (model->SpindownState() > 0 && Present(request, kSpindown, &value)) {
    bool all = true;
    const int controllers = model->ControllerCount();
    // The bound of 256 keeps the index within the one-byte controller number.
    for (int k = 0; k < controllers && k < 256; ++k) {
      // The write stands left of `&& all`, so the remaining controllers are still written after
      // one has failed.
      all = WriteParameter("Spindown Idle Disk (minutes)", static_cast<uint8_t>(value), 1, 1, static_cast<uint8_t>(k)) && all;
    }
    if (!all) NoteFailure(&failed, kSpindown.label);
  }
  if (!failed.empty()) return {kMessageError, "These settings could not be written: " + failed + "."};
  return {kMessageInfo, "The system settings have been saved."};
}

}  // namespace zb
