// nvlzbsvc: the service host. Without arguments (or with more than one) it runs as the systemd
// service; with one argument it acts on the installed service from the console, or runs the
// service in the foreground with -test.
#include <signal.h>
#include <strings.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/journal.h"
#include "service/console_options.h"
#include "service/service_host.h"
#include "service/service_notify.h"

namespace {

// Blocks the stop signals in every thread (threads made later inherit the mask); the main thread
// takes them with sigtimedwait.
sigset_t BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

zb::service::StopWait SignalWait(const sigset_t& set) {
  return [set](int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    return sigtimedwait(&set, nullptr, &ts) > 0;
  };
}

}  // namespace

int main(int argc, char* argv[]) {
  signal(SIGPIPE, SIG_IGN);
  // A hang-up (a closed terminal, "systemctl kill -s HUP") is not a stop request.
  signal(SIGHUP, SIG_IGN);
  // The servers are our children until we reap them; an inherited "ignore" would reap them unseen.
  signal(SIGCHLD, SIG_DFL);
  if (argc == 2 && strcasecmp(argv[1], "-test") != 0)
    return zb::service::RunConsoleOption(argv[1], zb::service::DefaultConsoleEnvironment());

  zb::platform::UnderJournal();  // decided while NOTIFY_SOCKET is still set
  // The servers must not inherit the service manager's socket.
  const char* notifySocket = std::getenv("NOTIFY_SOCKET");
  std::string socketName = notifySocket != nullptr ? notifySocket : "";
  unsetenv("NOTIFY_SOCKET");
  const sigset_t stopSignals = BlockStopSignals();

  if (argc == 2) {  // -test: in the foreground, status reports dropped
    zb::service::ServiceNotifier none;
    zb::service::ServiceHost host(zb::service::DefaultServiceConfig(), none);
    return host.RunForeground(SignalWait(stopSignals));
  }
  if (socketName.empty()) {
    // Nothing ran: a script that started the program by hand must see that.
    std::fprintf(stderr, " [ nvlsvc ] not started by the service manager (NOTIFY_SOCKET is not set)\n");
    return 1;
  }
  zb::service::ServiceNotifier notifier(socketName);
  zb::service::ServiceHost host(zb::service::DefaultServiceConfig(), notifier);
  return host.RunService(SignalWait(stopSignals));
}
