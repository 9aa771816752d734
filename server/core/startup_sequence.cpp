#include "server/core/startup_sequence.h"

#include "server/core/server_state.h"
#include "server/core/web_server.h"

namespace {
// How long the shutdown waits for the accept loop's thread and the client threads to let go of
// the web server after CommServer::Shutdown returned.
constexpr int kWebServerReleaseWaitMs = 3000;
}  // namespace

int StartupThread(void*) {
  // The server's initialisation, the enclosure and disk-health set-up and the background threads
  // come before the web server, which is always the last step.
  StartWebServer();
  return 0;
}

void ShutdownServer() {
  ServerFlags::Set(ServerFlags::ShuttingDown);
  WebServer* server = ServerState.webServer.load();
  if (server) {
    server->Shutdown();
    if (server->WaitIdle(kWebServerReleaseWaitMs)) delete server;
  }
  ServerState.webServer = nullptr;
}
