#include "server/core/web/web_gui_handler.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <exception>
#include <thread>

#include "platform/folders.h"
#include "server/core/access/session_clock_hook.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/cgi_admission.h"
#include "server/core/access/user_record.h"
#include "server/core/http/answer_buffer.h"
#include "server/core/http/file_kind.h"
#include "server/core/http/http_response.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/device_reads.h"
#include "server/core/runtime/locks_left_for_device_waits.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/text_utils.h"
#include "server/core/web/metadata_dump_route.h"
#include "server/model/driver_capabilities.h"
#include "server/core/web/page_answer.h"
#include "server/model/array_recovery.h"
#include "server/model/device_api.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// The real path of `path` (symbolic links resolved), or "" when it does not exist.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return "";
  return buf;
}

}  // namespace

void EnsureDirectory(const char* path) {
  if (!path || !*path) return;
  if (DIR* dir = opendir(path)) {
    closedir(dir);
    return;
  }
  mkdir(path, 0755);
}

WebGuiHandler::WebGuiHandler() {
  webRoot = zb::platform::JoinPath(zb::platform::ProgramDir(), "webguiroot") + "/";
  EnsureDirectory(webRoot.c_str());
  // The folders of the static files, resolved once (symbolic links followed).
  imagesRoot_ = RealPath(webRoot + "images");
  xslRoot_ = RealPath(webRoot + "xsl");
  imagesFd_ = imagesRoot_.empty() ? -1 : ::open(imagesRoot_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  xslFd_ = xslRoot_.empty() ? -1 : ::open(xslRoot_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string temp = zb::platform::TempDir();
  if (temp.empty() || temp.size() > 260) {
    tempDir = webRoot + "temp/";
    EnsureDirectory(tempDir.c_str());
  } else {
    tempDir = temp + "/";
  }
  sessionManager = new SessionManager(nullptr, ServerSessionClock());
  // Long notification records exist from interface generation 3 on; the ring is decided once.
  if (RaidSystem::GetInstance()->UsesInterfaceV3()) {
    notifications = std::make_unique<NotificationRecord[]>(kRecentRingSlots);  // value-initialised: zeros
  }
}

WebGuiHandler::~WebGuiHandler() {
  if (imagesFd_ >= 0) ::close(imagesFd_);
  if (xslFd_ >= 0) ::close(xslFd_);
  delete sessionManager;
}

bool WebGuiHandler::HostAllowed(const HttpRequest& request) {
  return ServerState.remoteAccess.load() != 0 || IsLoopbackHost(request.host);
}

bool WebGuiHandler::FindLiveSession(const HttpRequest& request, SessionInfo* session) {
  if (sessionManager == nullptr || !HostAllowed(request) || !request.GetParam("userid", &session->sessionId)) {
    return false;
  }
  return sessionManager->FindSession(session) == kSessionFound;
}

bool WebGuiHandler::HasLiveSession(HttpRequest* request) {
  SessionInfo session;
  return request != nullptr && FindLiveSession(*request, &session);
}

bool WebGuiHandler::AdmitUpload(CommClient*, const HttpRequest& request) {
  if (SentFromOtherSite(request) || request.UploadTarget().empty()) return false;
  SectionLockGuard guard(&respondLock);
  SessionInfo session;
  // Only a session with the right its target needs may store a file at all.
  return FindLiveSession(request, &session) && (session.user.rights & UploadRightsMask(request)) != 0;
}

std::string WebGuiHandler::PeerGroupOf(const HttpRequest& request) {
  if (!IsLoopbackPeer(request.peerAddress)) return std::string();
  SectionLockGuard guard(&respondLock);
  SessionInfo session;
  if (!FindLiveSession(request, &session)) return std::string();
  return "account:" + std::string(session.user.name);
}

void WebGuiHandler::AnswerRefusedUpload(CommClient* client, HttpRequest* request) {
  // The cgi front's answer to a request without a valid session: the login page.
  if (!request->path.empty() && request->path[0] == '/') request->path.erase(0, 1);
  AnswerBuffer answer(client);
  {
    SectionLockGuard guard(&respondLock);
    (void)HandleCgi(&answer, request);
  }
  answer.Flush(AnswerLimitMs());
}

namespace {

int RecoveryRecordNumber(const std::string& path) {
  const size_t underscore = path.find('_');
  if (underscore == std::string::npos) return 0;
  const size_t dot = path.find('.', underscore + 1);
  if (dot == std::string::npos) return 0;
  // The name of a stored recovery file this server wrote, not a request's text: read leniently.
  return DecimalAtoi(path.substr(underscore + 1, dot - underscore - 1));
}

}  // namespace

bool WebGuiHandler::SendRecoveryRecords(CommClient* client, HttpRequest* request) {
  SessionInfo session;
  // The records describe every array: only a logged-in user with array rights may take them.
  if (!FindLiveSession(*request, &session) || (session.user.rights & ArrayRights) == 0) {
    return HandleCgi(client, request);
  }
  const int n = RecoveryRecordNumber(request->path);
  // A private file of this download alone: no setting changes and nothing stays behind.
  std::string path = zb::platform::JoinPath(zb::platform::TempDir(), "nvlrec-XXXXXX.bin");
  const int fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
  if (fd < 0) return HandleCgi(client, request);
  ::close(fd);
  {
    SectionLockGuard dispatch(&dispatchLock);
    NvlDriverCapabilities caps;
    if (ReadDriverCapabilities(&caps) == 0 && caps.cross_controller != 0) {
      const int count = DeviceApi::GetControllerCount(0);
      for (int i = 0; i < count; ++i) {
        std::printf("%d\n", i);
        std::fflush(stdout);
        (void)BackupFlashConfigRecordsTo(i, i != 0, path);
      }
    } else {
      (void)BackupFlashConfigRecordsTo(n, false, path);
    }
  }
  const bool keep = ServeFile(client, path, request->keepAlive, true);
  ::unlink(path.c_str());
  return keep;
}

bool WebGuiHandler::ResolveStaticFile(const std::string& folder, const std::string& name,
                                      std::string* resolved) {
  return ResolveInside(RealPath(folder), name, resolved);
}

bool WebGuiHandler::ResolveInside(const std::string& base, const std::string& name, std::string* resolved) {
  if (base.empty() || name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  std::string real = RealPath(base + "/" + name);
  if (real.size() <= base.size() + 1 || real.compare(0, base.size(), base) != 0 || real[base.size()] != '/') {
    return false;
  }
  struct stat st;
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  *resolved = real;
  return true;
}

bool WebGuiHandler::SendNotFound(CommClient* client) {
  SectionLockGuard guard(&FileSendLock());
  HttpSendFile(client, webRoot + "HTML/fnf.html", "404 Resource not found", false);
  return false;
}

namespace {

// Opens `name` for reading inside the folder `dirFd` with the kernel's own check that no step
// (symbolic links included) leaves it: the descriptor, or -1 with errno (EXDEV for a name that would
// leave the folder or an absolute symbolic link, ENOSYS where the kernel lacks the call).
int OpenBeneath(int dirFd, const std::string& name) {
#ifdef SYS_openat2
  struct open_how how {};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, dirFd, name.c_str(), &how, sizeof how));
#else
  (void)dirFd, (void)name;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

bool WebGuiHandler::ServeStatic(CommClient* client, const std::string& base, int baseFd, const std::string& name,
                                bool keepAlive) {
  if (baseFd >= 0 && !name.empty() && name[0] != '/' && name.find('\\') == std::string::npos &&
      name.find('\0') == std::string::npos) {
    const int fd = OpenBeneath(baseFd, name);
    if (fd >= 0) {
      const int sent = HttpSendOpenFile(client, fd, name, keepAlive);
      ::close(fd);
      if (sent == 0) return keepAlive;
      return sent == -1 ? SendNotFound(client) : false;
    }
    // A name the kernel cannot tell about (a symbolic link given as an absolute path, a kernel
    // without the call) takes the path-resolving check below; a missing file is missing.
    if (errno != EXDEV && errno != ENOSYS && errno != EPERM) return SendNotFound(client);
  }
  std::string file;
  if (!ResolveInside(base, name, &file)) return SendNotFound(client);
  return ServeFile(client, file, keepAlive);
}

namespace {

// Kinds answered from the web root's folders alone: no session, no lock of the web front.
bool IsStaticKind(int kind) {
  switch (kind) {
    case kFileHtm:
    case kFileBmp:
    case kFileGif:
    case kFilePng:
    case kFileIco:
    case kFileJpg:
    case kFileJar:
    case kFileJs:
    case kFileClass:
    case kFileXsl:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool WebGuiHandler::Respond(CommClient* client, HttpRequest* request) {
  // The answer is built into memory and sent after the locks are left, so a client that reads
  // slowly holds nobody else. Static files take no lock of the web front (they are never changed in
  // place, so what was read is a whole answer), nor does the local tray's event drain while its
  // page frame is unchanged (BuildTrayDrain); a page is built under the response and dispatch
  // locks, and its transformation for a browser (the costly part of a large page) and its sending
  // happen after both are left.
  std::string& path = request->path;
  if (!path.empty()) path.erase(0, 1);
  const bool getOrPost = request->method == HttpRequest::kMethodGet || request->method == HttpRequest::kMethodPost;
  if (getOrPost) TrimString(path);
  AnswerBuffer answer(client);
  PendingPage page;
  bool keep = false;
  if (getOrPost && IsStaticKind(GetFileKind(path))) {
    keep = RespondStatic(&answer, request);
  } else if (getOrPost && BuildTrayDrain(client, request, &page)) {
    // The local tray's drain: built without the web front's locks, answered below.
  } else {
    // The request's one device wait, over both builds of its page.
    DeviceWaitScope deviceWait;
    {
      SectionLockGuard guard(&respondLock);
      const LeftDuringDeviceWaits leftForWaits(&respondLock);
      keep = RespondLocked(&answer, request, &page);
    }
    // A page that showed devices still being read waits for them here, with no lock held (two
    // such pages wait side by side), and is built again with what they brought.
    if (page.doc && AwaitNotedDeviceWaits()) {
      page.doc.reset();
      page.settled = true;
      SectionLockGuard guard(&respondLock);
      keep = RespondLocked(&answer, request, &page);
    } else if (PageEffectsHeld()) {
      // The page built first is kept: the events it posted are posted now, once, under the locks
      // it was built under.
      SectionLockGuard guard(&respondLock);
      SectionLockGuard dispatch(&dispatchLock);
      MakeHeldPageEffects();
    }
  }
  if (page.doc) keep = AnswerPending(&answer, *request, &page);
  const bool sent = answer.Flush(AnswerLimitMs());
  return keep && sent;
}

std::string WebGuiHandler::StaticRoot(const std::string& resolved, const char* folder) const {
  // A folder that did not exist when the server started is looked for again on each request.
  return resolved.empty() ? RealPath(webRoot + folder) : resolved;
}

bool WebGuiHandler::RespondStatic(CommClient* client, HttpRequest* request) {
  const std::string& path = request->path;
  try {
    switch (GetFileKind(path)) {
      case kFileHtm:
      case kFileBmp: {
        // Pictures the pages draw (gauges, bars) live in the private folder's "images".
        std::string drawn;
        if (ResolveInside(RealPath(tempDir + "images"), path, &drawn)) return ServeFile(client, drawn, request->keepAlive);
        return ServeStatic(client, StaticRoot(imagesRoot_, "images"), imagesFd_, path, request->keepAlive);
      }
      case kFileXsl:
        return ServeStatic(client, StaticRoot(xslRoot_, "xsl"), xslFd_, path, request->keepAlive);
      default:
        return ServeStatic(client, StaticRoot(imagesRoot_, "images"), imagesFd_, path, request->keepAlive);
    }
  } catch (const std::exception&) {
    std::printf("Exception ocurred when response Method=%d,File Name=%s\n", request->method,
                EscapeControlCharacters(path).c_str());
    std::fflush(stdout);
    return false;
  }
}

bool WebGuiHandler::RespondLocked(CommClient* client, HttpRequest* request, PendingPage* page) {
  std::string& path = request->path;
  try {
    if (request->method != HttpRequest::kMethodGet && request->method != HttpRequest::kMethodPost) {
      SectionLockGuard fileGuard(&FileSendLock());
      HttpSendFile(client, webRoot + "HTML/mna.html", "501 Not Implemented", false);
      return false;
    }
    switch (GetFileKind(path)) {
      case kFileLog: {
        // The event log is handed only to a logged-in user; others get the cgi front's login page.
        if (!HasLiveSession(request)) {
          BuildCgiPage(client, request, page);
          return false;
        }
        std::string log = EventLogFilePath();
        if (log.empty()) return SendNotFound(client);
        return ServeFile(client, log, request->keepAlive, true);
      }
      case kFileRec:
        return SendRecoveryRecords(client, request);
      case kFileDump:
        return SendMetadataDump(this, client, request);
      default:
        // ".xml" and other names go to the cgi front.
        BuildCgiPage(client, request, page);
        return false;
    }
  } catch (const std::exception&) {
    std::printf("Exception ocurred when response Method=%d,File Name=%s\n", request->method,
                EscapeControlCharacters(path).c_str());
    std::fflush(stdout);
    return false;
  }
}

}  // namespace zb
