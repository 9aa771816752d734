/*
 * Dispatches the actions of the device page. ManageDevices turns "func" into a number, tests the
 * user's rights, reads the disk id and then runs one branch. A branch either returns a page of its
 * own or leaves a DeviceMessage, which is added to the array page built at the end. Failures
 * inside the model travel as its result text, which ModelError picks up, so it must be read before
 * another operation replaces it. Registration also connects the disk views to the surface check
 * table.
 */
#include "server/pages/devices/device_manager.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_message.h"
#include "server/core/web/page_registry.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/diskcheck/check_disk.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/array_page.h"
#include "server/pages/devices/controller_actions.h"
#include "server/pages/devices/disk_init_check.h"
#include "server/pages/devices/firmware_update.h"
#include "server/pages/devices/port_picture.h"
#include "server/pages/devices/request_numbers.h"
#include "server/pages/devices/stagger_page.h"
#include "server/pages/devices/vz_firmware.h"
#include "server/views/check_disk_view.h"

namespace zb {

namespace {

constexpr int kCgiGraphic = CgiIdOf("graphic.cgi");
constexpr int kCgiStagger = CgiIdOf("staggeredspinup.cgi");

namespace Func {
// These are compile-time constants because the switch in ManageDevices uses them as case labels;
// two equal values would not compile there.
constexpr int ShowInitDisks = CgiIdOf("ShowInitDisks"), InitDisks = CgiIdOf("InitDisks"), ChangeReadAhead = CgiIdOf("ChangeReadAhead"), ChangeWriteCache = CgiIdOf("ChangeWriteCache"), ChangeTCQ = CgiIdOf("ChangeTCQ"),
              ChangeNCQ = CgiIdOf("ChangeNCQ"), LEDOn = CgiIdOf("LEDOn"), LEDOff = CgiIdOf("LEDOff"), UpgradeFirmware = CgiIdOf("UpgradeFirmware"), UpgradevzFirmware = CgiIdOf("UpgradevzFirmware"), UnplugDisk = CgiIdOf("UnplugDisk"),
              ChkStart = CgiIdOf("ChkStart"), ChkStop = CgiIdOf("ChkStop"), ChkRfresh = CgiIdOf("ChkRfresh"), Rescan = CgiIdOf("Rescan"), SetRebuildPriority = CgiIdOf("SetRebuildPriority"), SetAutorebuild = CgiIdOf("SetAutorebuild"),
              SetEnclosureAlarm = 96;
}

// The model's text of the last operation, as an error.
DeviceMessage ModelError() { return {kMessageError, RaidSystem::GetInstance()->GetResultText()}; }

DeviceMessage ChangeCacheOption(uint32_t id, uint32_t option) {
  // The call names the disk and the option bit but no wanted state, so the request carries none
  // either. Zero means success.
  if (RaidSystem::GetInstance()->SetDiskCacheOption(id, option) != 0) return ModelError();
  return {};
}

DeviceMessage SetLocateLight(uint32_t id, bool on) {
  NvlVdevSettings settings;
  // Zeroed first so that the fields not set below go to the driver as 0.
  std::memset(&settings, 0, sizeof settings);
  settings.tag0 = 0;
  settings.tag1 = 5;
  settings.tag2 = 1;
  settings.policy = on ? 1 : 0;
  if (DeviceApi::SetVdevInfo(0, id, &settings) == 0) return {};
  RaidSystem* root = RaidSystem::GetInstance();
  // This request goes to the device interface directly, so the failure text is first stored in the
  // model, where ModelError then reads it: "Failed to turn the locate light on."
  root->SetResultText("Failed to turn the locate light %s.", on ? "on" : "off");
  return ModelError();
}

// The disk element's view of a disk's check, from the check table (an ended check is read once).
bool ReadCheckSlot(uint32_t deviceId, CheckDiskView* out) {
  CheckDiskJob job;
  // On failure the view is left untouched, and the caller learns from false that there is no check
  // to show.
  if (GetCheckDiskStatus(deviceId, &job) != 0) return false;
  out->state = job.state;
  // Held at 100 for the percentage display: a progress of 130 shows as 100.
  out->progressPercent = static_cast<int>(job.progress > 100 ? 100 : job.progress);
  out->badSectors = job.badSectorsFound;
  return true;
}

}  // namespace

PageDocument* ManageDevices(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  std::string text;
  // A request without "func" counts as 0, skips the rights test and just gets the array page.
  const int func = request->GetParam("func", &text) ? GetCgiId(text) : 0;
  if (func > 0) {
    const uint32_t rights = session != nullptr ? session->user.rights : 0;
    // One matching bit of DeviceRights is enough. Without a session the rights are 0, so a known
    // action is refused before its parameters are read.
    if ((rights & DeviceRights) == 0) {
      return ShowArraysWith(handler, request, kMessageError, "Insufficient privilege!");
    }
  }
  // A missing "devid" becomes 0, which is not a valid id. The disk branches test this flag and
  // otherwise fall through to the plain array page without a message.
  const uint32_t id = request->GetParam("devid", &text) ? ParseDeviceId(text) : 0;
  const bool disk = IsValidDeviceId(id);
  RaidSystem* root = RaidSystem::GetInstance();
  DeviceMessage message;
  switch (func) {
    case Func::Rescan:
      root->Rescan();
      break;
    case Func::ShowInitDisks:
      // Branches that return here build the whole answer themselves and bypass the message
      // handling below the switch.
      return ShowInitDisks(handler, request);
    case Func::InitDisks:
      return InitDisks(handler, request);
    case Func::ChangeReadAhead:
      if (disk) message = ChangeCacheOption(id, 0x10);
      break;
    case Func::ChangeWriteCache:
      if (disk) message = ChangeCacheOption(id, 0x08);
      break;
    case Func::ChangeTCQ:
      if (disk) message = ChangeCacheOption(id, 0x02);
      break;
    case Func::ChangeNCQ:
      if (disk) message = ChangeCacheOption(id, 0x04);
      break;
    case Func::LEDOn:
    case Func::LEDOff:
      if (disk) message = SetLocateLight(id, func == Func::LEDOn);
      break;
    case Func::UnplugDisk:
      // RemoveDevice answers true for success, unlike the calls above, where 0 is success.
      if (disk && !root->RemoveDevice(id)) message = ModelError();
      break;
    case Func::ChkStart:
    case Func::ChkStop:
      // The handler reads "func" and "devid" from the request again, so it needs no arguments for
      // them.
      if (disk) return CheckDiskAction(handler, request);
      break;
    case Func::SetRebuildPriority:
      message = SetRebuildPriority(request);
      break;
    case Func::SetAutorebuild:
      message = SetAutoRebuild(request);
      break;
    case Func::SetEnclosureAlarm:
      message = SetEnclosureAlarm(request);
      break;
    case Func::UpgradeFirmware:
      // The session is passed on because the settings page shown there depends on the user's
      // rights.
      return UpgradeFirmware(handler, request, session);
    case Func::UpgradevzFirmware:
      message = UpdateVzFirmware(request);
      break;
    case Func::ChkRfresh:
    default:
      break;
  }
  // Built after the action, so that the page can show the state it left.
  PageDocument* doc = ShowArrays(handler, request, false);
  // A default DeviceMessage has no text, so a successful cache or light change adds nothing to the
  // page.
  if (!message.text.empty()) doc->AddMessage(message.type, message.text.c_str(), nullptr, nullptr);
  return doc;
}

void RegisterDevicePages() {
  RegisterPage(kCgiDevman, ManageDevices);
  RegisterPage(kCgiGraphic, ShowGraphic);
  RegisterPage(kCgiStagger, ManageStagger);
  // The views reach the check table through this callback; without it the disk elements would have
  // no source for a check's state and progress from here.
  SetCheckDiskStatusReader(ReadCheckSlot);
}

}  // namespace zb
