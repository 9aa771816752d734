#include "server/core/web/login_handler.h"

#include <memory>

#include "server/core/access/cgi_admission.h"
#include "server/core/access/session_manager.h"
#include "server/core/http/http_request.h"
#include "server/core/web/page_document.h"
#include "server/core/web/web_gui_handler.h"

namespace zb {

PageDocument* WebGuiHandler::Login(HttpRequest* request, bool* loggedIn, int* loginResult) {
  std::string password;
  std::string user;
  if (request != nullptr) {
    request->GetParam("pwd", &password);
    request->GetParam("user", &user);
  }
  auto session = std::make_unique<LoginSession>();
  // From this machine: a loopback peer that also named a loopback host (a page of another site that
  // had its name point here reaches the loopback too, but under its own name).
  const bool fromLoopback =
      request != nullptr && IsLoopbackPeer(request->peerAddress) && IsLoopbackHost(request->host);
  const int result = sessionManager != nullptr ? sessionManager->Login(user, password, session.get(), fromLoopback)
                                               : kLoginFailed;
  if (loggedIn != nullptr) *loggedIn = false;
  if (loginResult != nullptr) *loginResult = result;
  PageDocument* doc = nullptr;
  std::string sessionId;
  if (result != kLoginOk) {
    doc = ShowLogin(request);
    if (doc != nullptr) {
      const char* message = result == kLoginTooManySessions        ? kLoginRefusedMessage
                            : result == kLoginInitialPasswordRemote ? kInitialPasswordRemoteMessage
                                                                    : kLoginFailedMessage;
      doc->AddMessage(1, message, nullptr, nullptr);
    }
  } else {
    if (loggedIn != nullptr) *loggedIn = true;
    sessionId = session->sessionId;
    session.release();  // the manager owns it now
    doc = ShowSkipPage(tempDir, LoginControllerIndex(), 1);
  }
  if (doc != nullptr) doc->SetSession(result == kLoginOk, sessionId.c_str());
  return doc;
}

}  // namespace zb
