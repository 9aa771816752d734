/*
 * Turns web requests into controller settings and answers the message to show. Rebuild priority
 * and auto rebuild take the same path: read the numbers, ask the model whether the setting may be
 * changed, then write a named parameter record through WriteParameter. The alarm goes another way:
 * it looks up the enclosure's address, builds a 13-byte frame and sends it as a device job, which
 * can go on after the page has been answered.
 */
#include "server/pages/devices/controller_actions.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nvlio/nvlio.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/web/page_device_job.h"
#include "server/core/web/page_message.h"
#include "server/model/raid_system.h"
#include "server/pages/devices/request_numbers.h"

namespace zb {

namespace {

// Writes a controller parameter record as this page fills it: 0 on success.
int WriteParameter(const char* name, uint8_t access, int controller, int value) {
  NvlControllerParameter parameter;
  std::memset(&parameter, 0, sizeof parameter);
  // Copying at most one byte less than the field into a zeroed record keeps the name terminated,
  // even if it had to be cut.
  std::strncpy(parameter.name, name, sizeof parameter.name - 1);
  parameter.value = static_cast<uint8_t>(value);
  parameter.access = access;
  parameter.state = 1;
  parameter.controller = static_cast<uint8_t>(controller);
  return SetControllerParameter(nullptr, &parameter);
}

// The request frame of the alarm setting for the enclosure processor at `address`.
struct __attribute__((packed)) AlarmFrame {
  uint8_t controller;
  uint8_t bus;
  uint8_t target;
  uint8_t address;
  uint8_t command;
  uint8_t buffer;
  uint8_t length[3];
  uint8_t offset[3];
  uint8_t value;
};
// The frame is sent as raw bytes, so its layout is the message. These checks stop the build if a
// changed field moves the address, command, length, offset or value.
static_assert(sizeof(AlarmFrame) == 13, "alarm frame is 13 bytes");
static_assert(offsetof(AlarmFrame, address) == 3 && offsetof(AlarmFrame, command) == 4, "alarm frame head");
static_assert(offsetof(AlarmFrame, length) == 6 && offsetof(AlarmFrame, offset) == 9, "alarm frame range");
static_assert(offsetof(AlarmFrame, value) == 12, "alarm frame data");

}  // namespace

int RebuildPriorityStepOf(int value) {
  // Tested from the top, so the first bound reached decides: 88 gives 100, 87 gives 75, 67 gives
  // 50, 13 gives 25 and 12 gives 0.
  if (value >= 88) return 100;
  if (value >= 68) return 75;
  if (value >= 38) return 50;
  if (value >= 13) return 25;
  return 0;
}

DeviceMessage SetRebuildPriority(HttpRequest* request) {
  const DeviceMessage failed{kMessageError, "Failed to change Rebuild Priority."};
  int controller = 0;
  int value = 0;
  std::string refusal;
  // The second number is read only if the first was good, so the refusal text names the first
  // problem found.
  if (!request->ReadNumberParam("conid", 0, 255, &controller, &refusal) ||
      !request->ReadNumberParam("RebuildPriority", 0, 100, &value, &refusal)) {
    return {kMessageError, failed.text + " " + refusal};
  }
  // Any state but 1 ends here with the plain failure text, before anything is written.
  if (RaidSystem::GetInstance()->RebuildPriorityState() != 1) return failed;
  if (WriteParameter("Rebuild Priority", 1, controller, RebuildPriorityStepOf(value)) != 0) return failed;
  return {kMessageInfo, ""};
}

DeviceMessage SetAutoRebuild(HttpRequest* request) {
  const DeviceMessage failed{kMessageError, "Failed to change Auto Rebuild."};
  int controller = 0;
  std::string text, refusal;
  if (!request->ReadNumberParam("conid", 0, 255, &controller, &refusal)) return {kMessageError, failed.text + " " + refusal};
  // Presence alone counts, as with a form checkbox: "autorebuild=0" also switches it on.
  const int value = request->GetParam("autorebuild", &text) ? 1 : 0;
  if (RaidSystem::GetInstance()->AutoRebuildState() != 1) return failed;
  if (WriteParameter("Auto Rebuild", 2, controller, value) != 0) return failed;
  return {kMessageInfo, "Auto Rebuild has been changed."};
}

DeviceMessage SetEnclosureAlarm(HttpRequest* request) {
  const DeviceMessage failed{kMessageError, "Failed to set Alarm."};
  std::string text, refusal;
  uint32_t controller = 0;
  int enclosure = 0;
  if (!request->ReadIdParam("ControlId", 255, &controller, &refusal) ||
      !request->ReadNumberParam("EnclosureId", 0, 255, &enclosure, &refusal)) {
    return {kMessageError, failed.text + " " + refusal};
  }

  NvlEnclosureInfoV4 info;
  std::memset(&info, 0, sizeof info);
  uint8_t address = 0;
  // The newer call is tried first because it reports the processor's address; the low byte of that
  // is used, so 0x152 would become 0x52.
  if (nvl_get_enclosure_info_v4(static_cast<int>(controller), enclosure, &info) == 0) {
    address = static_cast<uint8_t>(info.address & 0xFF);
  } else {
    // Cleared again so that nothing the failed call may have left in the record can pass for the
    // flags tested next.
    std::memset(&info, 0, sizeof info);
    // The older record gives no address here, so the enclosure number serves as one. A failed call
    // or flags other than 1 ends with an empty message, and nothing is sent.
    if (nvl_get_enclosure_info_v3(static_cast<int>(controller), enclosure, &info) != 0 || info.flags != 1) return {};
    address = static_cast<uint8_t>(enclosure);
  }
  const bool on = request->GetParam("alarm", &text) && text == "1";
  // The last byte is inverted: alarm on sends 0, off sends 1. The length bytes {0, 0, 1} match
  // that single value byte.
  AlarmFrame frame{static_cast<uint8_t>(controller), 0x00, 0x04, address, 0x3B, 0x25, {0, 0, 1}, {0, 0, 0},
                   static_cast<uint8_t>(on ? 0 : 1)};
  const auto outcome = [](int result) {
    return std::string(result == 0 ? "Alarm has been set successfully." : "Failed to set Alarm.");
  };
  int result = -1;
  // The frame is captured by value because the job may outlive this call. The result is read only
  // when the job ended in time; otherwise the same outcome function words the later log entry.
  const bool ended = RunPageDeviceJob(
      I2cBusLane(static_cast<int>(controller)),
      [frame] {
        uint8_t reply[1] = {};
        uint32_t replyLength = 0;
        return nvl_i2c_transaction(reinterpret_cast<const uint8_t*>(&frame), sizeof frame, reply, sizeof reply,
                                   &replyLength);
      },
      outcome, static_cast<uint8_t>(controller), DeviceWaitLeftMs(), &result);
  if (!ended) return {kMessageInfo, kEnclosureAlarmStarted};
  return {result == 0 ? kMessageInfo : kMessageError, outcome(result)};
}

}  // namespace zb
