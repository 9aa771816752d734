// The offline page: "offline.xml", shown instead of every page while the device library or the
// driver cannot be used. Its stylesheet never takes the "old_" prefix and it reads nothing of the
// storage model.
#include "server/core/http/http_request.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/web_gui_handler.h"

namespace zb {

PageDocument* WebGuiHandler::ShowOffline(HttpRequest* request) {
  auto* doc = new PageDocument(tempDir + "offline.xml");
  doc->AddStylesheet("offline.xsl");
  tinyxml2::XMLElement* root = doc->CreateRoot();
  doc->SetTitle("offline");
  tinyxml2::XMLElement* raid = doc->NewElement("nvl_raid");
  char driver[36];
  CopyDriverName(driver);
  raid->InsertEndChild(TextElement(doc, "Info", driver));
  root->InsertEndChild(raid);
  AddAdapterList(request, root);
  return doc;
}

}  // namespace zb
