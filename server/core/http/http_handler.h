// The HTTP layer of one connection: its read loop and the base answer.
#pragma once

#include <string>

#include "server/core/http/http_request.h"
#include "server/core/http/protocol_handler.h"

namespace zb {

// HttpHandler: reads requests from a connection, hands each complete one to Respond, and keeps the
// connection for the next request while Respond says so; bytes of the next request that arrived with
// one request are kept for it (pipelining). Requests over the size limits of HttpRequest are refused
// with "431 Request Header Fields Too Large" or "413 Request Entity Too Large", a POST without a
// length (chunked, or no "Content-Length") with "411 Length Required", a request while too
// many body bytes are in flight and the server could not make room (ProtocolHandler::MakeBodyRoom)
// with "503 Service Unavailable", and the connection is closed; a
// malformed request closes it without an answer. The first request head must be complete within the
// head limit from the start of Serve (the accept: a connection that sends nothing ends there), the
// head of a later request on a kept connection within the head limit from its first byte (an idle
// kept connection is closed after the connection's receive limit, SocketCommClient); a body must be
// complete within the body limit from the end of its head (the upload limit for multipart bodies).
// While it waits for a head the connection says so (CommClient::SetAwaitingHead), so that the
// connection server may close it to make room. The head of a multipart upload is shown to
// AdmitUpload before any of its body is received. Serve runs on many threads at once; the object
// holds no per-request state.
class HttpHandler : public ProtocolHandler {
 public:
  static constexpr int kDefaultHeadLimitMs = 20000;
  static constexpr int kDefaultAnswerLimitMs = 60000;
  static constexpr int kDefaultBodyLimitMs = 60000;
  static constexpr int kDefaultUploadLimitMs = 300000;

  HttpHandler() = default;
  ~HttpHandler() override = default;

  // The read loop of one connection (receives of up to 2,048 bytes). Returns when the connection is
  // to be closed; an upload that no Respond committed is discarded.
  void Serve(CommClient* client) override;
  // True when the first 4 bytes of the connection (peeked within 1 second) are "GET " or "POST";
  // false for a null client, fewer bytes or other bytes.
  bool Accepts(CommClient* client) override;
  // Marks the connection waiting for its first head, since its accept.
  void Admitted(CommClient* client) override;
  // The base answer: GET and POST get the file documentRoot + path (without its leading '/'), other
  // methods "501 Not Implemented". A path that would leave documentRoot (a ".." step, an absolute
  // path, a drive or a backslash) is answered like a missing file. Returns true to keep the
  // connection open (the request's keepAlive), false to close it. Derived handlers replace it.
  virtual bool Respond(CommClient* client, HttpRequest* request);
  // Asked with the complete head of a multipart request (before its body): false refuses it, and
  // AnswerRefusedUpload answers instead of Respond; the connection then closes. The base admits
  // every upload.
  virtual bool AdmitUpload(CommClient* client, const HttpRequest& request);
  // The answer to a refused upload (the request holds its head only). The base sends
  // "403 Forbidden".
  virtual void AnswerRefusedUpload(CommClient* client, HttpRequest* request);
  // Asked with each complete request before Respond, and with the head of a multipart request
  // before its body: a non-empty answer, after the connection's owner group
  // (CommClient::OwnerGroup), becomes its peer group (CommClient::SetPeerGroup) from then on, so
  // that clients of one owner that a session tells apart count apart in the server's limit per peer. The base answers empty (the
  // group stays the peer address).
  virtual std::string PeerGroupOf(const HttpRequest& request);

  // The overall limits: how long a request head may take from its first byte, and how long sending
  // one answer may take (handlers that build answers in memory use it). Set before serving; values
  // below 1 mean 1 ms.
  void SetLimits(int headLimitMs, int answerLimitMs);
  int AnswerLimitMs() const { return answerLimitMs_; }
  // How long a form body and a multipart body may take from the end of their head. Set before
  // serving; values below 1 mean 1 ms.
  void SetBodyLimits(int bodyLimitMs, int uploadLimitMs);

 protected:
  // A prefix put in front of request paths by the base Respond; empty after construction.
  std::string documentRoot;

 private:
  void SetGroupOf(CommClient* client, const HttpRequest& request);

  int headLimitMs_ = kDefaultHeadLimitMs;
  int answerLimitMs_ = kDefaultAnswerLimitMs;
  int bodyLimitMs_ = kDefaultBodyLimitMs;
  int uploadLimitMs_ = kDefaultUploadLimitMs;
};

}  // namespace zb
