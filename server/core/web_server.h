// The connection server of the web GUI, and the start of the web server at the end of the
// start-up thread.
#pragma once

#include <cstdint>

#include "server/core/comm_server.h"

class WebGuiHandler;
class SocketCommAgent;

// WebServer: a CommServer with a WebGuiHandler and a SocketCommAgent on the web port (127.0.0.1,
// or every interface when remote access is on). One instance per process, held in
// ServerState.webServer; threads as CommServer.
//
// Every accepted connection gets the receive and send limits of SocketCommClient, or the limit in
// milliseconds named by the environment variable NVLZB_CLIENT_TIMEOUT_MS (used by tests).
class WebServer : public CommServer {
 public:
  WebServer(uint16_t port, int remoteAccess);
  ~WebServer() override = default;

  // The port the listener bound (useful with port 0); 0 before Run started listening.
  uint16_t GetBoundPort() const;
  WebGuiHandler* GetHandler() const;

 private:
  WebServer(SocketCommAgent* agent, WebGuiHandler* handler);

  SocketCommAgent* socketAgent_;
  WebGuiHandler* guiHandler_;
};

// The last step of the start-up thread: the port-owner check (which writes "nvl_error.log" when
// another process holds the web port), the WebServer of the process (stored in
// ServerState.webServer) and its accept loop, which runs in the calling thread until shutdown.
// When listening fails, "nvl_error.log" is written too. 0, or -1 when the socket layer cannot be
// started.
int StartWebServer();

// Prepares the socket layer: nothing to do on this system; 0.
int StartWinsock();

// The process id of another process that listens on ServerState.webPort, or 0.
int FindPortOwner();

// Writes "nvl_error.log" in the program folder (replacing it): the time line, the diagnosis line
// (the port owner's id and port, or the socket error text) and the system version line. A file
// that cannot be written is skipped. Any thread.
void WriteStartupErrorLog();
