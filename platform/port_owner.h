// Who listens on a TCP port: the listening sockets of /proc/net/tcp and /proc/net/tcp6, matched to
// processes through the socket inodes in /proc/<pid>/fd.
// Thread-safe; each call reads /proc anew. Ports outside 1 to 65535 never match.
#pragma once

namespace zb::platform {

// True when a socket of this network namespace listens on `port` (IPv4 or IPv6, any address),
// whoever owns it.
bool IsPortListening(int port);

// The process id of a process other than the caller that holds a socket listening on `port`;
// 0 when there is none, or when the owner cannot be seen (a process of another user whose
// /proc/<pid>/fd the caller may not read).
int FindListeningPid(int port);

}  // namespace zb::platform
