/*
 * Builds a small skip.xml document whose autoskip element holds a name and a url for the skip.xsl
 * stylesheet. ShowSkipPage fills them from a cgi id and a controller index, so index 2 gives
 * "/2/global.cgi"; the caller owns the returned document.
 */
#include "server/core/web/login_handler.h"

#include "server/core/runtime/driver_table.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"

namespace zb {

PageDocument* BuildSkipPage(const std::string& tempDir, const std::string& name,
                            const std::string& url) {
  auto* doc = new PageDocument(tempDir + "skip.xml");
  doc->AddStylesheet("skip.xsl");
  tinyxml2::XMLElement* root = doc->CreateRoot();
  tinyxml2::XMLElement* skip = doc->NewElement("autoskip");
  skip->InsertEndChild(TextElement(doc, "name", name.c_str()));
  skip->InsertEndChild(TextElement(doc, "url", url.c_str()));
  root->InsertEndChild(skip);
  return doc;
}

PageDocument* ShowSkipPage(const std::string& tempDir, int controllerIndex, int cgiId) {
  const std::string url = "/" + std::to_string(controllerIndex) + "/global.cgi";
  return BuildSkipPage(tempDir, GetCgiName(cgiId), url);
}

int LoginControllerIndex() {
  const DriverRecord* record = ServedDriverRecord();
  // Ordinal 1 gives index 0, the same index as when no driver record is served.
  return record != nullptr ? record->driverOrdinal - 1 : 0;
}

}  // namespace zb
