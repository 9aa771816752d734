// The handler that serves one accepted connection.
#pragma once

#include <functional>

#include "server/core/http/comm_client.h"
#include "server/core/runtime/logged_object.h"

namespace zb {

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
  // Called by the accept loop with a new connection before the server counts it and before any
  // thread serves it (a busy machine may run that thread much later). A protocol whose client
  // speaks first marks the connection waiting for its head here, so that the server's search for
  // room treats it like any other connection still waiting for one. The base does nothing.
  virtual void Admitted(CommClient* /*client*/) {}

  // How a connection that needs room for the body bytes it receives asks its server to make some:
  // the server closes a connection of another (the one holding the most body bytes in the group that
  // holds the most) and answers true, or false when there is none. Set by the server before it
  // serves; without one no room is made.
  using BodyRoomMaker = std::function<bool(CommClient* requester)>;
  void SetBodyRoomMaker(BodyRoomMaker maker) { bodyRoomMaker_ = std::move(maker); }

 protected:
  bool MakeBodyRoom(CommClient* requester) { return bodyRoomMaker_ && bodyRoomMaker_(requester); }

 private:
  BodyRoomMaker bodyRoomMaker_;
};

}  // namespace zb
