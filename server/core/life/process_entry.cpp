#include "server/core/life/process_entry.h"

#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvllink/nvllink.h"
#include "platform/profile.h"
#include "platform/journal.h"
#include "platform/folders.h"
#include "platform/named_event.h"
#include "server/core/driver/driver_reopen.h"
#include "server/core/life/leftovers.h"
#include "server/core/life/startup_sequence.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/drvsvr_keys.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/start_thread.h"
#include "server/model/device_api.h"

namespace zb {

namespace {

// How long main waits for the start-up thread before it counts the start as begun.
constexpr int kStartupGraceMs = 2000;
// How many times the device library is opened on the first driver record's port.
constexpr int kOpenAttempts = 8;

// The stop event. Created by ServerMain and never destroyed (the signal handler and late threads
// may still use it); its name is removed explicitly before main returns.
zb::platform::NamedEvent* g_stopEvent = nullptr;

// Set when the start-up thread found that the web server could not listen after main's grace
// period had passed: main then ends the process as a failed start.
std::atomic<bool> g_failedStart{false};

void OnFailedStart() {
  g_failedStart = true;
  if (g_stopEvent) g_stopEvent->Signal();
}

// SIGTERM and SIGINT only post the stop event (sem_post is async-signal-safe).
void OnStopSignal(int) {
  if (g_stopEvent) g_stopEvent->Signal();
}

void InstallStopHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A peer that goes away must never end the process.
  signal(SIGPIPE, SIG_IGN);
}

// Opens the device library on the argument's port, else up to eight times on the first driver
// record's port. A failure does not stop the start: the monitor thread opens the driver later.
void OpenDeviceLibrary(int scsiPort, int newInterface) {
  DriverRecord records[kDriverTableSize];
  std::memset(records, 0, sizeof records);
  GetDriversToServer(records, kDriverTableSize);
  char path[64];
  BuildDevicePath(path, sizeof path, scsiPort);
  if (DeviceApi::DevInit(path, newInterface) == 0) return;
  if (records[0].scsiPort == 0) return;
  BuildDevicePath(path, sizeof path, records[0].scsiPort);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (DeviceApi::DevInit(path, newInterface) == 0) {
      std::printf("No controller detetected\n");
      std::fflush(stdout);
      return;
    }
  }
}

}  // namespace

int ServerMain(int argc, char* argv[]) {
  if (argc != 7) return -1;

  // The argument list is written by the service host, a peer, always in digits; read as it expects.
  int scsiPort = std::atoi(argv[1]);
  int newInterface = strcasecmp(argv[2], "new") == 0 ? 1 : 0;

  // The Parts' relative file names land next to the program.
  if (chdir(zb::platform::ProgramDir().c_str()) != 0) {
    std::fprintf(stderr, "%szbnode: cannot enter the program folder %s\n",
                 zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(),
                 zb::platform::ProgramDir().c_str());
  }

  // Every page and upload is written in the private temporary folder: without it nothing would work.
  std::string tempFolder;
  if (!zb::platform::TempDirUsable(&tempFolder)) {
    std::printf("zbnode: cannot make the private temporary folder %s; the server does not start.\n",
                tempFolder.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%szbnode: cannot make the private temporary folder %s\n",
                 zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(), tempFolder.c_str());
    return -1;
  }
  // The settings file may hold the initial password: a file an older version left readable by
  // everyone is tightened before anything reads it.
  if (!zb::platform::ProtectProfileFile(DrvSvrIniPath())) {
    std::fprintf(stderr, "%szbnode: cannot take the rights of others from %s\n",
                 zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(), DrvSvrIniPath().c_str());
  }
  char dataFolder[kDataPathSize];
  LoadEventLogPath(nullptr, dataFolder);
  RemoveLeftovers({dataFolder, zb::platform::SystemDir()});
  ServerState.noReinit = 0;
  OpenDeviceLibrary(scsiPort, newInterface);

  SetServerDriver(argv[6], scsiPort);  // a name longer than 35 characters is cut
  ServerState.webPort = static_cast<uint16_t>(std::atoi(argv[3]));
  ServerState.eventPort = static_cast<uint16_t>(std::atoi(argv[4]));
  ServerState.remoteAccess = std::atoi(argv[5]);
  ServerState.driverLost = 1;
  ServerState.suppressRefresh = 0;

  g_stopEvent = new zb::platform::NamedEvent;
  if (!g_stopEvent->Create(TerminateEventName(static_cast<unsigned long>(getpid())))) return -1;
  InstallStopHandlers();

  SetFailedStartHook(OnFailedStart);
  ThreadHandle startup = nullptr;
  if (StartThreadKeepHandle(&startup, StartupThread, nullptr) != 0 || WaitThread(startup, kStartupGraceMs)) {
    CloseThreadHandle(startup);
    g_stopEvent->Remove();
    return 255;
  }

  if (!g_stopEvent->Wait(-1)) {
    g_stopEvent->Remove();
    return 0;
  }
  g_stopEvent->Remove();
  ShutdownServer();
  CloseThreadHandle(startup);
  // A server that could not listen ends as a failed start, however long its start took.
  return g_failedStart ? 255 : 0;
}

}  // namespace zb
