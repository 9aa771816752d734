/*
 * Reaches the current web server's dispatch lock through its handler, without taking it.
 */
#include "server/core/web/web_dispatch_lock.h"

#include "server/core/runtime/server_state.h"
#include "server/core/web/web_gui_handler.h"
#include "server/core/web/web_server.h"

namespace zb {

SectionLock* WebDispatchLock() {
  // Loaded once, so the null check and the later use see the same pointer.
  WebServer* server = ServerState.webServer.load();
  if (server == nullptr) return nullptr;
  WebGuiHandler* handler = server->GetHandler();
  return handler != nullptr ? &handler->dispatchLock : nullptr;
}

}  // namespace zb
