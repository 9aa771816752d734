/*
 * Lists disks that need initialising, initialises the ticked ones, and starts or stops surface
 * checks. The three entry points share one pattern: validate the request, act through the model or
 * the check queue, then answer a page carrying the outcome. ShowInitDisks returns its own document
 * when it has disks to list; the other paths end at an array page. That page is built after the
 * action, so it can reflect the change.
 */
#include "server/pages/devices/disk_init_check.h"

#include <tinyxml2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/core/http/http_request.h"
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/text_utils.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_message.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_filter.h"
#include "server/model/device_record.h"
#include "server/model/diskcheck/check_disk.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/array_page.h"
#include "server/pages/devices/request_numbers.h"
#include "server/views/device_tree.h"
#include "server/views/disk_label.h"

namespace zb {

namespace {

constexpr int kFuncChkStart = CgiIdOf("ChkStart");
constexpr int kFuncChkStop = CgiIdOf("ChkStop");

PageDocument* ArrayPageWith(WebGuiHandler* handler, HttpRequest* request, int type, const std::string& text) {
  PageDocument* doc = ShowArrayPage(handler, request);
  // An empty text adds no message, whatever the type.
  if (!text.empty()) doc->AddMessage(type, text.c_str(), nullptr, nullptr);
  return doc;
}

}  // namespace

PageDocument* ShowInitDisks(WebGuiHandler* handler, HttpRequest* request) {
  auto* doc = new PageDocument(handler->tempDir + "initdisks.xml");
  doc->AddStylesheet("initdisks.xsl");
  tinyxml2::XMLElement* page = doc->CreateRoot();
  doc->SetTitle("Initialize Devices");
  tinyxml2::XMLElement* raid = doc->NewElement("nvl_raid");
  page->InsertEndChild(raid);
  // The first flag is the one a disk must have and the second the one it must not: uninitialised
  // disks are listed unless they are disabled.
  DeviceFlagFilter filter(DiskFlag::Uninitialized, DiskFlag::Disabled);
  tinyxml2::XMLElement* disks = BuildDisksXml(doc, &filter);
  raid->InsertEndChild(disks);
  // The list can be judged only once it is built, so the document is made first and dropped if no
  // disk passed the filter.
  if (disks->FirstChildElement("disk") != nullptr) return doc;
  // The document owns the elements created in it, so raid and disks go with it and must not be
  // used after this.
  delete doc;
  return ArrayPageWith(handler, request, kMessageError, "No devices need initializing.");
}

PageDocument* InitDisks(WebGuiHandler* handler, HttpRequest* request) {
  // Every tick is read whole: one that names no disk refuses the request, never dropped.
  std::vector<uint32_t> ids;
  std::string refusal;
  // Reading finishes before any disk is touched: with one bad tick among three, none of the three
  // is initialised.
  if (!request->ReadTickedIds("check_disk_", &ids, &refusal)) {
    return ArrayPageWith(handler, request, kMessageError, "Parameter error: " + refusal);
  }
  if (ids.empty()) {
    return ArrayPageWith(handler, request, kMessageError, "Parameter error: no disk is ticked; at least one disk must be ticked.");
  }
  int type = kMessageInfo;
  std::string text;
  for (uint32_t id : ids) {
    RaidSystem* root = RaidSystem::GetInstance();
    // A failure does not stop the loop, and the error type stays once set. The text is replaced on
    // each pass: if the second of three disks fails, the third disk's text is shown as an error.
    if (root->InitializeDevice(id) != 0) type = kMessageError;
    text = RaidSystem::GetInstance()->GetResultText();
  }
  return ArrayPageWith(handler, request, type, text);
}

PageDocument* CheckDiskAction(WebGuiHandler* handler, HttpRequest* request) {
  std::string text;
  // A func other than start or stop leaves the answer empty, so a valid disk then gets the array
  // page without a message.
  const int func = request->GetParam("func", &text) ? GetCgiId(text) : 0;
  const uint32_t id = request->GetParam("devid", &text) ? ParseDeviceId(text) : 0;
  int type = kMessageInfo;
  std::string answer;
  // Tested here as well as in ManageDevices, so that the function does not depend on its caller
  // for a usable id.
  if (!IsValidDeviceId(id)) {
    type = kMessageError;
    answer = "Parameter error.";
  } else {
    const PhysicalDisk* disk = RaidSystem::GetInstance()->FindDisk(id);
    // A disk the model does not know is labelled "?", but the request still goes on; the check
    // functions decide whether it can be served.
    const std::string label = "disk " + (disk != nullptr ? DiskLabel(*disk) : std::string("?"));
    if (func == kFuncChkStart) {
      // Without the field the check only reads; a value given must be 0 or 1.
      int fix = 0;
      std::string refusal;
      // The order of the tests matters: an absent field skips the parsing and leaves fix at 0,
      // while a value such as 2 is refused here, before StartCheckDisk can be reached.
      if (request->GetParam("fix", &text) && !ReadFieldNumber("fix", text, 0, 1, &fix, &refusal)) {
        type = kMessageError;
        answer = refusal;
      } else if (StartCheckDisk(id, 1, fix != 0 ? 1 : 0) == 0) {
        answer = "The surface check of " + label + " has been started.";
      } else {
        type = kMessageError;
        answer = "The surface check of " + label +
                 " was not started: the disk already has a check, cannot be read, or 16 checks are queued.";
      }
    } else if (func == kFuncChkStop) {
      // Zero means that a check was found and ended; any other result is reported as the disk
      // having none.
      if (StopCheckDisk(id) == 0) {
        answer = "The surface check of " + label + " has been stopped.";
      } else {
        type = kMessageError;
        answer = "The surface check of " + label + " was not stopped: the disk has no check.";
      }
    }
  }
  PageDocument* doc = ShowArrays(handler, request, false);
  if (!answer.empty()) doc->AddMessage(type, answer.c_str(), nullptr, nullptr);
  return doc;
}

}  // namespace zb
