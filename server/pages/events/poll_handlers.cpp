#include "server/pages/events/poll_handlers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "nvlio/nvlio.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/enclosure_runner.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_api.h"
#include "server/model/diskcheck/check_disk.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/views/check_disk_view.h"

namespace zb {

namespace {


PageDocument* StartPoll(WebGuiHandler* handler, const char* file, tinyxml2::XMLElement** root) {
  auto* doc = new PageDocument(handler->tempDir + file);
  *root = doc->CreateRoot();
  doc->SetTitle("Ajax Event");
  return doc;
}

}  // namespace

PageDocument* AjaxGetEvent(WebGuiHandler* handler, HttpRequest* request, SessionInfo*) {
  tinyxml2::XMLElement* root = nullptr;
  PageDocument* doc = StartPoll(handler, "ajaxgetevent.xml", &root);
  std::string func;
  const int funcId = request != nullptr && request->GetParam("func", &func) ? GetCgiId(func) : 0;
  std::printf("AjaxGetEvent ID:%d, flag:%d\n", funcId, EventsChanged.load());
  std::fflush(stdout);
  int answer = 0;
  std::string drawn;
  const uint64_t now = PageChangeNumber();
  if (request != nullptr && request->GetParam("change", &drawn)) {
    // A page that names the change number it was drawn with hears whether it moved since; the
    // notice of other pollers is left alone, so every page redraws once per change.
    answer = drawn != std::to_string(now) ? 1 : 0;
  } else if (funcId == kCgiAjaxGetEvent) {
    EventsChanged.store(0);
  } else {
    const int old = EventsChanged.exchange(0);
    answer = old == 1 || old == 2 ? old : 0;
  }
  // An open enclosure page asks for a new reading of the properties at each poll, without waiting:
  // a reading that shows another state moves the change number, and a later poll hears of it.
  std::string enclosure;
  if (request != nullptr && request->GetParam("enclosure", &enclosure)) AskEnclosureListing();
  root->InsertEndChild(TextElement(doc, "event_id", answer));
  root->InsertEndChild(TextElement(doc, "change", std::to_string(now).c_str()));
  return doc;
}

PageDocument* AjaxCheckDiskTime(WebGuiHandler* handler, HttpRequest*, SessionInfo*) {
  tinyxml2::XMLElement* root = nullptr;
  PageDocument* doc = StartPoll(handler, "checkdisktime.xml", &root);
  if (!DriverSupportsDiskCheck()) return doc;
  RaidSystem* model = RaidSystem::GetInstance();
  if (model == nullptr) return doc;
  for (int i = 0;; ++i) {
    PhysicalDisk* disk = model->GetDisk(i);
    if (disk == nullptr) break;
    if (disk->id == 0) continue;
    CheckDiskJob job;
    if (GetCheckDiskStatus(disk->id, &job) != 0 || job.state != CheckDiskState::Running) continue;
    tinyxml2::XMLElement* check = doc->NewElement("checkdisk");
    char text[32];
    std::snprintf(text, sizeof text, "%u", job.progress);
    check->InsertEndChild(TextElement(doc, "process", text));
    std::snprintf(text, sizeof text, "%x", disk->id);
    check->InsertEndChild(TextElement(doc, "diskid", text));
    const int seconds = disk->GetRemainingSeconds();
    if (seconds != -1 && seconds >= 0) {
      std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
      check->InsertEndChild(TextElement(doc, "remaining_time", text));
    }
    root->InsertEndChild(check);
  }
  return doc;
}

}  // namespace zb
