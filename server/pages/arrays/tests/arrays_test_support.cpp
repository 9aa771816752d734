#include "server/pages/arrays/tests/arrays_test_support.h"

#include <cstring>

namespace arrays_test {

WebGuiHandler* Handler() {
  static WebGuiHandler* handler = new WebGuiHandler;
  return handler;
}

std::unique_ptr<HttpRequest> Request(const std::map<std::string, std::string>& params, int method) {
  auto request = std::make_unique<HttpRequest>();
  request->method = method;
  for (const auto& [name, value] : params) request->params[name] = value;
  return request;
}

SessionInfo Session(uint32_t rights) {
  SessionInfo session;
  session.sessionId = "test-session";
  std::strncpy(session.user.name, "tester", sizeof session.user.name - 1);
  session.user.rights = rights;
  return session;
}

std::vector<std::string> Messages(const PageDocument* doc) {
  std::vector<std::string> out;
  const tinyxml2::XMLElement* messages = doc->root ? doc->root->FirstChildElement("messages") : nullptr;
  for (const tinyxml2::XMLElement* m = messages ? messages->FirstChildElement("message") : nullptr; m;
       m = m->NextSiblingElement("message")) {
    out.push_back(std::string(m->Attribute("type") ? m->Attribute("type") : "?") + ": " +
                  (m->GetText() ? m->GetText() : ""));
  }
  return out;
}

const tinyxml2::XMLElement* At(const PageDocument* doc, const std::string& path) {
  const tinyxml2::XMLElement* e = doc->root;
  size_t start = 0;
  while (e != nullptr && start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    e = e->FirstChildElement(name.c_str());
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return e;
}

const tinyxml2::XMLElement* ArrayNamed(const PageDocument* doc, const std::string& name) {
  const tinyxml2::XMLElement* logicals = At(doc, "nvl_raid/logicals");
  for (const tinyxml2::XMLElement* a = logicals ? logicals->FirstChildElement("array") : nullptr; a;
       a = a->NextSiblingElement("array")) {
    const tinyxml2::XMLElement* n = a->FirstChildElement("name");
    if (n != nullptr && n->GetText() != nullptr && name == n->GetText()) return a;
  }
  return nullptr;
}

std::vector<std::string> DiskIds(const tinyxml2::XMLElement* disks) {
  std::vector<std::string> ids;
  for (const tinyxml2::XMLElement* d = disks ? disks->FirstChildElement("disk") : nullptr; d;
       d = d->NextSiblingElement("disk")) {
    ids.push_back(d->Attribute("id") ? d->Attribute("id") : "");
  }
  return ids;
}

}  // namespace arrays_test
