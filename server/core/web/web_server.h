// The connection server of the web GUI, and the start of the web server at the end of the
// start-up thread.
#pragma once

#include <cstdint>

#include "server/core/http/comm_server.h"

namespace zb {

class WebGuiHandler;
class SocketCommAgent;
struct EventRecord;
struct NotificationRecord;

// WebServer: a CommServer with a WebGuiHandler and a SocketCommAgent on the web port (127.0.0.1,
// or every interface when remote access is on). One instance per process, held in
// ServerState.webServer; threads as CommServer.
//
// Every accepted connection gets the receive and send limits of SocketCommClient, or the limit in
// milliseconds named by the environment variable NVLZB_CLIENT_TIMEOUT_MS (used by tests).
class WebServer : public CommServer {
 public:
  WebServer(uint16_t port, int remoteAccess);
  // Removes the event-ring posters when this server registered them, waiting for posts still
  // running on other threads, before the handler (and its rings) is deleted.
  ~WebServer() override;

  // The port the listener bound (useful with port 0); 0 before Run started listening.
  uint16_t GetBoundPort() const;
  WebGuiHandler* GetHandler() const;

  // Hands a 560-byte event record to WebGuiHandler::AddRecentEvent (ring push and the model's event
  // hook, under the dispatch lock). Any thread, while this object exists.
  void PostRecentEvent(EventRecord* record);
  // Hands a 4,165-byte notification record to WebGuiHandler::AddNotification. Any thread.
  void PostNotification(NotificationRecord* record);

  // Registers the process's event-ring posters (server/model/event_ring_posters.h), which forward
  // to the WebServer in ServerState.webServer; that must be this object. Called by StartWebServer
  // before the accept loop; the destructor removes them. Not thread-safe against the destructor.
  void RegisterEventRingPosters();

 private:
  WebServer(SocketCommAgent* agent, WebGuiHandler* handler);

  SocketCommAgent* socketAgent_;
  WebGuiHandler* guiHandler_;
  bool postersRegistered_ = false;
};

// The last step of the start-up thread: the port-owner check (which writes "nvl_error.log" when
// another process holds the web port), the WebServer of the process (stored in
// ServerState.webServer, its event-ring posters registered) and its accept loop, which runs in the calling thread until shutdown.
// When listening fails, "nvl_error.log" is written too. 0 after the accept loop ended, or -1 when
// the socket layer cannot be started or the server could not listen.
int StartWebServer();

// Prepares the socket layer: nothing to do on this system; 0.
int StartWinsock();

// The process id of another process that listens on ServerState.webPort, or 0.
int FindPortOwner();

// Writes "nvl_error.log" in the log folder (replacing it): the time line, the diagnosis line
// (the port owner's id and port, or the socket error text) and the system version line. A file
// that cannot be written is skipped. Any thread.
void WriteStartupErrorLog();

}  // namespace zb
