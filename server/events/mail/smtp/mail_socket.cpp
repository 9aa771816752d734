/*
 * Opens, reads, writes and closes TCP connections over IPv4, with or without TLS. The plain send
 * and receive calls are the TLS ones with a null session, so both kinds share one set of time-out
 * and failure rules. Their waits go through WaitFor, which polls in short slices and gives up at
 * shutdown. ConnectTcp comes first, then TlsConnect on the same socket if wanted; a failed
 * TlsConnect leaves the socket open for the caller to close, while TlsClose ends both session and
 * socket.
 */
#include "server/events/mail/smtp/mail_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/result_code.h"
#include "server/core/runtime/server_state.h"

namespace zb {

namespace {

using Clock = std::chrono::steady_clock;

void Fail(const SocketFailureCallback* callback) {
  if (callback != nullptr && callback->function != nullptr) callback->function(callback->user);
}

void Report(int level, const std::string& text) {
  ConsoleLogger logger;
  logger.Log(level, text.c_str());
}

// Milliseconds left until the deadline (at least 0).
int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Longest single wait of a poll, so that a wait notices the server's shutdown soon.
constexpr int kWaitSliceMs = 100;

// Waits for `events` on the socket. 1 ready, 0 time-out, -1 error or the server shutting down (a
// peer that never answers must not hold the stop). timeoutMs < 0: no limit.
int WaitFor(int socket, short events, int timeoutMs) {
  // The deadline is fixed once, so slices and interrupted polls do not extend the wait: 250 ms
  // runs as slices of about 100, 100 and 50. With a time-out of 0 the socket is polled once
  // without waiting.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  pollfd p{socket, events, 0};
  for (;;) {
    if (ServerFlags::Test(ServerFlags::ShuttingDown)) return -1;
    const int left = timeoutMs < 0 ? kWaitSliceMs : MillisLeft(deadline);
    const int r = ::poll(&p, 1, left < kWaitSliceMs ? left : kWaitSliceMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // An error or hang-up on the socket also counts as ready; the caller's next socket call then
    // reports it.
    if (r > 0) return 1;
    if (timeoutMs >= 0 && MillisLeft(deadline) == 0) return 0;
  }
}

bool ResolveIpv4(const char* host, in_addr* out) {
  // A numeric address is taken as it is, without a name lookup.
  if (inet_pton(AF_INET, host, out) == 1) return true;
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid. The first
  // address found is the one used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return false;
  *out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return true;
}

void SetSocketTimeouts(int socket, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string TlsErrorText() {
  std::string text;
  // Reading empties this thread's OpenSSL error queue, so old errors do not turn up in a later
  // message.
  while (unsigned long e = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(e, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

}  // namespace

int ConnectTcp(const char* host, int port, int connectSeconds) {
  if (host == nullptr || *host == '\0' || port <= 0 || port > 65535) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (!ResolveIpv4(host, &address.sin_addr)) return -1;
  // Close-on-exec keeps programs started by the server from inheriting the connection.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // Without a limit the connect blocks in the system call, where the shutdown flag is not looked
  // at.
  if (connectSeconds <= 0) {
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      CloseTcpSocket(s);
      return -1;
    }
    return s;
  }
  // Non-blocking mode lets connect return at once, so that WaitFor can apply the limit and notice
  // a shutdown.
  const int flags = ::fcntl(s, F_GETFL);
  ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
  int r = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (r != 0 && errno == EINPROGRESS) {
    int error = 0;
    socklen_t len = sizeof error;
    // A socket turns writable when the connect fails as well, so SO_ERROR has to tell the two
    // apart.
    if (WaitFor(s, POLLOUT, connectSeconds * 1000) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
        error == 0) {
      r = 0;
    }
  }
  ::fcntl(s, F_SETFL, flags);
  // The saved flags are back in place by now: TlsConnect relies on a blocking socket, since the
  // socket's own time-outs have no effect on a non-blocking one.
  if (r != 0) {
    CloseTcpSocket(s);
    return -1;
  }
  return s;
}

int CloseTcpSocket(int socket) {
  if (socket < 0) return -1;
  ::shutdown(socket, SHUT_RDWR);
  // Only the result of close counts; shutdown fails on a socket that never connected, which is
  // normal when ConnectTcp gives up.
  return ::close(socket);
}

int SendMaybeTls(TlsSession* session, int socket, const void* data, int length, int seconds,
                 const SocketFailureCallback* callback) {
  if (socket < 0 || length < 0 || (data == nullptr && length > 0)) {
    Fail(callback);
    return -1;
  }
  // One deadline covers the whole buffer, not each piece, so a peer that takes a few bytes at a
  // time cannot renew it.
  const auto deadline = Clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds);
  const char* p = static_cast<const char*>(data);
  int sent = 0;
  while (sent < length) {
    if (WaitFor(socket, POLLOUT, MillisLeft(deadline)) != 1) {
      Fail(callback);
      return -1;
    }
    int n;
    if (session != nullptr) {
      n = SSL_write(session->ssl, p + sent, length - sent);
      if (n <= 0) {
        const int e = SSL_get_error(session->ssl, n);
        // Since sent has not moved, the next round passes the same pointer and length, as OpenSSL
        // requires when a write is repeated.
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) continue;
        Fail(callback);
        return -1;
      }
    } else {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
      // could end the process.
      n = static_cast<int>(::send(socket, p + sent, length - sent, MSG_NOSIGNAL));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        Fail(callback);
        return -1;
      }
    }
    sent += n;
  }
  return length;
}

int SendWithTimeout(int socket, const void* data, int length, int seconds, const SocketFailureCallback* callback) {
  return SendMaybeTls(nullptr, socket, data, length, seconds, callback);
}

int ReceiveMaybeTls(int socket, void* buffer, int size, int flags, TlsSession* session, int seconds,
                    const SocketFailureCallback* callback) {
  if (socket < 0 || buffer == nullptr || size <= 0) {
    Fail(callback);
    return AsResult(ResultCode::PeerClosed);
  }
  // Bytes already decrypted inside OpenSSL are invisible to poll. If 10 bytes of a 200-byte record
  // were read, the other 190 are pending here, and waiting on the socket could time out although
  // data is there.
  const bool buffered = session != nullptr && SSL_pending(session->ssl) > 0;
  if (!buffered) {
    const int ready = WaitFor(socket, POLLIN, seconds < 0 ? -1 : seconds * 1000);
    if (ready == 0) {
      // With seconds at 0 the call only asks whether data has arrived, so finding none is not
      // reported as a failure. A negative value waits without limit.
      if (seconds > 0) Fail(callback);
      return AsResult(ResultCode::ReceiveTimeout);
    }
    if (ready < 0) {
      Fail(callback);
      return AsResult(ResultCode::PeerClosed);
    }
  }
  int n;
  if (session != nullptr) {
    n = (flags & kReceivePeek) ? SSL_peek(session->ssl, buffer, size) : SSL_read(session->ssl, buffer, size);
  } else {
    n = static_cast<int>(::recv(socket, buffer, size, (flags & kReceivePeek) ? MSG_PEEK : 0));
  }
  if (n > 0) return n;
  // An orderly close by the peer and a read error end alike: callback, then PeerClosed.
  Fail(callback);
  return AsResult(ResultCode::PeerClosed);
}

int ReceiveWithTimeout(int socket, void* buffer, int size, int flags, int seconds, const SocketFailureCallback* callback) {
  return ReceiveMaybeTls(socket, buffer, size, flags, nullptr, seconds, callback);
}

// Runs the handshake on a connected socket and returns a session only if the certificate chain and
// the name or address both check out. The caller owns the session and ends it with TlsClose.
TlsSession* TlsConnect(int socket, const char* host, int seconds, std::string* failure) {
  if (socket < 0 || host == nullptr || *host == '\0') return nullptr;
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(context) != 1) {
    Report(kLogError, "TLS: cannot load the trusted certificate authorities: " + TlsErrorText());
    SSL_CTX_free(context);
    return nullptr;
  }
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) {
    SSL_CTX_free(context);
    return nullptr;
  }
  in_addr ip4;
  in6_addr ip6;
  // The kind of host decides the check: an address is compared with the addresses in the
  // certificate, a name with its names. Only a name is also sent to the server in the handshake,
  // as that extension does not allow addresses.
  const bool isAddress = inet_pton(AF_INET, host, &ip4) == 1 || inet_pton(AF_INET6, host, &ip6) == 1;
  bool ok = SSL_set_fd(ssl, socket) == 1;
  if (ok && isAddress) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
  } else if (ok) {
    // A wildcard must fill a whole label: "*.example" is accepted, "mail*.example" is not.
    X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = SSL_set1_host(ssl, host) == 1 && SSL_set_tlsext_host_name(ssl, host) == 1;
  }
  // A server that stalls in the handshake meets the socket's own time-outs.
  SetSocketTimeouts(socket, seconds > 0 ? seconds : 60);
  // The verify result is also OK when the server sent no certificate, hence the extra test that
  // one is present.
  if (ok && SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK &&
      SSL_get0_peer_certificate(ssl) != nullptr) {
    // A value of 0 removes the handshake's limits; from here on the deadlines of the send and
    // receive calls apply.
    SetSocketTimeouts(socket, 0);
    auto* session = new TlsSession;
    session->ssl = ssl;
    session->context = context;
    return session;
  }
  // The verify result belongs to the SSL object, so it is read before the object is freed below.
  const long verify = SSL_get_verify_result(ssl);
  std::string reason = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : TlsErrorText();
  Report(kLogError, std::string("TLS connection to ") + host + " refused: " + reason);
  if (failure != nullptr) {
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
      *failure = std::string("the server's certificate does not match ") + host;
    } else if (verify != X509_V_OK) {
      *failure = "the server's certificate is not trusted: " + reason;
    } else {
      *failure = "TLS handshake failed: " + reason;
    }
  }
  SetSocketTimeouts(socket, 0);
  SSL_free(ssl);
  SSL_CTX_free(context);
  return nullptr;
}

void TlsClose(int socket, TlsSession* session) {
  if (session != nullptr) {
    // The TLS closing message needs the open socket, so it goes out before the socket is closed. A
    // null session makes this a plain close, so callers can use it for both kinds.
    SSL_shutdown(session->ssl);
  }
  CloseTcpSocket(socket);
  if (session != nullptr) {
    // SSL_free does not close a descriptor given by SSL_set_fd, so the socket is closed exactly
    // once, above.
    SSL_free(session->ssl);
    SSL_CTX_free(session->context);
    delete session;
  }
}

}  // namespace zb
