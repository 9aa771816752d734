// The login page: "login.xml", the answer to every request without a valid session. The cgi front
// and the login action add their messages and the session block.
#include "server/core/http/http_request.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/web_gui_handler.h"

namespace zb {

PageDocument* WebGuiHandler::ShowLogin(HttpRequest* request) {
  auto* doc = new PageDocument(tempDir + "login.xml");
  AttachStylesheet(doc, "login.xsl");
  tinyxml2::XMLElement* root = doc->CreateRoot();
  doc->SetTitle("Login");
  AddFlashSupport(request, root);
  AddDriverList(request, root);
  return doc;
}

}  // namespace zb
