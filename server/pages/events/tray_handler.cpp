/*
 * Routes a tray request by its func parameter to the page builder that owns the work: events, disk
 * removal or array removal, with the array page as the answer to the rest. The document that
 * builder returns is passed on as it is.
 */
#include "server/pages/events/tray_handler.h"

#include <string>

#include "server/core/http/http_request.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/web/page_registry.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/arrays/array_page.h"
#include "server/pages/events/event_page.h"

namespace zb {

namespace {


}  // namespace

PageDocument* ServeTray(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  std::string func;
  const int funcId = request != nullptr && request->GetParam("func", &func) ? GetCgiId(func) : 0;
  switch (funcId) {
    case kFuncGetEvent:
      return ManageEvents(handler, request, session);
    case kFuncUnplugDisk: {
      // The device page owns the removal of a disk; it is reached through the front's table.
      PageBuilder devices = FindPage(kCgiDevman);
      // The table gives null when no device page is registered; the array page then answers.
      if (devices != nullptr) return devices(handler, request, session);
      return ShowArrays(handler, request, false);
    }
    case kFuncUnplugArray:
      return ManageArrays(handler, request, session);
    default:
      return ShowArrays(handler, request, false);
  }
}

}  // namespace zb
