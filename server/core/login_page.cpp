// The login page in its least form: "login.xml" with the stylesheet "login.xsl" and the title
// "Login". The management pages add their shared blocks to it.
#include "server/core/page_document.h"
#include "server/core/web_gui_handler.h"

PageDocument* WebGuiHandler::ShowLogin(HttpRequest*) {
  auto* doc = new PageDocument(tempDir + "login.xml");
  doc->AddStylesheet("login.xsl");
  doc->CreateRoot();
  doc->SetTitle("Login");
  return doc;
}
