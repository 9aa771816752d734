#include "server/core/web/web_gui_handler.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>

#include "platform/folders.h"
#include "server/core/access/session_clock_hook.h"
#include "server/core/access/session_manager.h"
#include "server/core/http/file_kind.h"
#include "server/core/http/http_response.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/text_utils.h"
#include "server/model/raid_system.h"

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
  std::string temp = zb::platform::TempDir();
  if (temp.empty() || temp.size() > 260) {
    tempDir = webRoot + "temp/";
    EnsureDirectory(tempDir.c_str());
  } else {
    tempDir = temp + "/";
  }
  sessionManager = new SessionManager(nullptr, ServerSessionClock());
  // Long notification records exist from interface generation 3 on; the ring is decided once.
  if (RaidSystem::GetInstance()->generation >= 3) {
    notifications = std::make_unique<NotificationRecord[]>(kRecentRingSlots);  // value-initialised: zeros
  }
}

WebGuiHandler::~WebGuiHandler() { delete sessionManager; }

bool WebGuiHandler::HasLiveSession(HttpRequest* request) {
  SessionInfo session;
  if (sessionManager == nullptr || !request->GetParam("userid", &session.sessionId)) return false;
  return sessionManager->FindSession(&session) == kSessionFound;
}

bool WebGuiHandler::ResolveStaticFile(const std::string& folder, const std::string& name,
                                      std::string* resolved) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  std::string base = RealPath(folder);
  if (base.empty()) return false;
  std::string real = RealPath(folder + "/" + name);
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

bool WebGuiHandler::ServeStatic(CommClient* client, const char* folder, const std::string& name, bool keepAlive) {
  std::string file;
  if (!ResolveStaticFile(webRoot + folder, name, &file)) return SendNotFound(client);
  return ServeFile(client, file, keepAlive);
}

bool WebGuiHandler::Respond(CommClient* client, HttpRequest* request) {
  std::string& path = request->path;
  if (!path.empty()) path.erase(0, 1);
  SectionLockGuard guard(&respondLock);
  try {
    if (request->method != HttpRequest::kMethodGet && request->method != HttpRequest::kMethodPost) {
      SectionLockGuard fileGuard(&FileSendLock());
      HttpSendFile(client, webRoot + "HTML/mna.html", "501 Not Implemented", false);
      return false;
    }
    TrimString(path);
    switch (GetFileKind(path)) {
      case kFileHtm:
      case kFileGif:
      case kFilePng:
      case kFileIco:
      case kFileBmp:
      case kFileJpg:
      case kFileJar:
      case kFileJs:
      case kFileClass:
        return ServeStatic(client, "images", path, request->keepAlive);
      case kFileXsl:
        return ServeStatic(client, "xsl", path, request->keepAlive);
      case kFileLog: {
        // The event log is handed only to a logged-in user; others get the cgi front's login page.
        if (!HasLiveSession(request)) return HandleCgi(client, request);
        std::string log = EventLogFilePath();
        if (log.empty()) return SendNotFound(client);
        return ServeFile(client, log, request->keepAlive);
      }
      default:
        // ".xml", other names, and (until their producers exist) the recovery-record and
        // metadata-dump downloads go to the cgi front.
        return HandleCgi(client, request);
    }
  } catch (const std::exception&) {
    std::printf("Exception ocurred when response Method=%d,File Name=%s\n", request->method, path.c_str());
    std::fflush(stdout);
    return false;
  }
}
