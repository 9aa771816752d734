// The cgi front of the web GUI: session check, driver switch, driver check, dispatch to the page
// handlers and delivery of their page documents.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "nvlio/nvlio.h"
#include "server/core/access/cgi_admission.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/driver/driver_reopen.h"
#include "server/core/http/http_response.h"
#include "server/core/render/accept_header.h"
#include "server/core/runtime/device_reads.h"
#include "server/core/runtime/locks_left_for_device_waits.h"
#include "server/core/runtime/driver_table.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/text_utils.h"
#include "server/core/web/health_summary.h"
#include "server/core/web/login_handler.h"
#include "server/core/web/page_answer.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/page_message.h"
#include "server/core/web/page_registry.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/diskcheck/check_disk.h"
#include "server/model/device_api.h"

namespace zb {

namespace {

constexpr const char* kAnonymousSession = "administrator";
constexpr const char* kTimeOutMessage = "Time out. Please login again.";
constexpr const char* kSessionEndedMessage = "Your session has ended. Please log in again.";
constexpr int kDriverNameBuffer = 32;
constexpr const char* kChangeByPostMessage =
    "Nothing was changed: an action is taken only from a form of these pages, not from a link or an address.";

// The page built by the handler registered for a cgi id, or null when the id has none (the answer
// is then the global view). The page families register their builders at start-up. Every builder
// runs under the dispatch lock.
PageDocument* Dispatch(WebGuiHandler* handler, int cgiId, HttpRequest* request, SessionInfo* session)
    REQUIRES(handler->dispatchLock) {
  PageBuilder builder = FindPage(cgiId);
  return builder != nullptr ? builder(handler, request, session) : nullptr;
}

// The answer while the driver cannot be used: the event poll's own answer for "ajaxgetevent.cgi"
// (it reports no change), the offline page for everything else.
PageDocument* OfflineAnswer(WebGuiHandler* handler, int cgiId, HttpRequest* request, SessionInfo* session)
    REQUIRES(handler->dispatchLock) {
  if (cgiId == kCgiAjaxGetEvent) {
    if (PageDocument* doc = Dispatch(handler, cgiId, request, session)) return doc;
  }
  return handler->ShowOffline(request);
}

// The driver switch that a request asks for with "switchname" and "switchid". Only a name and port
// of a driver instance in the driver table is followed; anything else, and the driver instance
// already served, changes nothing.
void SwitchDriver(HttpRequest* request) {
  std::string name;
  if (!request->GetParam("switchname", &name)) return;
  std::string idText;
  int id = 0;
  if (!request->GetParam("switchid", &idText) || !ParsePortNumber(idText, &id)) return;
  if (!SwitchTargetKnown(name, id)) return;
  int servedPort = 0;
  if (GetServerDriver(&servedPort) == name && servedPort == id) return;

  ServerState.suppressRefresh = 1;
  // Checks of the disks of the driver being left cannot go on under another one.
  StopAllCheckDisk();
  // Under the re-open lock: a re-open of the monitor must not set the old driver back.
  ChangeDriverUnderReopenLock([&] {
    int currentPort = 0;
    std::string current = GetServerDriver(&currentPort);
    if (name == "nvliop" || name != current) {
      DeviceApi::DevDeinit();
      SetServerDriver(name.c_str(), id);
      if (name == "nvliop") request->controllerIndex = 0;
    } else {
      if (id != currentPort) SetServerDriver(name.c_str(), id);
      ServerState.driverLost = 1;
    }
  });
}

// The page of a login that must wait before its password is checked, without a session.
PageDocument* WaitLoginPage(WebGuiHandler* handler, HttpRequest* request, bool* loggedIn) {
  *loggedIn = false;
  PageDocument* doc = handler->ShowLogin(request);
  if (doc != nullptr) {
    doc->AddMessage(1, kLoginWaitMessage, nullptr, nullptr);
    doc->SetSession(false, "");
  }
  return doc;
}

}  // namespace

PageDocument* WebGuiHandler::ThrottledLogin(CommClient* client, HttpRequest* request, bool* loggedIn) {
  const std::string peer = client->GetPeerAddress();
  const std::string group = client->OwnerGroup();
  std::string user;
  request->GetParam("user", &user);
  if (loginThrottle.Admit(group, user) > 0) {
    std::printf("Login refused (too many attempts) for user \"%s\" from %s (%s)\n",
                EscapeControlCharacters(user).c_str(), EscapeControlCharacters(peer).c_str(),
                EscapeControlCharacters(group).c_str());
    std::fflush(stdout);
    return WaitLoginPage(this, request, loggedIn);
  }
  int result = kLoginFailed;
  PageDocument* doc = Login(request, loggedIn, &result);
  if (*loggedIn || result == kLoginTooManySessions || result == kLoginInitialPasswordRemote) {
    // A right password (also one refused for a full table or from afar) is no guess.
    loginThrottle.Passed(group, user);
  } else {
    std::printf("Login failed for user \"%s\" from %s\n", EscapeControlCharacters(user).c_str(),
                EscapeControlCharacters(peer).c_str());
    std::fflush(stdout);
  }
  return doc;
}

bool WebGuiHandler::HandleCgi(CommClient* client, HttpRequest* request) {
  PendingPage page;
  BuildCgiPage(client, request, &page);
  return AnswerPending(client, *request, &page);
}

bool WebGuiHandler::AnswerPending(CommClient* client, const HttpRequest& request, PendingPage* page) {
  // Printed in memory: no page file is written and read back. A page a browser gets transformed is
  // printed without the blanks between its elements, which no stylesheet reads: a smaller text to
  // print, parse and walk (its HTML is the same).
  const bool toTransform = page->doc->HasStylesheet() && zb::render::RequestAcceptsHtml(request.rawText);
  const std::string xml = toTransform ? page->doc->CompactText() : page->doc->Text();
  const std::string contentType = GetContentType(page->doc->Path());
  page->doc.reset();
  return AnswerPage(client, request, xml, contentType, GetLogger());
}

void WebGuiHandler::BuildCgiPage(CommClient* client, HttpRequest* request, PendingPage* page) {
  SectionLockGuard guard(&dispatchLock);
  // An action's wait for the device it acts on leaves this lock (and the response lock) meanwhile.
  const LeftDuringDeviceWaits leftForWaits(&dispatchLock);
  // Whatever the page reads from devices behind the controllers, it waits about a second in all.
  DeviceWaitScope deviceWait;
  // An action is taken only when posted: a link, an image or a prefetch (of another site, or an
  // address kept in history) reads a page at most. Whatever a page builder reads, a request that is
  // not posted reaches it with the fields that choose a view only. Posts pass the other-site check
  // below. A page built again still says that it refused the change.
  const bool changeRefused = KeepOnlyReadingFields(request) || page->changeRefused;
  page->changeRefused = changeRefused;
  // A request that is not posted only shows, and waits for no device under these locks: its reads
  // ask and note their waits, which Respond makes once the locks are left before it builds the page
  // again (settled). A posted request, taken once, waits for the device it acts on (at most its
  // second) with the web front's locks left meanwhile (locks_left_for_device_waits.h).
  const DeviceWaitModeScope deviceMode(page->settled                                ? DeviceWaitMode::kSettled
                                       : request->method == HttpRequest::kMethodPost ? DeviceWaitMode::kWait
                                                                                     : DeviceWaitMode::kDefer);
  SessionInfo session;
  session.sessionId = kAnonymousSession;
  bool loggedIn = true;
  bool addSession = true;
  std::unique_ptr<PageDocument> doc;
  // Taken before the page is built: a change while it is built makes the next poll redraw it.
  const uint64_t changeNumber = PageChangeNumber();

  const int cgiId = GetCgiId(request->path);
  std::string func;
  const int funcId = request->GetParam("func", &func) ? GetCgiId(func) : 0;
  bool admitted = false;
  bool sessionChecked = false;

  if (!HostAllowed(*request) || (request->method == HttpRequest::kMethodPost && SentFromOtherSite(*request))) {
    // A page of another site reached us under its own name, or a page of another site posts here:
    // the login page, no session and nothing done.
    doc.reset(ShowLogin(request));
    loggedIn = false;
  } else if (cgiId == kCgiTray && AdmitLocalTray(client->GetPeerAddress(), request->host) &&
             !SentByWebPage(*request) && !FindLiveSession(*request, &session)) {
    // The local tray without a session of its own; a tray request that names a live session is
    // served with that session below (its uploads and driver switches need it). Removing storage
    // also needs the tray token, which only root and the tray group can read.
    session.sessionId = kAnonymousSession;
    std::string token;
    const bool removal = IsTrayRemoval(*request);
    const bool mayRemove = removal && request->GetParam("token", &token) && LocalTrayTokenMatches(token);
    session.user.rights = removal && !mayRemove ? 0 : LocalTrayRights();
    admitted = true;
  } else if (cgiId == kCgiLogin) {
    // A driver that came back is opened first: the data folder (and so the user file) it names is
    // the one the login is checked against, never the stand-in of a start without the driver.
    if (funcId == kFuncAuth && request->method == HttpRequest::kMethodPost && ServerState.driverLost.load() != 0) {
      (void)ReopenDriver();
    }
    if (funcId == kFuncAuth && request->method != HttpRequest::kMethodPost) {
      // A password never travels in an address: a login by GET checks nothing.
      doc.reset(ShowLogin(request));
      loggedIn = false;
    } else if (funcId == kFuncAuth) {
      doc.reset(ThrottledLogin(client, request, &loggedIn));
      addSession = !loggedIn;
    } else {
      std::string id;
      if (funcId == kFuncLogout && request->GetParam("userid", &id)) {
        session.sessionId = id;
        if (sessionManager) sessionManager->Logout(id);
      }
      doc.reset(ShowLogin(request));
      loggedIn = false;
    }
  } else if (!request->GetParam("userid", &session.sessionId)) {
    doc.reset(ShowLogin(request));
    loggedIn = false;
  } else {
    const int found = sessionManager ? sessionManager->FindSession(&session) : kSessionUnknown;
    if (found != kSessionFound) {
      doc.reset(ShowLogin(request));
      if (found == kSessionExpired && doc) doc->AddMessage(1, kTimeOutMessage, nullptr, nullptr);
      // An id the server does not know: logged out, ended by a restart, or mistyped.
      if (found != kSessionExpired && doc) doc->AddMessage(1, kSessionEndedMessage, nullptr, nullptr);
      loggedIn = false;
    } else {
      admitted = true;
      sessionChecked = true;
    }
  }

  if (admitted) {
    // Without the rights of its page an upload is removed at once.
    if (request->GetPendingUpload() && !(sessionChecked && (session.user.rights & UploadRightsMask(*request)) != 0)) {
      request->DiscardUpload();
    }
    if (cgiId != kCgiAjaxGetEvent && cgiId != kCgiSendDiagMail) SelectServedController(request);
    // A driver switch changes the controller of every user: only a logged-in user with the device
    // right may ask for it.
    if (sessionChecked && (session.user.rights & DeviceRights) != 0) SwitchDriver(request);

    // A driver that is not open (at start, or lost) is re-opened first; once it answers again the
    // request gets the page it asked for, so a client's command is never answered with another
    // page. While it stays away the offline answer is given (the page scripts' event poll is
    // answered even then: it reads nothing of the model).
    bool driverReady = DriverAnswers() && ServerState.driverLost.load() == 0;
    if (!driverReady) {
      if (ReopenDriver() == kReopenDone) {
        driverReady = true;
      } else {
        doc.reset(OfflineAnswer(this, cgiId, request, &session));
      }
    }
    if (driverReady) {
      char name[kDriverNameBuffer];
      std::memset(name, 0, sizeof name);
      if (nvl_get_driver_name(nullptr, name, sizeof name) < 0) {
        ServerState.driverLost = 1;
        doc.reset(OfflineAnswer(this, cgiId, request, &session));
      } else {
        if (request->controllerIndex >= DeviceApi::GetControllerCount(0) || request->controllerIndex < 0) {
          request->controllerIndex = 0;
        }
        ServerState.controllerIndex = request->controllerIndex;
        ServerState.suppressRefresh = 0;
        // An upload reaches its target only for a controller that exists, right before the page
        // that consumes it runs.
        if (const auto& upload = request->GetPendingUpload()) {
          if (upload->controller >= 0 && upload->controller < DeviceApi::GetControllerCount(0)) {
            request->CommitUpload();
          } else {
            request->DiscardUpload();
          }
        }
        doc.reset(Dispatch(this, cgiId, request, &session));
        // A page may end its own session (a password change): its answer goes out logged out.
        if (sessionChecked && sessionManager) {
          SessionInfo still;
          still.sessionId = session.sessionId;
          if (sessionManager->FindSession(&still) != kSessionFound) loggedIn = false;
        }
        // Every page with the frame's controller list tells what is wrong on the controller.
        tinyxml2::XMLElement* root = doc ? doc->RootElement() : nullptr;
        if (root != nullptr && root->FirstChildElement("adapters") != nullptr) AddHealthBlock(request, root);
      }
    }
  }
  // Every upload ends with its request, whatever the page made of it: none is left for a later one.
  request->DiscardUpload();
  request->RemoveCommittedUpload();

  if (!doc) doc.reset(Dispatch(this, kCgiGlobal, request, &session));
  // A server built without the global view answers with the login page.
  if (!doc) doc.reset(ShowLogin(request));
  if (changeRefused && loggedIn) doc->AddMessage(kMessageError, kChangeByPostMessage, nullptr, nullptr);
  // Only a page a browser draws carries the change number its poll sends back; the answers read by
  // programs (the console client, the polls) stay as they are.
  if (addSession) doc->SetSession(loggedIn, session.sessionId.c_str(), doc->HasStylesheet() ? changeNumber : 0);
  // Printed and answered by the caller once the locks are left.
  page->doc = std::move(doc);
}

}  // namespace zb
