// A stand-in for the management server and for systemctl in the service's tests.
//
// As a server (any name but "systemctl"): expects the six server arguments, creates its stop event
// "nvlzb_terminate_node_<pid hex>", appends "<pid> <arguments>\n" to $FAKE_SERVER_LOG and waits for
// the event (at most 60 s), then exits 0. The SCSI port argument picks a behaviour:
//   90  exits with 3 after 100 ms (a server that fails to start)
//   91  after the event, appends "<pid> stop" to $FAKE_SERVER_STOPS and waits until
//       $FAKE_SERVER_STOP_QUORUM servers have done so (at most 60 s), then appends "<pid> end" and
//       exits 0: a stop that waited for each server in turn would never see the first one end
//   92  ignores the event and SIGTERM (a server that does not stop; the test kills it)
//   93  exits with 0 after 300 ms (a server that ends by itself after its start)
// As "systemctl" (called through a link of that name): appends its arguments to $FAKE_SYSTEMCTL_LOG,
// prints the file $FAKE_SYSTEMCTL_SHOW for "show", and exits with $FAKE_SYSTEMCTL_RC (default 0).
// Any other command first moves "$FAKE_SYSTEMCTL_SHOW.after", when it exists, over that file (the
// state the command leads to).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/named_event.h"

namespace {

void Append(const char* var, const std::string& line) {
  const char* path = std::getenv(var);
  if (path == nullptr || *path == '\0') return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

// Number of "stop" lines in $FAKE_SERVER_STOPS.
int StopsReceived() {
  const char* path = std::getenv("FAKE_SERVER_STOPS");
  if (path == nullptr) return 0;
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return 0;
  int count = 0;
  char line[128];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strstr(line, " stop") != nullptr) ++count;
  }
  std::fclose(f);
  return count;
}

int Systemctl(int argc, char* argv[]) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
  Append("FAKE_SYSTEMCTL_LOG", line + "\n");
  const char* show = std::getenv("FAKE_SYSTEMCTL_SHOW");
  if (argc > 1 && std::strcmp(argv[1], "show") != 0 && show != nullptr) {
    std::string after = std::string(show) + ".after";
    std::rename(after.c_str(), show);
  }
  if (argc > 1 && std::strcmp(argv[1], "show") == 0) {
    if (show != nullptr) {
      if (FILE* f = std::fopen(show, "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) std::fwrite(buf, 1, n, stdout);
        std::fclose(f);
      }
    }
  }
  const char* rc = std::getenv("FAKE_SYSTEMCTL_RC");
  return rc != nullptr ? std::atoi(rc) : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const char* base = std::strrchr(argv[0], '/');
  if (std::strcmp(base != nullptr ? base + 1 : argv[0], "systemctl") == 0) return Systemctl(argc, argv);
  if (argc != 7) return 2;
  const int port = std::atoi(argv[1]);
  if (port == 92) {
    signal(SIGTERM, SIG_IGN);
  }
  char name[64];
  std::snprintf(name, sizeof name, "nvlzb_terminate_node_%x", static_cast<unsigned>(getpid()));
  zb::platform::NamedEvent stop;
  if (!stop.Create(name)) return 4;
  std::string line = std::to_string(getpid());
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  Append("FAKE_SERVER_LOG", line + "\n");
  if (port == 90) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 3;
  }
  if (port == 93) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 0;
  }
  if (port == 92) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  stop.Wait(60000);
  if (port == 91) {
    const std::string pid = std::to_string(getpid());
    Append("FAKE_SERVER_STOPS", pid + " stop\n");
    const char* quorum = std::getenv("FAKE_SERVER_STOP_QUORUM");
    const int wanted = quorum != nullptr ? std::atoi(quorum) : 1;
    for (int waited = 0; waited < 60000 && StopsReceived() < wanted; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Append("FAKE_SERVER_STOPS", pid + " end\n");
  }
  return 0;
}
