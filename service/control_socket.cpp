// The control socket server.
#include "service/control_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <thread>

#include "platform/journal.h"
#include "platform/folders.h"

namespace zb::service {
namespace {

// Fails for an empty path or one that leaves no room for the terminating zero, which is copied
// along with the path.
bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when something accepts connections on the socket file at `path`.
bool SomeoneListens(const sockaddr_un& addr) {
  // Probes with a real connection, closed at once. A socket file whose server has ended refuses
  // it, which is how CreateListener tells a stale file from a live one.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Fails only when SO_PEERCRED cannot be read. Trouble with the supplementary groups still returns
// true with an empty list, so PeerAllowed then decides by uid and primary gid alone.
bool ReadPeerCredentials(int fd, PeerCredentials* out) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  out->pid = cred.pid;
  out->uid = cred.uid;
  out->gid = cred.gid;
  out->groups.clear();
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 4; ++attempt) {
    socklen_t glen = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen) == 0) {
      groups.resize(glen / sizeof(gid_t));
      out->groups = std::move(groups);
      return true;
    }
    if (errno != ERANGE) return true;  // no supplementary groups known: the primary one still counts
    // ERANGE means the list did not fit and glen now holds the size needed. The buffer grows to
    // that or to double, whichever is larger, starting from 64 groups, for at most four attempts.
    groups.resize(std::max<size_t>(glen / sizeof(gid_t), groups.size() * 2));
  }
  return true;
}

bool PeerAllowed(const PeerCredentials& peer, uid_t socketOwner, gid_t socketGroup) {
  if (peer.uid == 0 || peer.uid == socketOwner || peer.gid == socketGroup) return true;
  return std::find(peer.groups.begin(), peer.groups.end(), socketGroup) != peer.groups.end();
}

std::string ControlSocketPath() { return zb::platform::JoinPath(zb::platform::RunDir(), "nvlzbsvcpipe"); }

ControlSocketServer::ControlSocketServer(ControlSocketOptions options, ControlActions& actions)
    : options_(std::move(options)), actions_(actions) {
  if (!options_.readCredentials) options_.readCredentials = ReadPeerCredentials;
  // Without a pipe both ends stay -1. poll skips negative descriptors, so Stop is then noticed
  // only when a poll in Run times out.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

ControlSocketServer::~ControlSocketServer() {
  Stop();
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

void ControlSocketServer::Stop() {
  stop_.store(true);
  if (wake_[1] >= 0) {
    // The byte is never read back, so the pipe stays readable and later polls in Run return at
    // once. That is why a Stop before Run is not lost; a failed write does not matter, since stop_
    // is already set.
    ssize_t ignored = write(wake_[1], "x", 1);
    (void)ignored;
  }
}

int ControlSocketServer::ClientCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(clients_.size());
}

int ControlSocketServer::CreateListener() {
  sockaddr_un addr;
  if (!FillAddress(options_.path, &addr)) {
    std::fprintf(stderr, "%s [ nvlsvc ] control socket path too long: %s\n",
                 zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(), options_.path.c_str());
    return -1;
  }
  struct stat st;
  // lstat does not follow links, so a symbolic link at the path counts as "not a socket" and is
  // left alone.
  if (lstat(options_.path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      std::fprintf(stderr, "%s [ nvlsvc ] %s exists and is not a socket\n",
                   zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(), options_.path.c_str());
      return -1;
    }
    if (SomeoneListens(addr)) {
      std::fprintf(stderr, "%s [ nvlsvc ] another service answers on %s\n",
                   zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(), options_.path.c_str());
      return -1;
    }
    unlink(options_.path.c_str());  // left behind by a service that ended
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Nobody can connect before listen, so the mode is right before the first client arrives.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(options_.path.c_str(), 0660) != 0 || stat(options_.path.c_str(), &st) != 0 || listen(fd, 16) != 0) {
    std::fprintf(stderr, "%s [ nvlsvc ] cannot create the control socket %s: %s\n",
                 zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(), options_.path.c_str(),
                 std::strerror(errno));
    // If a step after bind fails, the socket file stays behind. With this descriptor closed nobody
    // answers on it, so the next attempt removes it as stale.
    close(fd);
    return -1;
  }
  // Taken from the file just created; Run hands both to PeerAllowed for each new client.
  owner_ = st.st_uid;
  group_ = st.st_gid;
  return fd;
}

bool ControlSocketServer::Listen() {
  if (listener_ >= 0) return true;
  listener_ = CreateListener();
  if (listener_ < 0) return false;
  listening_.store(true);
  return true;
}

void ControlSocketServer::Run() {
  struct Client {
    std::thread thread;
    // Guarded by mutex_. It is set as the client thread's last step, so the join that follows is
    // short.
    bool done = false;
  };
  // A list keeps its elements in place, which matters because each thread holds a pointer to its
  // own Client while others are added and erased.
  std::list<Client> threads;
  const auto joinDone = [&](bool all) {
    for (auto it = threads.begin(); it != threads.end();) {
      bool done;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done = it->done;
      }
      if (done || all) {
        // Joined with mutex_ released: a client thread needs that mutex to finish, so holding it
        // here would deadlock.
        it->thread.join();
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  };

  int& listener = listener_;
  while (!stop_.load()) {
    if (listener < 0 && !Listen()) {
      pollfd w{wake_[0], POLLIN, 0};
      // Sleeps for the retry pause but wakes early on Stop.
      poll(&w, 1, options_.retryMs);
      continue;
    }
    pollfd fds[2] = {{listener, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The one-second limit also lets finished threads be joined when no new client arrives.
    int r = poll(fds, 2, 1000);
    joinDone(false);
    if (r <= 0 || (fds[0].revents & POLLIN) == 0) continue;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;

    PeerCredentials peer;
    // When the credentials cannot be read, peer may keep its defaults, and the log then shows uid
    // and gid 4294967295.
    if (!options_.readCredentials(fd, &peer) || !PeerAllowed(peer, owner_, group_)) {
      std::fprintf(stderr, "%s [ nvlsvc ] control client refused (uid %u, gid %u)\n",
                   zb::platform::JournalPrefix(zb::platform::kJournalWarning).c_str(), static_cast<unsigned>(peer.uid),
                   static_cast<unsigned>(peer.gid));
      close(fd);
      continue;
    }
    // Held until the thread is stored in its Client, so even a client that ends immediately cannot
    // remove its descriptor or set done before the bookkeeping here is complete.
    std::lock_guard<std::mutex> lock(mutex_);
    if (static_cast<int>(clients_.size()) >= options_.maxClients) {
      close(fd);  // busy: the client sees the connection end without a reply
      continue;
    }
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A value
    // of 0 means no time-out to the kernel.
    timeval tv{options_.receiveTimeoutMs / 1000, (options_.receiveTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    clients_.insert(fd);
    threads.emplace_back();
    Client* client = &threads.back();
    client->thread = std::thread([this, fd, client] {
      ServeClient(fd);
      std::lock_guard<std::mutex> done(mutex_);
      // Erase and close share one lock, so the shutdown loop at the end of Run cannot hit a
      // descriptor number that was closed and given to something else.
      clients_.erase(fd);
      close(fd);
      client->done = true;
    });
  }

  if (listener >= 0) {
    close(listener);
    listener = -1;
    struct stat st;
    if (lstat(options_.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(options_.path.c_str());
  }
  listening_.store(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : clients_) shutdown(fd, SHUT_RDWR);  // wakes their receive
  }
  // Must come after the lock is released, because each client thread takes mutex_ on its way out.
  // A request already inside an action is finished first, so this can last as long as that action.
  joinDone(true);
}

// Leaves closing to the thread function in Run. The size from recv may exceed the buffer;
// HandleControlRequest relies on that to answer an oversized message with an error.
void ControlSocketServer::ServeClient(int fd) {
  uint8_t request[kControlMessageMax];
  uint8_t reply[kControlMessageMax];
  while (!stop_.load()) {
    // MSG_TRUNC: the size of the whole message, also when it is longer than the buffer.
    ssize_t n = recv(fd, request, sizeof request, MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // closed, time-out or error
    const size_t len = HandleControlRequest(request, static_cast<size_t>(n), actions_, reply);
    // MSG_NOSIGNAL turns a vanished peer into a failed send instead of a SIGPIPE.
    if (send(fd, reply, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len)) return;
  }
}

}  // namespace zb::service
