// The HTTP layer of one connection: its read loop and the base answer.
#pragma once

#include <string>

#include "server/core/http/http_request.h"
#include "server/core/http/protocol_handler.h"

// HttpHandler: reads requests from a connection, hands each complete one to Respond, and keeps the
// connection for the next request while Respond says so. Requests over the size limits of
// HttpRequest are refused with "431 Request Header Fields Too Large" or "413 Request Entity Too
// Large" and the connection is closed; a malformed request closes it without an answer; an idle
// connection is closed after the connection's receive limit (SocketCommClient). Serve runs on many
// threads at once; the object holds no per-request state.
class HttpHandler : public ProtocolHandler {
 public:
  HttpHandler() = default;
  ~HttpHandler() override = default;

  // The read loop of one connection (receives of up to 2,048 bytes). Returns when the connection is
  // to be closed; an upload that no Respond committed is discarded.
  void Serve(CommClient* client) override;
  // True when the first 4 bytes of the connection (peeked within 1 second) are "GET " or "POST";
  // false for a null client, fewer bytes or other bytes.
  bool Accepts(CommClient* client) override;
  // The base answer: GET and POST get the file documentRoot + path (without its leading '/'), other
  // methods "501 Not Implemented". A path that would leave documentRoot (a ".." step, an absolute
  // path, a drive or a backslash) is answered like a missing file. Returns true to keep the
  // connection open (the request's keepAlive), false to close it. Derived handlers replace it.
  virtual bool Respond(CommClient* client, HttpRequest* request);

 protected:
  // A prefix put in front of request paths by the base Respond; empty after construction.
  std::string documentRoot;
};
