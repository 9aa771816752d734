/*
 * Builds one page answer as a TinyXML-2 tree and hands it to PrintPage for text or for a file.
 * Nodes are linked in call order with InsertEndChild, so a stylesheet meant to stand ahead of the
 * root has to be added before CreateRoot. The title, message and session calls need the root and
 * quietly do nothing until it exists. SetSession can be repeated as the state changes, while
 * messages accumulate.
 */
#include "server/core/web/page_document.h"

#include <string>

#include "platform/atomic_file.h"

#include "server/core/runtime/server_state.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_printer.h"

namespace zb {

namespace {

// Escapes a text for use inside a double-quoted pseudo-attribute of a processing instruction.
std::string EscapeAttribute(const char* text) {
  // A single quote stays as it is because the value stands between double quotes. `text` must not
  // be null; AddStylesheet tests that first.
  std::string out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p; break;
    }
  }
  return out;
}

}  // namespace

PageDocument::PageDocument(const std::string& path) : path_(path) {
  // Only the inside of the instruction is given, since the printer adds "<?" and "?>". Linked
  // here, it stays ahead of everything appended later.
  declaration = NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"");
  InsertEndChild(declaration);
}

tinyxml2::XMLElement* PageDocument::CreateRoot() {
  root = NewElement("nvl_keepwell_page");
  InsertEndChild(root);
  return root;
}

void PageDocument::AddStylesheet(const char* href) {
  if (!href) return;
  // Escaped by hand because the printer writes a declaration's value without entities: "a&b.xsl"
  // becomes href="a&amp;b.xsl".
  std::string text = "xml-stylesheet type=\"text/xsl\" href=\"" + EscapeAttribute(href) + "\"";
  InsertEndChild(NewDeclaration(text.c_str()));
  hasStylesheet_ = true;
}

void PageDocument::SetTitle(const char* title) {
  if (!root || !title) return;
  root->SetAttribute("title", title);
  root->SetAttribute("I2CInit", ServerState.sepReady.load());
  root->SetAttribute("SM2", 1);
}

void PageDocument::AddMessage(int type, const char* text, const char* yesHref, const char* noHref) {
  if (!root || !text) return;
  if (!messages) {
    messages = NewElement("messages");
    root->InsertEndChild(messages);
  }
  tinyxml2::XMLElement* message = TextElement(this, "message", text);
  switch (type) {
    case 0: message->SetAttribute("type", "warn"); break;
    case 1: message->SetAttribute("type", "error"); break;
    case 3:
      message->SetAttribute("type", "confirm");
      message->SetAttribute("yeshref", yesHref ? yesHref : "");
      message->SetAttribute("nohref", noHref ? noHref : "");
      break;
    default: message->SetAttribute("type", "info"); break;
  }
  messages->InsertEndChild(message);
}

void PageDocument::SetSession(bool loggedIn, const char* sessionId, uint64_t changeNumber) {
  if (!root) return;
  // DeleteChild frees the old block, so the pointer is cleared at once and never refers to a freed
  // node.
  if (session) {
    root->DeleteChild(session);
    session = nullptr;
  }
  tinyxml2::XMLElement* block = NewElement("session");
  block->InsertEndChild(TextElement(this, "login", loggedIn ? "yes" : "no"));
  if (sessionId) block->InsertEndChild(TextElement(this, "session_id", sessionId));
  block->InsertEndChild(TextElement(this, "server_version", kServerVersion));
  if (changeNumber != 0) block->InsertEndChild(TextElement(this, "change", std::to_string(changeNumber).c_str()));
  root->InsertEndChild(block);
  session = block;
}

std::string PageDocument::Text() { return PrintPage(*this); }

std::string PageDocument::CompactText() { return PrintPage(*this, true); }

tinyxml2::XMLError PageDocument::SaveFile() {
  // Printed to memory first and written through a temporary file and a rename, so a failed
  // write never leaves a half page behind for the sender to pick up.
  const std::string text = PrintPage(*this);
  // An empty path fails before any write and gets the same error code as a failed write.
  if (path_.empty() || !zb::platform::WriteFileTransient(path_, text, 0600)) {
    return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
  }
  return tinyxml2::XML_SUCCESS;
}

}  // namespace zb
