// The port-owner probe over /proc.
#include "platform/port_owner.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "platform/atomic_file.h"

namespace zb::platform {
namespace {

// Turns a port into the inodes of its listening sockets, then walks the numeric folders of /proc
// until a process other than the caller holds a descriptor on one of them. IsPortListening needs
// just the first half, so it can answer even when the owner's descriptors cannot be read.
constexpr const char* kTables[] = {"/proc/net/tcp", "/proc/net/tcp6"};
constexpr const char* kListen = "0A";  // TCP_LISTEN in the "st" column

// The inodes of the sockets listening on `port`. A line reads:
//   sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
std::set<unsigned long> ListeningInodes(int port) {
  std::set<unsigned long> inodes;
  if (port <= 0 || port > 65535) return inodes;
  for (const char* table : kTables) {
    std::string text;
    // A table that cannot be read is skipped, so a host without IPv6 is still answered from the
    // other one.
    if (!ReadFile(table, text)) continue;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
      if (!(f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
      if (st != kListen) continue;
      size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      char* end = nullptr;
      // The port is the hexadecimal text after the last colon: "0100007F:1F90" gives 1F90, which
      // is 8080. The end pointer rejects an empty or partly numeric text.
      unsigned long p = strtoul(local.c_str() + colon + 1, &end, 16);
      if (end == local.c_str() + colon + 1 || *end != '\0' || p != static_cast<unsigned long>(port)) continue;
      unsigned long ino = strtoul(inode.c_str(), &end, 10);
      // Inode 0 names no socket that a descriptor could link to, so it is left out.
      if (*end == '\0' && ino != 0) inodes.insert(ino);
    }
  }
  return inodes;
}

bool AllDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// True when one of the process's descriptors is one of the sockets.
bool HoldsSocket(const std::string& pid, const std::set<unsigned long>& inodes) {
  std::string fd_dir = "/proc/" + pid + "/fd";
  DIR* d = opendir(fd_dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (!found) {
    dirent* e = readdir(d);
    if (e == nullptr) break;
    if (!AllDigits(e->d_name)) continue;
    char target[64];
    // readlink adds no NUL, so one byte of the buffer is kept free for the terminator set below.
    ssize_t n = readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long ino = 0;
    // A socket's link reads like "socket:[12345]"; links to files and pipes fail this match.
    if (sscanf(target, "socket:[%lu]", &ino) == 1 && inodes.count(ino) != 0) found = true;
  }
  closedir(d);
  return found;
}

}  // namespace

bool IsPortListening(int port) { return !ListeningInodes(port).empty(); }

int FindListeningPid(int port) {
  std::set<unsigned long> inodes = ListeningInodes(port);
  if (inodes.empty()) return 0;
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  int owner = 0;
  while (owner == 0) {
    dirent* e = readdir(proc);
    if (e == nullptr) break;
    // The caller is passed over, so a port that it alone holds gives 0.
    if (!AllDigits(e->d_name) || self == e->d_name) continue;
    if (HoldsSocket(e->d_name, inodes)) owner = atoi(e->d_name);
  }
  closedir(proc);
  return owner;
}

}  // namespace zb::platform
