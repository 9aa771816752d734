#include "server/pages/settings/system_settings.h"

#include <cstring>
#include <string>

#include "nvlio/nvlio.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/runtime/text_utils.h"
#include "server/model/device_api.h"
#include "server/model/raid_system.h"

namespace {

// The decimal value of a present field kept within 0..255; false when the field is missing.
bool ReadByte(HttpRequest* request, const char* field, uint8_t* out) {
  std::string text;
  if (request == nullptr || !request->GetParam(field, &text)) return false;
  const int value = DecimalAtoi(text);
  *out = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
  return true;
}

void WriteParameter(const char* name, uint8_t value, uint8_t access, uint8_t state, uint8_t controller = 0) {
  NvlControllerParameter parameter;
  std::memset(&parameter, 0, sizeof parameter);
  std::strncpy(parameter.name, name, sizeof parameter.name - 1);
  parameter.value = value;
  parameter.access = access;
  parameter.state = state;
  parameter.controller = controller;
  SetControllerParameter(nullptr, &parameter);
}

void SendAlarmToControllers(uint8_t value) {
  const int count = DeviceApi::GetControllerCount(0);
  for (int i = 0; i < count && i < 256; ++i) {
    const uint8_t request[5] = {static_cast<uint8_t>(i), 0x02, 0x02, 0x01, value};
    uint8_t reply[4] = {};
    uint32_t length = 0;
    nvl_i2c_transaction(request, sizeof request, reply, 0, &length);  // no reply; failures ignored
  }
}

}  // namespace

int RebuildPriorityStep(uint8_t value) {
  if (value >= 88) return 100;
  if (value >= 68) return 75;
  if (value >= 38) return 50;
  if (value >= 13) return 25;
  return 0;
}

void ApplySystemSettings(HttpRequest* request) {
  RaidSystem* model = RaidSystem::GetInstance();
  uint8_t value = 0;
  if (ReadByte(request, "alarm", &value)) {
    if (SetAudibleAlarm(nullptr, value == 0 ? 1 : 0) == 0) SendAlarmToControllers(value);
  }
  if (model->autoRebuildState > 0 && ReadByte(request, "autorebuild", &value)) {
    WriteParameter("Auto Rebuild", value, 2, 1);
  }
  if (ReadByte(request, "reportCriticalRAIDtoOS", &value)) WriteParameter("Report Critical RAID to OS", value, 2, 1);
  if (ReadByte(request, "rebcononerr", &value)) WriteParameter("Continue Rebuilding on Error", value, 2, 1);
  if (model->rebuildPriorityState > 0 && ReadByte(request, "RebuildPriority", &value)) {
    WriteParameter("Rebuild Priority", static_cast<uint8_t>(RebuildPriorityStep(value)), 1, 0);
  }
  if (model->spindownState > 0 && ReadByte(request, "MAID", &value)) {
    const int controllers = model->controllerCount;
    for (int k = 0; k < controllers && k < 256; ++k) {
      WriteParameter("Spindown Idle Disk (minutes)", value, 1, 1, static_cast<uint8_t>(k));
    }
  }
}
