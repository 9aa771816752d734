// The listener that the connection server accepts connections from.
#pragma once

#include "server/core/http/comm_client.h"
#include "server/core/runtime/logged_object.h"

namespace zb {

// CommAgent: abstract listener. Listen, Accept and IsListening are called by the accept loop's
// thread; Close may come from any thread and makes a pending Accept return -1.
class CommAgent : public LoggedObject {
 public:
  CommAgent() = default;
  ~CommAgent() override = default;

  // Starts listening: 0, or -1 on failure.
  virtual int Listen() = 0;
  // Waits for the next connection. 0 with a new connection in *client (owned by the caller), or -1
  // with *client null when the listener is closed or failed.
  virtual int Accept(CommClient** client) = 0;
  // Stops listening; returns 0. Safe to call again.
  virtual int Close() = 0;
  // True while listening.
  virtual bool IsListening() = 0;
};

}  // namespace zb
