/*
 * Turns one XML answer into the session and message fields that the getters return. Parse clears
 * the results of the previous call before it reads anything, so an object can be reused and a
 * failed call never leaves an old login behind.
 */
#include "shell/http/page_reply.h"

namespace zb::client {

std::string ElementText(const tinyxml2::XMLElement* element) {
  std::string text;
  if (!element) return text;
  for (const tinyxml2::XMLNode* n = element->FirstChild(); n; n = n->NextSibling()) {
    // Only direct text children count; text inside a nested element is left out.
    if (const tinyxml2::XMLText* t = n->ToText()) text += t->Value();
  }
  return text;
}

std::string TrimBlanks(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

bool PageReply::Parse(const std::string& body, std::string* error) {
  hasSession_ = loggedIn_ = false;
  sessionId_.clear();
  messages_.clear();
  doc_.Clear();
  if (doc_.Parse(body.data(), body.size()) != tinyxml2::XML_SUCCESS) {
    if (error) *error = std::string("the answer is not well-formed XML (") + doc_.ErrorStr() + ")";
    return false;
  }
  const tinyxml2::XMLElement* root = doc_.RootElement();
  if (!root || std::string(root->Name()) != "nvl_keepwell_page") {
    if (error) *error = "the answer is not a page of the management server";
    return false;
  }
  if (const tinyxml2::XMLElement* session = root->FirstChildElement("session")) {
    // A session block without "login" counts as no session, and its id is not read.
    if (const tinyxml2::XMLElement* login = session->FirstChildElement("login")) {
      hasSession_ = true;
      sessionId_ = TrimBlanks(ElementText(session->FirstChildElement("session_id")));
      // "yes" with a blank or missing id is not a login. The id is trimmed first, so one made of
      // blanks counts as empty.
      loggedIn_ = TrimBlanks(ElementText(login)) == "yes" && !sessionId_.empty();
    }
  }
  if (const tinyxml2::XMLElement* list = root->FirstChildElement("messages")) {
    for (const tinyxml2::XMLElement* m = list->FirstChildElement("message"); m; m = m->NextSiblingElement("message")) {
      // Attribute() gives null when the attribute is missing, and a std::string must not be built
      // from null.
      const char* type = m->Attribute("type");
      messages_.push_back({type ? type : "", TrimBlanks(ElementText(m))});
    }
  }
  return true;
}

}  // namespace zb::client
