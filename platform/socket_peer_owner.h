// Who holds the other end of a TCP connection made over the loopback: the local user that owns
// the peer's socket, asked of the kernel's socket table (sock_diag netlink, one exact lookup).
// Thread-safe; each call asks anew.
#pragma once

namespace zb::platform {

// The uid owning the socket at the other end of the connected TCP socket `fd` when both ends are
// on this machine (IPv4 or IPv6); -1 when the kernel cannot tell (not a TCP socket, the peer is
// not in this network namespace, the lookup failed).
long LoopbackPeerUid(int fd);

}  // namespace zb::platform
