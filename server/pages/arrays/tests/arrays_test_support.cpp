/*
 * Drives the array pages without a web server: it builds a request and a session in memory, hands
 * them to ManageArrays with one shared handler, and reads the returned page as an XML tree. Arrman
 * joins these steps, and Messages, At and ArrayNamed pick out what a test compares. The handler
 * and the simulated machine are shared by the whole program, so what one test leaves there is
 * visible to the next unless it is emptied or reloaded.
 */
#include "server/pages/arrays/tests/arrays_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "nvlio/nvlsim.h"
#include "server/pages/arrays/array_manager.h"

namespace zb {

namespace arrays_test {

WebGuiHandler* Handler() {
  // Created on first use and never deleted, so its destructor does not run at program exit.
  static WebGuiHandler* handler = new WebGuiHandler;
  return handler;
}

void EmptyRings() {
  WebGuiHandler* h = Handler();
  EventRecord r;
  while (h->PopRecentEvent(&r)) {
  }
  auto note = std::make_unique<NotificationRecord>();
  while (h->PopNotification(note.get())) {
  }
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
  // strncpy fills the rest of the range with zeros, so the short name is terminated.
  std::strncpy(session.user.name, "tester", sizeof session.user.name - 1);
  session.user.rights = rights;
  return session;
}

std::unique_ptr<PageDocument> Arrman(const std::map<std::string, std::string>& params, uint32_t rights) {
  auto request = Request(params);
  SessionInfo session = Session(rights);
  return std::unique_ptr<PageDocument>(ManageArrays(Handler(), request.get(), &session));
}

std::vector<std::string> Messages(const PageDocument* doc) {
  std::vector<std::string> out;
  const tinyxml2::XMLElement* messages = doc->root ? doc->root->FirstChildElement("messages") : nullptr;
  for (const tinyxml2::XMLElement* m = messages ? messages->FirstChildElement("message") : nullptr; m;
       m = m->NextSiblingElement("message")) {
    // A message without a type shows as "?" and one without text keeps an empty tail, so neither
    // is dropped from the count.
    out.push_back(std::string(m->Attribute("type") ? m->Attribute("type") : "?") + ": " +
                  (m->GetText() ? m->GetText() : ""));
  }
  return out;
}

const tinyxml2::XMLElement* At(const PageDocument* doc, const std::string& path) {
  const tinyxml2::XMLElement* e = doc->root;
  size_t start = 0;
  // Each pass descends one name. For "nvl_raid/logicals" the first slash is at 8, so the next name
  // starts at 9; the last name has no slash and ends the loop. A missing child makes the element
  // null and stops the walk.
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
    // A disk without an id still adds an empty entry, so the size of the list equals the number of
    // disks.
    ids.push_back(d->Attribute("id") ? d->Attribute("id") : "");
  }
  return ids;
}

std::string Show() {
  std::vector<char> out(1 << 20);
  nvlsim_show(out.data(), out.size());
  return std::string(out.data());
}

std::string ShowLine(const std::string& needle) {
  const std::string text = Show();
  const size_t at = text.find(needle);
  if (at == std::string::npos) return "<none>";
  // On the first line rfind finds no line end and returns npos, and adding 1 wraps that to 0, the
  // start of the text.
  const size_t start = text.rfind('\n', at) + 1;
  return text.substr(start, text.find('\n', at) - start);
}

uint32_t DiskId(const char* serial) {
  uint32_t id = 0;
  EXPECT_EQ(nvlsim_find_disk(serial, &id), 0) << serial;
  return id;
}

std::string Hex(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", id);
  return text;
}

}  // namespace arrays_test

}  // namespace zb
