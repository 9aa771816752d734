/*
 * Shows the spin-up page and, for two funcs, first sends a setting to the ticked disks.
 * ManageStagger decides on the func, tests the rights and calls SetDiskSpinup, which takes its
 * targets from SelectedSpinupDisks. Its paths all end in ShowStagger, which refreshes the model
 * and builds a new document, so a message can be added only after that call.
 */
#include "server/pages/devices/stagger_page.h"

#include <tinyxml2.h>

#include <cstring>
#include <string>

#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_message.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_api.h"
#include "server/model/device_filter.h"
#include "server/model/device_record.h"
#include "server/model/raid_system.h"
#include "server/pages/devices/request_numbers.h"
#include "server/views/device_tree.h"

namespace zb {

namespace {

constexpr int kFuncSpinupEnable = CgiIdOf("spinupenable");
constexpr int kFuncSpinupDisable = CgiIdOf("spinupdisable");
constexpr uint32_t kHiddenDiskFlags = DiskFlag::Disabled | DiskFlag::Sas;  // disabled and SAS disks are not listed

}  // namespace

// The id is in the parameter's name and its value is ignored: "spinup_disk_1a" gives 0x1a. A
// suffix that cannot be read becomes 0 in ParseDeviceId and is dropped by IsValidDeviceId.
std::vector<uint32_t> SelectedSpinupDisks(HttpRequest* request) {
  static const std::string prefix = "spinup_disk_";
  std::vector<uint32_t> ids;
  for (const auto& [name, value] : request->params) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const uint32_t id = ParseDeviceId(name);
    if (IsValidDeviceId(id)) ids.push_back(id);
  }
  return ids;
}

int SetDiskSpinup(HttpRequest* request, int value) {
  int refused = 0;
  for (uint32_t id : SelectedSpinupDisks(request)) {
    NvlDeviceSettings settings;
    std::memset(&settings, 0, sizeof settings);
    // The mask names spin-up as the one setting to change; the fields not set here stay zero.
    settings.mask = NVL_SET_SPINUP;
    settings.spinup = static_cast<uint8_t>(value == 1 || value == 2 ? value : 0);
    // A refusal is counted and the loop goes on, so the remaining disks are still sent the
    // setting.
    if (DeviceApi::SetDeviceInfoV2(0, id, &settings) != 0) ++refused;
  }
  return refused;
}

PageDocument* ShowStagger(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  root->RefreshWhenChanged();
  const int controller = request->controllerIndex;
  auto* doc = new PageDocument(handler->tempDir + "stagger.xml");
  AttachStylesheet(doc, "staggerman.xsl");
  tinyxml2::XMLElement* page = doc->CreateRoot();
  doc->SetTitle("Stagger Management");
  tinyxml2::XMLElement* raid = doc->NewElement("nvl_raid");
  raid->SetAttribute("active_ctl", 0);
  raid->SetAttribute("active_enc", -1);
  raid->SetAttribute("active_dev", -1);
  page->InsertEndChild(raid);
  raid->InsertEndChild(BuildControllersXml(doc, 1, controller));
  // When CrossController() holds, the list is not bound to one controller; otherwise the filter
  // also takes the current controller's number.
  if (root->CrossController()) {
    DeviceFlagFilter filter(0, kHiddenDiskFlags);
    raid->InsertEndChild(BuildDisksXml(doc, &filter));
  } else {
    ControllerFlagFilter filter(controller, 0, kHiddenDiskFlags);
    raid->InsertEndChild(BuildDisksXml(doc, &filter));
  }
  AddPageFrameBlocks(request, page);
  return doc;
}

PageDocument* ManageStagger(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  std::string func;
  const int id = request->GetParam("func", &func) ? GetCgiId(func) : 0;
  // Any other func only shows the page, so viewing needs no right.
  if (id != kFuncSpinupEnable && id != kFuncSpinupDisable) return ShowStagger(handler, request);
  // A null session counts as having no rights.
  const uint32_t rights = session != nullptr ? session->user.rights : 0;
  if ((rights & DeviceRights) == 0) {
    PageDocument* doc = ShowStagger(handler, request);
    doc->AddMessage(kMessageError, "Insufficient privilege!", nullptr, nullptr);
    return doc;
  }
  // The setting goes out before the page is built, so that ShowStagger's refresh comes after the
  // change.
  const int refused = SetDiskSpinup(request, id == kFuncSpinupEnable ? 2 : 1);
  PageDocument* doc = ShowStagger(handler, request);
  if (refused > 0) {
    const std::string text = "Failed to change the spin-up setting of " + std::to_string(refused) +
                             (refused == 1 ? " disk." : " disks.");
    doc->AddMessage(kMessageError, text.c_str(), nullptr, nullptr);
  }
  return doc;
}

}  // namespace zb
