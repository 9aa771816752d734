// The request handler of the web GUI: routing by file type, static files from the web root, the
// downloads, and the door to the cgi front and the page handlers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/mutex.h"
#include "server/core/access/login_throttle.h"
#include "server/core/http/comm_client.h"
#include "server/core/http/http_handler.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/section_lock.h"
#include "server/core/web/page_document.h"
#include "server/core/web/tray_frame.h"
#include "server/events/log/event_record.h"

namespace zb {

// A page built under the web front's locks and printed, transformed and answered after they are
// left (AnswerPending); null when the answer went out already. `settled`: the page is being built
// again after its device waits were made outside the locks (device_reads.h), with what they brought.
struct PendingPage {
  std::unique_ptr<PageDocument> doc;
  bool settled = false;
  // The first build refused a change asked for without a post (its fields are dropped by then).
  bool changeRefused = false;
};

// Slots of each recent-event ring.
inline constexpr int kRecentRingSlots = 20;
class SessionManager;
struct SessionInfo;

// WebGuiHandler: the one protocol handler of the web server (created by WebServer, deleted with
// it). Respond runs on every connection thread; respondLock makes the web GUI build one answer at a
// time (static files excepted: they take neither lock), the cgi front takes dispatchLock inside it,
// and ServeFile takes FileSendLock inside both: the order is always respondLock, dispatchLock,
// FileSendLock. A page's transformation for a browser and every sending happen after the locks are
// left.
// Background threads take dispatchLock alone. webRoot and tempDir are fixed at construction.
//
// The management pages are reached through the page registry (page_registry.h); their builders
// run under dispatchLock.
//
// The local tray's event poll ("tray.cgi" func "GetEvent" with "queue", no session) takes neither
// lock while its page frame is unchanged (BuildTrayDrain, tray_frame.h), so it never waits behind
// a page that is being built.
//
// The handler also keeps the web GUI's two rings of recent events (the newest 20 event records
// and, from driver interface generation 3 on, the newest 20 notification records), which the event
// pages and the tray requests read without opening the event log. Every access to them takes the
// rings' own lock (a leaf: nothing else is taken under it); the Add operations also take
// dispatchLock, for the model's event hook.
class WebGuiHandler : public HttpHandler {
 public:
  // Sets up the locks, the rings (the notification ring only when the storage model's interface
  // generation is 3 or more now; RaidSystem::GetInstance may build the model), the session manager (owned, with ServerSessionClock), the web root
  // ("<program folder>/webguiroot/", created when missing) and the folder for page files (the
  // process's private temporary folder with a trailing '/', or webRoot + "temp/" when there is none).
  WebGuiHandler();
  ~WebGuiHandler() override;

  // Answers one request; true keeps the connection open. A static file is read without the web
  // front's locks; anything else is built under respondLock (RespondLocked), a page transformed
  // after the locks are left (AnswerPage); the answer is sent from memory at the end, within the
  // answer limit of HttpHandler. Methods other than GET and POST get
  // "501 Not Implemented"; stylesheets come from webRoot + "xsl/", pages, images, scripts and
  // applets from webRoot + "images/"; names ending in "log" download the event log for a request
  // with a live session (others get the cgi front's login page); ".rec" names download the
  // controllers' recovery records for a live session with array rights (SendRecoveryRecords);
  // ".dump" names download the metadata dump of the disks they name for a live session with a
  // device right (SendMetadataDump); ".xml" and every other name go to HandleCgi. A static name that after resolution leaves its folder, or
  // that is not a non-empty regular file, is answered like a missing file ("404 Resource not
  // found", connection closed).
  bool Respond(CommClient* client, HttpRequest* request) override;

  // True when the request's "userid" names a live session (its idle timer is refreshed) and the
  // request's Host is allowed (HostAllowed). Called under respondLock.
  bool HasLiveSession(HttpRequest* request);
  // The same, filling *session (its id and user record) when it answers true.
  bool FindLiveSession(const HttpRequest& request, SessionInfo* session);
  // While remote access is off, only requests whose Host names the loopback ("localhost" or a
  // loopback address, with or without a port) may log in or use a session: a page of another site
  // that had its name point here (DNS rebinding) gets the login page and no session. Any thread.
  static bool HostAllowed(const HttpRequest& request);

  // The head of a multipart upload is admitted only for a target that takes uploads and a live
  // session (taken under respondLock) with the right that target needs (UploadRightsMask); a
  // refused one is answered by the cgi front (the login page without a session).
  bool AdmitUpload(CommClient* client, const HttpRequest& request) override;
  void AnswerRefusedUpload(CommClient* client, HttpRequest* request) override;
  // A loopback client whose request carries a live session counts, in the server's limit per peer,
  // with the other connections of its local user in that session's account ("account:<name>" after
  // the owner group), apart from that user's other clients; any other request keeps its group.
  std::string PeerGroupOf(const HttpRequest& request) override;

  // The cgi front: answers a request that is not a static file or a download. Called under
  // respondLock; takes dispatchLock. Returns whether the connection stays open (AnswerPage).
  bool HandleCgi(CommClient* client, HttpRequest* request);
  // The same page built (under dispatchLock) into *page, to be answered by the caller after it left
  // the locks.
  void BuildCgiPage(CommClient* client, HttpRequest* request, PendingPage* page);
  // The local tray's drain ("tray.cgi" with func "GetEvent" and "queue", from the loopback with a
  // loopback Host, no "userid", no upload, not posted by a web page, the driver open and answering,
  // interface generation 3 or more) built without respondLock and dispatchLock: the event records
  // taken from the rings, then the kept page frame when its key still matches before and after
  // they were taken (trayFrames_), else a frame built now under dispatchLock (and kept), then the
  // session block. The same page the cgi
  // front builds for it. False, with nothing taken from the rings, for any other request (the
  // caller then takes the front's way).
  bool BuildTrayDrain(CommClient* client, HttpRequest* request, PendingPage* page);
  // Builds the tray's page frame under dispatchLock, with the key read before it, and keeps it.
  TrayFrame BuildKeptTrayFrame(HttpRequest* request);
  // Prints the pending page, answers it (AnswerPage) and deletes it: whether the connection stays
  // open. Called without the web front's locks.
  bool AnswerPending(CommClient* client, const HttpRequest& request, PendingPage* page);

  // Resolves `name` inside `folder` for a static answer: true with the real path in *resolved
  // when the name is relative, has no backslash, resolves (symbolic links followed) to a place
  // inside the real `folder`, and names a non-empty regular file. Any thread.
  static bool ResolveStaticFile(const std::string& folder, const std::string& name, std::string* resolved);
  // The same inside `base`, a folder's real path already resolved ("" resolves nothing).
  static bool ResolveInside(const std::string& base, const std::string& name, std::string* resolved);

  // The pages the front itself answers with: the login page, the page of a driver that is offline,
  // and the login of "login.cgi" with func "Auth" (*loggedIn says whether it succeeded). Each
  // returns a new PageDocument named tempDir + its page file name (the caller owns it). The
  // management pages are not methods: they register their builders by cgi id (page_registry.h).
  PageDocument* ShowLogin(HttpRequest* request);
  PageDocument* ShowOffline(HttpRequest* request);
  // *loginResult (when given) receives the session manager's result.
  PageDocument* Login(HttpRequest* request, bool* loggedIn, int* loginResult = nullptr);
  // Login behind the throttle (loginThrottle), by the group of who is asking
  // (CommClient::OwnerGroup): a login the throttle lets through now is checked, one that must wait
  // is answered at once with the login page and kLoginWaitMessage, unchecked (no thread or
  // connection waits for a turn). A right password clears the group's record. Every failure and
  // every login told to wait prints a console line with the peer and the user name (control
  // characters escaped), never the password.
  PageDocument* ThrottledLogin(CommClient* client, HttpRequest* request, bool* loggedIn);

  // --- Recent-event rings. A push copies the record into slot `next`, advances `next` modulo 20
  // and raises the count up to 20, so a full ring overwrites its oldest record. The valid records
  // are the `count` slots ending just before `next`, oldest first. Records are copied whole in and
  // out; a reader gets its own copy. ---

  // Takes dispatchLock (re-entrant: page handlers that post already hold it), hands the record to
  // the storage model's event hook (RaidSystem::OnEventRecord: refresh or rescan) and then, still
  // under the lock, pushes a copy into the recent-event ring: whoever takes the record from the
  // ring finds the model changed already. Null is ignored. Any thread.
  void AddRecentEvent(EventRecord* record);
  // Takes dispatchLock and pushes a copy into the notification ring; nothing when that ring does
  // not exist or the record is null. Any thread.
  void AddNotification(NotificationRecord* record);
  // The pushes alone (the rings' lock only).
  void PushRecentEvent(const EventRecord* record);
  void PushNotification(const NotificationRecord* record);
  // Copy of the i-th valid record counted from the oldest (0 oldest, count - 1 newest); false and
  // nothing copied for an index outside the valid records (or a missing ring). Ring unchanged.
  // Any thread.
  bool GetRecentEvent(EventRecord* out, int i) const;
  bool GetNotification(NotificationRecord* out, int i) const;
  // Copy of the oldest valid record, which then leaves the ring; false on an empty (or missing)
  // ring, counters unchanged. Any thread.
  bool PopRecentEvent(EventRecord* out);
  bool PopNotification(NotificationRecord* out);
  // True when the notification ring exists (interface generation 3 or more at construction).
  bool HasNotificationRing() const { return notifications != nullptr; }

  EventRecord recentEvents[kRecentRingSlots] GUARDED_BY(ringsLock_) = {};
  int32_t recentCount GUARDED_BY(ringsLock_) = 0;  // valid records, 0 to 20
  int32_t recentNext GUARDED_BY(ringsLock_) = 0;   // slot of the next push, 0 to 19
  std::unique_ptr<NotificationRecord[]> notifications;  // 20 zeroed slots, or null (not UsesInterfaceV3)
  int32_t notificationCount GUARDED_BY(ringsLock_) = 0;
  int32_t notificationNext GUARDED_BY(ringsLock_) = 0;

  SessionManager* sessionManager = nullptr;  // owned; the web GUI's sessions
  LoginThrottle loginThrottle;               // password checks per asking group and name
  std::string webRoot;   // "<program folder>/webguiroot/"
  std::string tempDir;   // folder of the page files, with a trailing '/'
  SectionLock dispatchLock ACQUIRED_AFTER(respondLock);  // order: web_dispatch_lock.h
  SectionLock respondLock;

 private:
  mutable zb::Mutex ringsLock_;  // guards the two rings and their counters
  TrayFrameCache trayFrames_;     // the tray drain's kept page frame

  std::string imagesRoot_;  // real path of webRoot + "images", resolved at construction
  std::string xslRoot_;     // real path of webRoot + "xsl"
  int imagesFd_ = -1;       // imagesRoot_ and xslRoot_ opened as folders (O_PATH), or -1
  int xslFd_ = -1;
  // The routing of Respond under respondLock, writing the answer to `client` (the answer buffer) or
  // leaving a page in *page.
  bool RespondLocked(CommClient* client, HttpRequest* request, PendingPage* page);
  // The static files, without a lock of the web front.
  bool RespondStatic(CommClient* client, HttpRequest* request);
  // `resolved`, or when that is empty the real path of webRoot + folder now.
  std::string StaticRoot(const std::string& resolved, const char* folder) const;
  // The recovery-record download: the record number n from the name ("nvlrec_1.rec" gives 1, no
  // '_' or no '.' after it gives 0), the backup of the records (of every controller into one file
  // when arrays may span controllers, else of controller n) into "<data folder>/nvlrec_<n>.bin",
  // which also becomes the recovery list path, then that file. Without a live session or without
  // array rights: the cgi front's answer (the login page).
  bool SendRecoveryRecords(CommClient* client, HttpRequest* request);
  // Sends the static file `name` from the resolved folder `base` (open as baseFd, -1 when not), or
  // the missing-file answer. The file is opened beneath the folder's descriptor, so no name or
  // symbolic link leads out of it (names the kernel cannot judge take ResolveInside).
  bool ServeStatic(CommClient* client, const std::string& base, int baseFd, const std::string& name, bool keepAlive);
  // Sends "404 Resource not found" with webRoot's HTML/fnf.html and "Connection: close"; false.
  bool SendNotFound(CommClient* client);
};

// Opens `path` as an existing folder; when that fails creates it (one level). No result.
void EnsureDirectory(const char* path);

}  // namespace zb
