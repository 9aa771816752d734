#include "server/core/web/web_server.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "nvllink/connection_settings.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/local_time.h"
#include "platform/port_owner.h"
#include "platform/tray_token.h"
#include "server/core/access/cgi_admission.h"
#include "server/core/http/socket_comm_agent.h"
#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/server_state.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/event_ring_posters.h"

namespace zb {

namespace {

// The agent is made first so the WebServer can keep its typed pointer.
SocketCommAgent* MakeAgent(uint16_t port, int remoteAccess) {
  auto* agent = new SocketCommAgent(port, remoteAccess != 0);
  if (const char* text = std::getenv("NVLZB_CLIENT_TIMEOUT_MS")) {
    // A test hook from the environment, not outside input: anything not above 0 is ignored.
    int ms = std::atoi(text);
    if (ms > 0) agent->SetClientTimeouts(ms, ms);
  }
  return agent;
}

// The posters registered while the web server runs: they forward to the process's WebServer.
void PostToWebGuiRecentRing(EventRecord* record) {
  if (WebServer* server = ServerState.webServer.load()) server->PostRecentEvent(record);
}

void PostToWebGuiNotificationRing(NotificationRecord* record) {
  if (WebServer* server = ServerState.webServer.load()) server->PostNotification(record);
}

// The handler with the overall limits of a request head, a body and an answer; the environment
// variables NVLZB_HEAD_LIMIT_MS, NVLZB_BODY_LIMIT_MS (form bodies and uploads alike) and
// NVLZB_ANSWER_LIMIT_MS shorten them for tests.
WebGuiHandler* MakeHandler() {
  auto* handler = new WebGuiHandler;
  int head = HttpHandler::kDefaultHeadLimitMs;
  int answer = HttpHandler::kDefaultAnswerLimitMs;
  if (const char* text = std::getenv("NVLZB_HEAD_LIMIT_MS")) head = std::atoi(text) > 0 ? std::atoi(text) : head;
  if (const char* text = std::getenv("NVLZB_ANSWER_LIMIT_MS")) answer = std::atoi(text) > 0 ? std::atoi(text) : answer;
  handler->SetLimits(head, answer);
  if (const char* text = std::getenv("NVLZB_BODY_LIMIT_MS")) {
    if (std::atoi(text) > 0) handler->SetBodyLimits(std::atoi(text), std::atoi(text));
  }
  return handler;
}

}  // namespace

WebServer::WebServer(uint16_t port, int remoteAccess)
    : WebServer(MakeAgent(port, remoteAccess), MakeHandler()) {}

WebServer::WebServer(SocketCommAgent* agent, WebGuiHandler* handler)
    : CommServer(agent, handler), socketAgent_(agent), guiHandler_(handler) {}

WebServer::~WebServer() {
  // Waits for posts in progress: the handler (and its rings) is deleted right after this body.
  if (postersRegistered_) SetEventRingPosters(nullptr, nullptr);
}

void WebServer::PostRecentEvent(EventRecord* record) { guiHandler_->AddRecentEvent(record); }

void WebServer::PostNotification(NotificationRecord* record) { guiHandler_->AddNotification(record); }

void WebServer::RegisterEventRingPosters() {
  SetEventRingPosters(PostToWebGuiRecentRing, PostToWebGuiNotificationRing);
  postersRegistered_ = true;
}

uint16_t WebServer::GetBoundPort() const { return socketAgent_->GetBoundPort(); }

WebGuiHandler* WebServer::GetHandler() const { return guiHandler_; }

int StartWinsock() { return 0; }

int FindPortOwner() { return zb::platform::FindListeningPid(ServerState.webPort.load()); }

namespace {

// The program name of process `pid` (its "comm"), printable characters only; "" when unknown.
std::string ProcessName(int pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
  if (file == nullptr) return "";
  char buffer[64] = {};
  const bool read = std::fgets(buffer, sizeof buffer, file) != nullptr;
  std::fclose(file);
  if (!read) return "";
  std::string name;
  for (const char* c = buffer; *c != '\0' && *c != '\n'; ++c) name += (*c >= 0x20 && *c < 0x7F) ? *c : '?';
  return name;
}

}  // namespace

void WriteStartupErrorLog() {
  std::string text;
  char line[512];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  zb::platform::LocalTime(now, &tm);
  std::snprintf(line, sizeof line, "Time : %02d/%02d/%d %02d:%02d:%02d\n", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  text += line;
  int owner = FindPortOwner();
  if (owner > 0) {
    std::snprintf(line, sizeof line,
                  "WebGUI failed to start  because the process (ID:%d) is using port %d. Please set a "
                  "different port address then restart the WebGUI! For more details, please visit FAQ of "
                  "NVL online Web Support.\n",
                  owner, static_cast<int>(ServerState.webPort.load()));
  } else {
    std::snprintf(line, sizeof line,
                  "WebGUI failed to start because of socket connection error. Please make sure the firewall "
                  "is disabled! For more details, please visit FAQ of NVL online Web Support.\n");
  }
  text += line;
  struct utsname name;
  if (uname(&name) == 0) {
    int major = 0, minor = 0, build = 0;
    std::sscanf(name.release, "%d.%d.%d", &major, &minor, &build);
    std::snprintf(line, sizeof line, "OSVer:%d_%d_%d_%d", major, minor, build, 0);
    text += line;
  }
  const std::string logPath = zb::platform::ErrorLogFile();
  zb::platform::WriteFileAtomic(logPath, text, 0644);

  // The same news on the console, for whoever started the server by hand.
  const int port = static_cast<int>(ServerState.webPort.load());
  std::string console;
  if (owner > 0) {
    console = "Web port " + std::to_string(port) + " is in use by process " + std::to_string(owner);
    const std::string program = ProcessName(owner);
    if (!program.empty()) console += " (" + program + ")";
    console += "; choose another port or stop that process (details in " + logPath + ")";
  } else {
    console = "Web port " + std::to_string(port) + " cannot be opened (socket error; details in " + logPath + ")";
  }
  ConsoleLogger().Log(kLogError, console.c_str());
}

// A new tray token for this run: the session-less tray may unplug only with it (cgi_admission.h).
// The group that may read it comes from NVLZB_TRAY_GROUP. Without a token nothing is unplugged
// without a session; the server still runs.
void MakeTrayToken() {
  const char* group = std::getenv("NVLZB_TRAY_GROUP");
  std::string token;
  std::string error;
  if (zb::platform::WriteTrayToken(group != nullptr ? group : "", &token, &error)) {
    SetLocalTrayToken(token);
  } else {
    SetLocalTrayToken("");
    ConsoleLogger().Log(kLogError, ("No tray token (" + error + "): the tray cannot unplug without a login").c_str());
  }
}

int StartWebServer() {
  if (StartWinsock() != 0) return -1;
  MakeTrayToken();
  bool logWritten = false;
  if (FindPortOwner() > 0) {
    WriteStartupErrorLog();
    logWritten = true;
  }
  auto* server = new WebServer(ServerState.webPort.load(), ServerState.remoteAccess.load());
  ServerState.webServer = server;
  // The local clients (console, tray, launcher) find the server by "Current System Port": it names
  // the port this server listens on, whatever port it was started with.
  server->SetListeningHook([server] {
    const int port = server->GetBoundPort();
    if (nvllink::RecordServerStartAt(nvllink::GetDrvSvrIniPath(), port, ServerState.remoteAccess.load()) == 0) {
      ConsoleLogger().Log(kLogError, ("\"Current System Port\" of DrvSvr.ini could not be set to " +
                                      std::to_string(port)).c_str());
    }
  });
  server->RegisterEventRingPosters();
  if (server->Run() != 0) {
    if (!logWritten) WriteStartupErrorLog();
    return -1;
  }
  return 0;
}

}  // namespace zb
