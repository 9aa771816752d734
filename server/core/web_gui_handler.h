// The request handler of the web GUI: routing by file type, static files from the web root, the
// downloads, and the door to the cgi front and the page handlers.
#pragma once

#include <string>

#include "server/core/comm_client.h"
#include "server/core/http_handler.h"
#include "server/core/http_request.h"
#include "server/core/section_lock.h"

class PageDocument;
class SessionManager;
struct SessionInfo;

// WebGuiHandler: the one protocol handler of the web server (created by WebServer, deleted with
// it). Respond runs on every connection thread; respondLock makes the web GUI answer one request
// at a time (static files included), the cgi front takes dispatchLock inside it, and ServeFile
// takes FileSendLock inside both: the order is always respondLock, dispatchLock, FileSendLock.
// Background threads take dispatchLock alone. webRoot and tempDir are fixed at construction.
//
// The page handlers are methods of this class that belong to the management pages; each takes the
// parsed request (and the caller's session), returns a new PageDocument named tempDir + its page
// file name (the caller owns it) or null, and runs under dispatchLock.
class WebGuiHandler : public HttpHandler {
 public:
  // Sets up the locks, the session manager (owned, with ServerSessionClock), the web root
  // ("<program folder>/webguiroot/", created when missing) and the folder for page files (the
  // process's private temporary folder with a trailing '/', or webRoot + "temp/" when there is none).
  WebGuiHandler();
  ~WebGuiHandler() override;

  // Answers one request; true keeps the connection open. Methods other than GET and POST get
  // "501 Not Implemented"; stylesheets come from webRoot + "xsl/", pages, images, scripts and
  // applets from webRoot + "images/"; names ending in "log" download the event log for a request
  // with a live session (others get the cgi front's login page); ".xml" and
  // every other name go to HandleCgi. A static name that after resolution leaves its folder, or
  // that is not a non-empty regular file, is answered like a missing file ("404 Resource not
  // found", connection closed).
  bool Respond(CommClient* client, HttpRequest* request) override;

  // True when the request's "userid" names a live session (its idle timer is refreshed). Called
  // under respondLock.
  bool HasLiveSession(HttpRequest* request);

  // The cgi front: answers a request that is not a static file or a download. Called by Respond
  // under respondLock; takes dispatchLock. Returns the result of ServeFile.
  bool HandleCgi(CommClient* client, HttpRequest* request);

  // Resolves `name` inside `folder` for a static answer: true with the real path in *resolved
  // when the name is relative, has no backslash, resolves (symbolic links followed) to a place
  // inside the real `folder`, and names a non-empty regular file. Any thread.
  static bool ResolveStaticFile(const std::string& folder, const std::string& name, std::string* resolved);

  // Page handlers of the management pages (defined with the pages).
  PageDocument* ManageEvents(HttpRequest* request, SessionInfo* session);
  PageDocument* ShowGlobalView(HttpRequest* request);
  PageDocument* ManageDevices(HttpRequest* request, SessionInfo* session);
  PageDocument* ShowGraphic(HttpRequest* request, SessionInfo* session);
  PageDocument* ManageArrays(HttpRequest* request, SessionInfo* session);
  PageDocument* ManageSparePool(HttpRequest* request, SessionInfo* session);
  PageDocument* ManageSettings(HttpRequest* request, SessionInfo* session);
  PageDocument* ManageTasks(HttpRequest* request, SessionInfo* session);
  PageDocument* ManageBayctl(HttpRequest* request, SessionInfo* session);
  PageDocument* ManageDqm(HttpRequest* request, SessionInfo* session);
  PageDocument* ManageRecovery(HttpRequest* request, SessionInfo* session);
  PageDocument* AjaxGetEvent(HttpRequest* request, SessionInfo* session);
  PageDocument* ManageCli(HttpRequest* request, SessionInfo* session);
  PageDocument* AjaxCheckDiskTime(HttpRequest* request, SessionInfo* session);
  PageDocument* ManageStagger(HttpRequest* request, SessionInfo* session);
  PageDocument* SendDiagMail(HttpRequest* request, SessionInfo* session);
  PageDocument* ServeTray(HttpRequest* request, SessionInfo* session);
  PageDocument* ShowLogin(HttpRequest* request);
  PageDocument* ShowOffline(HttpRequest* request);
  PageDocument* Login(HttpRequest* request, bool* loggedIn);
  bool SaveMetadataDump(HttpRequest* request, char* nameBuffer);

  SessionManager* sessionManager = nullptr;  // owned; the web GUI's sessions
  std::string webRoot;   // "<program folder>/webguiroot/"
  std::string tempDir;   // folder of the page files, with a trailing '/'
  SectionLock dispatchLock;
  SectionLock respondLock;

 private:
  // Sends the static file `name` from webRoot + folder, or the missing-file answer.
  bool ServeStatic(CommClient* client, const char* folder, const std::string& name, bool keepAlive);
  // Sends "404 Resource not found" with webRoot's HTML/fnf.html and "Connection: close"; false.
  bool SendNotFound(CommClient* client);
};

// Opens `path` as an existing folder; when that fails creates it (one level). No result.
void EnsureDirectory(const char* path);
