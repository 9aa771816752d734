// The local tray's event poll answered without waiting behind a page (WebGuiHandler::BuildTrayDrain).
#include <string>

#include "server/core/access/cgi_admission.h"
#include "server/core/driver/driver_reopen.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/server_state.h"
#include "server/core/web/tray_frame.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

constexpr const char* kTraySession = "administrator";

}  // namespace

TrayFrame WebGuiHandler::BuildKeptTrayFrame(HttpRequest* request) {
  SectionLockGuard dispatch(&dispatchLock);
  const TrayFrameKey key = ReadTrayFrameKey(*request);
  TrayFrame frame;
  frame.interfaceV3 = RaidSystem::GetInstance()->UsesInterfaceV3();
  frame.text = BuildTrayFrame(request);
  trayFrames_.Keep(key, frame);
  return frame;
}

bool WebGuiHandler::BuildTrayDrain(CommClient* client, HttpRequest* request, PendingPage* page) {
  const EventDrainBuilder drain = FindEventDrain();
  if (drain == nullptr || GetCgiId(request->path) != kCgiTray) return false;
  std::string value;
  if (!request->GetParam("func", &value) || GetCgiId(value) != kFuncGetEvent || !request->GetParam("queue", &value)) {
    return false;
  }
  // Only the tray itself (a post with its token) empties the queue here; anyone else's request is
  // the front's, which lets it read the queue but not take from it.
  if (request->method != HttpRequest::kMethodPost || !CarriesTrayToken(*request)) return false;
  // A tray with a session of its own, an upload, or anything the front would refuse or treat
  // otherwise takes the front's way.
  if (request->GetParam("userid", &value) || request->GetPendingUpload() || !HostAllowed(*request) ||
      SentFromOtherSite(*request) ||
      !AdmitLocalTray(client->GetPeerAddress(), request->host) || SentByWebPage(*request)) {
    return false;
  }
  // A driver to be opened again, or a driver switch that waits for its first page, is the front's.
  if (!DriverAnswers() || ServerState.driverLost.load() != 0 || ServerState.suppressRefresh.load() != 0 ||
      !HasNotificationRing()) {
    return false;
  }
  // The frame (and the interface generation, read with it under the dispatch lock) before any
  // record leaves a ring: the older pages of interface generations below 3 are the front's.
  const uint64_t changeNumber = PageChangeNumber();  // as the front: before the page is built
  TrayFrameKey key = ReadTrayFrameKey(*request);
  TrayFrame frame;
  if (!trayFrames_.Find(key, &frame)) frame = BuildKeptTrayFrame(request);
  if (!frame.interfaceV3) return false;
  std::unique_ptr<PageDocument> doc(drain(this, request));
  if (!doc) return false;
  // The key again after the records left the rings: an event's model change is made before its
  // record enters a ring, so a frame kept from before it no longer matches and is built anew.
  if (!trayFrames_.Find(ReadTrayFrameKey(*request), &frame)) frame = BuildKeptTrayFrame(request);
  AppendTrayFrame(doc.get(), frame.text);
  doc->SetSession(true, kTraySession, changeNumber);
  page->doc = std::move(doc);
  return true;
}

}  // namespace zb
