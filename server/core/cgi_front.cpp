// The cgi front of the web GUI, in its first form: until sessions and the page handlers are
// wired in, every cgi request is answered with the login page ("login.xml", stylesheet
// "login.xsl", title "Login") and a session block that says login "no".
#include <unistd.h>

#include <memory>
#include <string>

#include "server/core/http_response.h"
#include "server/core/page_document.h"
#include "server/core/web_gui_handler.h"

bool WebGuiHandler::HandleCgi(CommClient* client, HttpRequest* request) {
  SectionLockGuard guard(&dispatchLock);
  std::string sessionId = "administrator";
  request->GetParam("userid", &sessionId);
  std::unique_ptr<PageDocument> doc(ShowLogin(request));
  doc->SetSession(false, sessionId.c_str());
  doc->SaveFile();
  bool keep = ServeFile(client, doc->Path(), request->keepAlive);
  unlink(doc->Path().c_str());
  return keep;
}
