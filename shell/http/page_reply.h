// The XML page documents the server answers with, as the clients read them.
//
// A reply is parsed with the XML library, so every entity and character reference in texts and
// attributes is decoded. Every answer of the web GUI's cgi front carries a session block
// ("session" under the root "nvl_keepwell_page", with "login" and "session_id"); a reply without it
// is a protocol error, which callers must keep apart from a refused or lost login. Messages are the
// root's "messages/message" elements with their "type" attribute.
// A PageReply is a value owned by its caller; one thread at a time.
#pragma once

#include <tinyxml2.h>

#include <string>
#include <vector>

namespace zb::client {

struct ServerMessage {
  std::string type;  // "error", "warn", "info", "confirm"
  std::string text;
};

// The concatenated text children of an element (CDATA included); "" for null.
std::string ElementText(const tinyxml2::XMLElement* element);

// Blanks, tabs, CR and LF cut from both ends.
std::string TrimBlanks(const std::string& text);

class PageReply {
 public:
  // Parses `body`. False, with a reason in *error, when it is not well-formed XML or its root is
  // not "nvl_keepwell_page".
  bool Parse(const std::string& body, std::string* error);

  const tinyxml2::XMLElement* Root() const { return doc_.RootElement(); }

  // True when the root holds a "session" element with a "login" child.
  bool HasSession() const { return hasSession_; }
  // True when the session block says "yes" and names a non-empty session id.
  bool LoggedIn() const { return loggedIn_; }
  const std::string& SessionId() const { return sessionId_; }
  const std::vector<ServerMessage>& Messages() const { return messages_; }

 private:
  tinyxml2::XMLDocument doc_;
  bool hasSession_ = false;
  bool loggedIn_ = false;
  std::string sessionId_;
  std::vector<ServerMessage> messages_;
};

}  // namespace zb::client
