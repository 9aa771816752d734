#include "tests/support/free_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace zb::test {

namespace {

// Ports handed out lie below the kernel's range for outgoing connections: a port from that range
// (what binding port 0 gives) can be taken by any test's next outgoing connection before the
// server under test binds it.
void PortRange(int* low, int* high) {
  *low = 20000;
  *high = 32767;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    int first = 0, last = 0;
    if (std::fscanf(f, "%d %d", &first, &last) == 2 && first > 2048) {
      *high = first - 1;
      *low = std::max(1025, std::min(*low, *high - 4096));
    }
    std::fclose(f);
  }
}

// Tests of several processes pick at once: a port is theirs while they hold a lock on a file named
// after it (kept open for the life of the process, so the port is never handed out twice at once).
bool Reserve(int port) {
  const std::string folder = "/tmp/zb-test-ports";
  if (mkdir(folder.c_str(), 01777) == 0) chmod(folder.c_str(), 01777);  // shared by every user's tests
  const std::string path = folder + "/" + std::to_string(port);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;  // fd stays open: the reservation ends with the process
}

bool Bindable(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

int FindFreePort() {
  static std::mutex lock;
  static std::mt19937 pick(static_cast<unsigned>(getpid()) ^
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::lock_guard<std::mutex> hold(lock);
  int low = 0, high = 0;
  PortRange(&low, &high);
  std::uniform_int_distribution<int> among(low, high);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    const int port = among(pick);
    if (Reserve(port) && Bindable(port)) return port;
  }
  return 0;
}

bool FindFreePorts(int* first, int* second) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int a = FindFreePort();
    int b = FindFreePort();
    if (a > 0 && b > 0 && a != b) {
      *first = a;
      *second = b;
      return true;
    }
  }
  return false;
}

bool CanConnect(const char* address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &addr.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

bool WaitForPort(int port, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (CanConnect("127.0.0.1", port)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace zb::test
