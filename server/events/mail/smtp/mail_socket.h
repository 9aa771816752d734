// The blocking socket operations of the SMTP client: connect by host name or address, send and
// receive with a time-out, optionally through a TLS session (OpenSSL client), and close.
//
// TLS sessions are verified: the server's certificate must chain to a trusted authority (the
// system's store; OpenSSL's SSL_CERT_FILE / SSL_CERT_DIR name another) and match the configured
// host name (or IP address). There is no way to skip these checks.
//
// Every wait on the peer (connect, send, receive) ends early, as a failure, once
// ServerFlags::ShuttingDown is set, so that a peer that never answers cannot hold the server's stop
// (the TLS handshake is bounded by its own time-out only).
//
// The operations keep no shared state; each connection is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

namespace zb {

// Called by the send and receive operations when they fail (the mail code passes none).
struct SocketFailureCallback {
  void (*function)(void* user) = nullptr;
  void* user = nullptr;
};

// A TLS session over a connected socket, with the context it was made from.
struct TlsSession {
  ssl_st* ssl = nullptr;
  ssl_ctx_st* context = nullptr;
};

// Receive flag: look at the data without taking it.
inline constexpr int kReceivePeek = 0x2;  // MSG_PEEK

// A connected IPv4 stream socket to host:port, or -1. A dotted address is used as it is (never
// looked up); a name is resolved and its first IPv4 address taken. The connect waits at most
// `connectSeconds` (<= 0: the system's own limit).
int ConnectTcp(const char* host, int port, int connectSeconds = 0);

// Shuts down both directions and closes; the close call's result (-1 for socket -1).
int CloseTcpSocket(int socket);

// Sends all `length` bytes within `seconds`. `length` when every byte went out; -1 on a time-out,
// an error or a closed peer (the callback, when given, is called).
int SendWithTimeout(int socket, const void* data, int length, int seconds, const SocketFailureCallback* callback);
// As SendWithTimeout, through `session` when it is not null.
int SendMaybeTls(TlsSession* session, int socket, const void* data, int length, int seconds,
                 const SocketFailureCallback* callback);

// Waits until data is readable (at most `seconds`; -1 = no limit), then one receive of at most
// `size` bytes. The count (> 0); with kReceivePeek whatever the receive returned; PeerClosed when the
// peer closed or an error happened (callback called); ReceiveTimeout when nothing came in time
// (callback called only when seconds > 0).
int ReceiveWithTimeout(int socket, void* buffer, int size, int flags, int seconds, const SocketFailureCallback* callback);
// As ReceiveWithTimeout, through `session` when it is not null (data the session already holds is
// returned without waiting).
int ReceiveMaybeTls(int socket, void* buffer, int size, int flags, TlsSession* session, int seconds,
                    const SocketFailureCallback* callback);

// Starts TLS on a connected socket and verifies the server as `host` (a name or a dotted address).
// The handshake may take at most `seconds`. A new session, or null when the handshake or the
// verification fails (the reason is printed on the console and, when `failure` is given, stored
// there: "the server's certificate does not match <host>", "the server's certificate is not
// trusted: <reason>" or "TLS handshake failed: <reason>"); nothing else is sent then.
TlsSession* TlsConnect(int socket, const char* host, int seconds = 60, std::string* failure = nullptr);

// Closes the socket, then shuts down and frees the session and its context. Null session: only the
// socket is closed.
void TlsClose(int socket, TlsSession* session);

}  // namespace zb
