#include "platform/socket_peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zb::platform {

namespace {

// An IPv4 address that a dual-stack socket shows as "::ffff:a.b.c.d" becomes the IPv4 address it
// is: the socket at the other end is an IPv4 one.
void UnmapV4(sockaddr_storage* address) {
  if (address->ss_family != AF_INET6) return;
  const auto v6 = *reinterpret_cast<const sockaddr_in6*>(address);
  if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = v6.sin6_port;
  std::memcpy(&v4.sin_addr, &v6.sin6_addr.s6_addr[12], sizeof v4.sin_addr);
  std::memset(address, 0, sizeof *address);
  std::memcpy(address, &v4, sizeof v4);
}

// Fills the diag id's address and port fields from a socket address; false for other families.
bool PutEnd(const sockaddr_storage& address, __be16* port, __be32* words) {
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    *port = v4->sin_port;
    std::memcpy(words, &v4->sin_addr, sizeof v4->sin_addr);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    *port = v6->sin6_port;
    std::memcpy(words, &v6->sin6_addr, sizeof v6->sin6_addr);
    return true;
  }
  return false;
}

}  // namespace

long LoopbackPeerUid(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t localLength = sizeof local;
  socklen_t peerLength = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    return -1;
  }
  UnmapV4(&local);
  UnmapV4(&peer);
  if (local.ss_family != peer.ss_family) return -1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<__u8>(peer.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The peer's socket: its source is our peer, its destination is us.
  if (!PutEnd(peer, &message.request.id.idiag_sport, message.request.id.idiag_src) ||
      !PutEnd(local, &message.request.id.idiag_dport, message.request.id.idiag_dst)) {
    return -1;
  }
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return -1;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  long uid = -1;
  if (sendto(diag, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char answer[8192];
    ssize_t length;
    do {
      length = recv(diag, answer, sizeof answer, 0);
    } while (length < 0 && errno == EINTR);
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); length > 0 && NLMSG_OK(h, static_cast<unsigned>(length));
         h = NLMSG_NEXT(h, length)) {
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // A closed end (a time-wait record, an orphan) names no owner: the kernel reports uid 0
      // for it, which would count another user's connection as root's.
      if (found->idiag_inode != 0) uid = static_cast<long>(found->idiag_uid);
      break;
    }
  }
  close(diag);
  return uid;
}

}  // namespace zb::platform
