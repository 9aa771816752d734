// The login page: "login.xml", the answer to every request without a valid session. The cgi front
// and the login action add their messages and the session block.
#include "server/core/http_request.h"
#include "server/core/page_document.h"
#include "server/core/web_gui_handler.h"
#include "server/pages/page_frame.h"

PageDocument* WebGuiHandler::ShowLogin(HttpRequest* request) {
  auto* doc = new PageDocument(tempDir + "login.xml");
  AttachStylesheet(doc, "login.xsl");
  tinyxml2::XMLElement* root = doc->CreateRoot();
  doc->SetTitle("Login");
  AddFlashSupport(request, root);
  AddDriverList(request, root);
  return doc;
}
