// The XML page answer of the web GUI.
//
// A PageDocument is a TinyXML-2 document named after the file it is saved to. Its frame, in
// document order: the declaration (version 1.0, UTF-8, standalone no); the stylesheet processing
// instructions; the root element "nvl_keepwell_page" with the attributes title, I2CInit and SM2;
// under the root the page content, "messages" (created by the first AddMessage) and "session"
// (moved to the end by every SetSession).
//
// Ownership: a page handler creates the document with new and returns it; the cgi front owns it
// from then on, prints it (Text), deletes the document, which deletes every node, and sends the text
// after the web front's locks are left. The pointers held here (root, session, messages) point into the document's own tree.
// Threads: one thread at a time (the request thread that builds or delivers the page).
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <string>

namespace zb {

class PageDocument : public tinyxml2::XMLDocument {
 public:
  // An empty document to be saved at `path` (the handler's temporary folder followed by the page
  // file name), holding only the declaration.
  explicit PageDocument(const std::string& path);
  ~PageDocument() override = default;
  PageDocument(const PageDocument&) = delete;
  PageDocument& operator=(const PageDocument&) = delete;

  // The path the page is saved to.
  const std::string& Path() const { return path_; }

  // Creates the root element "nvl_keepwell_page", links it at the end of the document and returns
  // it. A second call links a second root; the newer one is then `root`.
  tinyxml2::XMLElement* CreateRoot();

  // Links the processing instruction xml-stylesheet with type="text/xsl" and href=`href` at the end
  // of the document (not under the root). A null href does nothing.
  void AddStylesheet(const char* href);

  // Sets the root's attributes title, I2CInit (ServerState.sepReady) and SM2 (1). Without a root or
  // with a null title: nothing.
  void SetTitle(const char* title);

  // Adds one "message" under "messages" (created at the end of the root on first use) with `text`
  // sanitised and the attribute type: 0 "warn", 1 "error", 3 "confirm" (then also yeshref and
  // nohref, empty when null), any other "info". Nothing without a root or with a null text.
  void AddMessage(int type, const char* text, const char* yesHref, const char* noHref);

  // Replaces the session block: "session" with "login" ("yes"/"no"), "session_id" (only when
  // sessionId is not null), "server_version" ("2.14.0") and, when `changeNumber` is not 0,
  // "change" (the change number the page was drawn with, server_state.h), linked as the root's
  // last child. Without a root: nothing.
  void SetSession(bool loggedIn, const char* sessionId, uint64_t changeNumber = 0);

  // Saves the page to Path() (mode 0600, through a temporary file and a rename, without fsync: a
  // page lives for one request and need not survive a crash). XML_SUCCESS, or
  // XML_ERROR_FILE_COULD_NOT_BE_OPENED when the file cannot be written (the old file is kept).
  tinyxml2::XMLError SaveFile();
  using tinyxml2::XMLDocument::SaveFile;
  // The page as SaveFile writes it, printed in memory (the cgi front sends it without a file).
  std::string Text();
  // The same page without the line ends and indentation between elements (PrintPage's compact
  // form): what the cgi front hands to the server's transformation when a browser asks for HTML.
  std::string CompactText();
  // True once AddStylesheet linked a stylesheet instruction.
  bool HasStylesheet() const { return hasStylesheet_; }

  tinyxml2::XMLDeclaration* declaration = nullptr;
  tinyxml2::XMLElement* root = nullptr;
  tinyxml2::XMLElement* session = nullptr;
  tinyxml2::XMLElement* messages = nullptr;

 private:
  std::string path_;
  bool hasStylesheet_ = false;
};

// The version the session block reports.
inline constexpr const char* kServerVersion = "2.14.0";

}  // namespace zb
