// The handler that serves one accepted connection.
#pragma once

#include "server/core/http/comm_client.h"
#include "server/core/runtime/logged_object.h"

// ProtocolHandler: abstract; one object serves every connection of a server, each Serve call on a
// thread of its own, so implementations keep no per-connection state in the object.
class ProtocolHandler : public LoggedObject {
 public:
  ProtocolHandler() = default;
  ~ProtocolHandler() override = default;

  // Serves the connection until it is to be closed. The caller keeps ownership of `client` and
  // closes and deletes it afterwards.
  virtual void Serve(CommClient* client) = 0;
  // Whether the connection speaks this handler's protocol.
  virtual bool Accepts(CommClient* client) = 0;
};
