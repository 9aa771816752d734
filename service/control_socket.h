// The service's control socket: a Unix SOCK_SEQPACKET socket (message boundaries kept), mode 0660,
// one thread per client, at most eight clients, a receive time-out per request.
//
// Callers are checked when they connect: by default their SO_PEERCRED/SO_PEERGROUPS credentials
// must name root, the socket's owner, or a member of the socket's group; anybody else is closed
// without a reply. Each request gets one reply (see control_message.h); a client ends when it closes,
// sends nothing within the receive time-out, or a reply cannot be sent whole.
// Run blocks on the caller's thread until Stop; Stop may be called from any thread, also before Run.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "service/control_message.h"

namespace zb::service {

// What a connected peer is, as the kernel tells it.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<gid_t> groups;  // supplementary groups
};

// Reads the credentials of the peer of a connected Unix socket. False when they cannot be read.
bool ReadPeerCredentials(int fd, PeerCredentials* out);

// The admission rule: root, the socket's owner, or a member (primary or supplementary) of the
// socket's group.
bool PeerAllowed(const PeerCredentials& peer, uid_t socketOwner, gid_t socketGroup);

// "<run folder>/nvlzbsvcpipe".
std::string ControlSocketPath();

struct ControlSocketOptions {
  std::string path;                 // socket file
  int maxClients = 8;
  int receiveTimeoutMs = 5000;
  int retryMs = 2000;               // pause before trying to create the socket again
  // Reads a peer's credentials (tests put a fake uid here). Default: ReadPeerCredentials.
  std::function<bool(int fd, PeerCredentials*)> readCredentials;
};

class ControlSocketServer {
 public:
  // `actions` must outlive the server.
  ControlSocketServer(ControlSocketOptions options, ControlActions& actions);
  ~ControlSocketServer();  // Stop and join
  ControlSocketServer(const ControlSocketServer&) = delete;
  ControlSocketServer& operator=(const ControlSocketServer&) = delete;

  // Creates the socket (a stale socket file is replaced; a path where another server answers, or
  // that is not a socket, is not touched and creation is retried every retryMs), serves clients
  // until Stop, then ends every client, removes the socket file and returns.
  void Run();
  // One attempt at creating the socket before Run (on the thread that then calls Run), so that a
  // caller can have it listen before it reports the service ready. True when it listens; Run
  // retries a failed attempt.
  bool Listen();
  // Makes Run return (at once when it has not started). Thread-safe.
  void Stop();
  // True once the socket listens (for tests and start-up ordering).
  bool Listening() const { return listening_.load(); }
  // Number of clients being served now.
  int ClientCount();

 private:
  int CreateListener();
  void ServeClient(int fd);

  ControlSocketOptions options_;
  ControlActions& actions_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  int wake_[2] = {-1, -1};
  int listener_ = -1;  // made by Listen or Run; only the thread of Run touches it
  std::mutex mutex_;
  std::set<int> clients_;  // descriptors of the clients being served
  uid_t owner_ = 0;
  gid_t group_ = 0;
};

}  // namespace zb::service
